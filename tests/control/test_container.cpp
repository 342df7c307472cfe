#include "test_container.h"

#include "control_test_util.h"

namespace ctltest {

TestSite::TestSite() {
    hwnd_ = CreateWindowExW(0, L"STATIC", L"container", 0, 0, 0, 400, 300, HWND_MESSAGE, nullptr, nullptr,
                            nullptr);
}

TestSite::~TestSite() {
    if (hwnd_) DestroyWindow(hwnd_);
}

STDMETHODIMP TestSite::QueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
        *out = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite))
        *out = static_cast<IOleInPlaceSite*>(this);
    else
        *out = nullptr;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP TestSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                        LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
    *frame = nullptr;
    *doc = nullptr;
    SetRect(pos, 10, 10, 110, 60);
    SetRect(clip, 0, 0, 400, 300);
    info->fMDIApp = FALSE;
    info->hwndFrame = hwnd_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}

STDMETHODIMP EventSink::QueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kEventsIid)) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                               UINT*) {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    ++events;
    if (GetCurrentThreadId() != thread_) ++eventsOffThread;
    if (params && params->cArgs != 0) ++eventsWithArgs;
    return S_OK;
}

}  // namespace ctltest
