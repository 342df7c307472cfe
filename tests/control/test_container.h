// A minimal container: a client and in-place site whose window is a
// message-only window (no display needed), and an event sink that counts
// OnReadCardInfo and the threads it arrives on.
#ifndef KESTROVA_TESTS_CONTROL_TEST_CONTAINER_H
#define KESTROVA_TESTS_CONTROL_TEST_CONTAINER_H

#include <windows.h>
#include <ocidl.h>

#include <atomic>

namespace ctltest {

class TestSite : public IOleClientSite, public IOleInPlaceSite {
  public:
    TestSite();
    ~TestSite();
    HWND Window() const { return hwnd_; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++ref_; }
    STDMETHODIMP_(ULONG) Release() override { return --ref_; }  // lives on the test's stack

    STDMETHODIMP SaveObject() override { return S_OK; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    STDMETHODIMP GetWindow(HWND* out) override {
        *out = noWindow ? nullptr : hwnd_;
        return noWindow ? E_FAIL : S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override {
        ++activations;
        return S_OK;
    }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                  LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override {
        ++deactivations;
        return S_OK;
    }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

    int activations = 0;
    int deactivations = 0;
    bool noWindow = false;  // a site that has no window to give the control

  private:
    std::atomic<ULONG> ref_{1};
    HWND hwnd_ = nullptr;
};

class EventSink : public IDispatch {
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++ref_; }
    STDMETHODIMP_(ULONG) Release() override { return --ref_; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                        UINT*) override;

    ULONG Refs() const { return ref_; }
    std::atomic<int> events{0};
    std::atomic<int> eventsOffThread{0};  // fired on another thread than the one that made the sink
    std::atomic<int> eventsWithArgs{0};

  private:
    std::atomic<ULONG> ref_{1};
    const DWORD thread_ = GetCurrentThreadId();
};

}  // namespace ctltest

#endif
