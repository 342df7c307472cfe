// IObjectSafety: the control is safe for scripting through IDispatch and safe
// for initialisation through its persistence interfaces; nothing else, and
// the options are fixed.
#include "brindle_ctrl.h"

namespace {

constexpr DWORD kSafeForScripting = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
constexpr DWORD kSafeForInit = INTERFACESAFE_FOR_UNTRUSTED_DATA;

bool IsPersistence(REFIID iid) {
    return IsEqualIID(iid, IID_IPersistPropertyBag) || IsEqualIID(iid, IID_IPersistStreamInit) ||
           IsEqualIID(iid, IID_IPersistStorage) || IsEqualIID(iid, IID_IPersistMemory);
}

}  // namespace

STDMETHODIMP CBrindleCtrl::XObjectSafety::QueryInterface(REFIID iid, void** out) {
    return outer_->QueryInterface(iid, out);
}
STDMETHODIMP_(ULONG) CBrindleCtrl::XObjectSafety::AddRef() { return outer_->AddRef(); }
STDMETHODIMP_(ULONG) CBrindleCtrl::XObjectSafety::Release() { return outer_->Release(); }

bool CBrindleCtrl::XObjectSafety::OuterAnswers(REFIID iid) {
    IUnknown* answered = nullptr;
    if (FAILED(outer_->QueryInterface(iid, reinterpret_cast<void**>(&answered))) || !answered) return false;
    answered->Release();
    return true;
}

STDMETHODIMP CBrindleCtrl::XObjectSafety::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported,
                                                                    DWORD* enabled) {
    kv::com::ModuleStateGuard state;
    if (!supported || !enabled) return E_POINTER;
    *supported = kSafeForScripting | kSafeForInit;
    *enabled = 0;
    if (!OuterAnswers(iid)) return E_NOINTERFACE;
    if (IsEqualIID(iid, IID_IDispatch)) {
        *enabled = kSafeForScripting;
        return S_OK;
    }
    if (IsPersistence(iid)) {
        *enabled = kSafeForInit;
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP CBrindleCtrl::XObjectSafety::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) {
    kv::com::ModuleStateGuard state;
    if (mask == 0 && enabled == 0) return S_OK;
    if (!OuterAnswers(iid)) return E_FAIL;
    if (IsEqualIID(iid, IID_IDispatch))
        return mask == kSafeForScripting && enabled == kSafeForScripting ? S_OK : E_FAIL;
    if (IsPersistence(iid)) return mask == kSafeForInit && enabled == kSafeForInit ? S_OK : E_FAIL;
    return E_FAIL;
}
