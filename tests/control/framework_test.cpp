// What a container relies on of the control's OLE plumbing: advise
// enumerators it can use, in-place activation that is undone when the
// control's window cannot be made, and class objects that keep the library
// loaded while the container holds them.
#include <gtest/gtest.h>

#include <objbase.h>
#include <ocidl.h>

#include <ostream>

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

// The library's own answer to DllCanUnloadNow; E_UNEXPECTED when it is not
// loaded in this process.
HRESULT AskCanUnloadNow() {
    HMODULE library = GetModuleHandleW(ControlPath().c_str());
    if (!library) return E_UNEXPECTED;
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    FARPROC found = GetProcAddress(library, "DllCanUnloadNow");
    if (!found) return E_UNEXPECTED;
    return reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(found))();
}

void ExpectWorkingControl(IUnknown* object) {
    IDispatch* control = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&control)), S_OK);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(GetProp(control, 65, &v), S_OK);  // ReadContentType
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 1);
    control->Release();
}

void ExpectWorkingPage(IUnknown* object) {
    IPropertyPage* page = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    PROPPAGEINFO info{};
    EXPECT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"常规");
    CoTaskMemFree(info.pszTitle);
    page->Release();
}

struct ServedClass {
    const char* name;
    const CLSID* clsid;
    void (*expectWorking)(IUnknown* object);
};

void PrintTo(const ServedClass& served, std::ostream* os) { *os << served.name; }

const ServedClass kServedClasses[] = {{"Control", &kControlClsid, &ExpectWorkingControl},
                                      {"PropertyPage", &kPageClsid, &ExpectWorkingPage}};

class ClassObjectTest : public ::testing::TestWithParam<ServedClass> {};

// A container keeps the class object to create objects later and meanwhile
// has COM free the libraries nobody uses.
TEST_P(ClassObjectTest, AHeldClassObjectKeepsTheLibraryLoaded) {
    const ServedClass& served = GetParam();
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(*served.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(AskCanUnloadNow(), S_FALSE);
    CoFreeUnusedLibraries();
    CoFreeUnusedLibraries();
    // Without the library the factory's code is gone: stop before calling it.
    ASSERT_NE(GetModuleHandleW(ControlPath().c_str()), nullptr);

    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    served.expectWorking(object);
    object->Release();
    EXPECT_EQ(AskCanUnloadNow(), S_FALSE);  // the class object is still held

    // A second reference of the caller's own, then every one given back.
    IUnknown* again = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    factory->Release();
    EXPECT_EQ(AskCanUnloadNow(), S_FALSE);
    again->Release();
    EXPECT_EQ(AskCanUnloadNow(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(ServedClasses, ClassObjectTest, ::testing::ValuesIn(kServedClasses),
                         [](const ::testing::TestParamInfo<ServedClass>& info) { return info.param.name; });

}  // namespace
}  // namespace ctltest
