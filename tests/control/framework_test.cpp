// What a container relies on of the control's OLE plumbing: advise
// enumerators it can use, and in-place activation that is undone when the
// control's window cannot be made.
#include <gtest/gtest.h>

#include <objbase.h>
#include <ocidl.h>

#include "control_test_util.h"
#include "test_container.h"

namespace ctltest {
namespace {

class AdviseSink : public IAdviseSink {
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAdviseSink)) {
            *out = static_cast<IAdviseSink*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++ref_; }
    STDMETHODIMP_(ULONG) Release() override { return --ref_; }  // lives on the test's stack
    STDMETHODIMP_(void) OnDataChange(FORMATETC*, STGMEDIUM*) override {}
    STDMETHODIMP_(void) OnViewChange(DWORD, LONG) override {}
    STDMETHODIMP_(void) OnRename(IMoniker*) override {}
    STDMETHODIMP_(void) OnSave() override {}
    STDMETHODIMP_(void) OnClose() override {}

  private:
    ULONG ref_ = 1;
};

class FrameworkTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    }
    void TearDown() override {
        if (ole) {
            ole->Close(OLECLOSE_NOSAVE);
            ole->SetClientSite(nullptr);
            ole->Release();
        }
        ControlTest::TearDown();
    }

    // Connections an advise enumerator lists; -1 when none was handed out.
    int Listed() {
        IEnumSTATDATA* list = nullptr;
        if (ole->EnumAdvise(&list) != S_OK || !list) return -1;
        int n = 0;
        STATDATA item{};
        ULONG got = 0;
        while (list->Next(1, &item, &got) == S_OK && got == 1) {
            ++n;
            if (item.pAdvSink) item.pAdvSink->Release();
        }
        list->Release();
        return n;
    }

    TestSite site;  // outlives the control's hold on it
    IOleObject* ole = nullptr;
};

TEST_F(FrameworkTest, EnumAdviseAlwaysHandsOutAnEnumerator) {
    EXPECT_EQ(Listed(), 0);  // before any Advise
    AdviseSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(ole->Advise(&sink, &cookie), S_OK);
    EXPECT_EQ(Listed(), 1);
    ASSERT_EQ(ole->Unadvise(cookie), S_OK);
    EXPECT_EQ(Listed(), 0);
    EXPECT_EQ(ole->EnumAdvise(nullptr), E_POINTER);
}

TEST_F(FrameworkTest, ActivationWithoutAWindowLeavesTheSiteInactive) {
    site.noWindow = true;  // and no parent window given either
    ASSERT_EQ(ole->SetClientSite(&site), S_OK);
    EXPECT_FALSE(SUCCEEDED(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, nullptr, nullptr)));
    EXPECT_EQ(site.activations, 1);
    EXPECT_EQ(site.deactivations, 1);
    IOleWindow* window = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)), S_OK);
    HWND hwnd = nullptr;
    EXPECT_EQ(window->GetWindow(&hwnd), E_FAIL);

    // Once the site has a window, activation starts afresh and succeeds.
    site.noWindow = false;
    RECT pos{10, 10, 110, 60};
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, site.Window(), &pos), S_OK);
    EXPECT_EQ(site.activations, 2);
    EXPECT_EQ(window->GetWindow(&hwnd), S_OK);
    EXPECT_NE(hwnd, nullptr);
    window->Release();
    ole->Close(OLECLOSE_NOSAVE);
    EXPECT_EQ(site.deactivations, 2);
}

}  // namespace
}  // namespace ctltest
