/*
 * Implements the COM side of an ActiveX control on top of a static OleControlInfo table: the
 * interface list of QueryInterface, IDispatch routed through a dispatch table, the single event
 * connection point, OLE verbs, in-place activation with a subclassed child window, view drawing
 * and the property-page list. In-place activation runs in steps: the client site is asked for
 * IOleInPlaceSite, the window is created under the site's window, then UI activation is reported.
 * InPlaceDeactivate undoes these steps in reverse order. The window finds its object through a
 * window property that is set at creation and removed at WM_NCDESTROY, when the original window
 * procedure is put back. The reference count starts at 1, and the object deletes itself when the
 * count reaches 0.
 */
#include "framework/ole_control.h"

#include <new>
#include <string>

#include "framework/registration.h"

namespace kv::com {

namespace {

// Name of the window property that points from the control's window back to its OleControl.
const wchar_t kSelfProp[] = L"KvOleControl";

// Copies the text and its terminating null into CoTaskMemAlloc memory the caller frees; for L"ab"
// it allocates 3 wide characters. Returns null when the allocation fails.
LPOLESTR CoTaskCopy(const std::wstring& text) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    return out;
}

}  // namespace

// info_ is a reference, so the OleControlInfo passed in must outlive the control; events_ gets the
// control's identity and the events IID.
OleControl::OleControl(const OleControlInfo& info)
    : info_(info), events_(static_cast<IDispatch*>(this), this, *info.eventsIid) {
    extent_.cx = kDefaultExtentX;
    extent_.cy = kDefaultExtentY;
}

OleControl::~OleControl() {
    DestroyControlWindow();
    events_.DisconnectAll();
}

// ---- IUnknown ----

STDMETHODIMP OleControl::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Each supported IID maps to the base subobject that implements it; IUnknown resolves to the
    // IDispatch subobject, the same pointer Identity returns, so every IUnknown query yields one
    // identity.
    void* p = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, *info_.dispatchIid))
        p = static_cast<IDispatch*>(this);
    else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2))
        p = static_cast<IProvideClassInfo2*>(this);
    else if (IsEqualIID(iid, IID_IConnectionPointContainer))
        p = static_cast<IConnectionPointContainer*>(this);
    else if (IsEqualIID(iid, IID_IOleObject))
        p = static_cast<IOleObject*>(this);
    else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject))
        p = static_cast<IOleInPlaceObject*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceActiveObject))
        p = static_cast<IOleInPlaceActiveObject*>(this);
    else if (IsEqualIID(iid, IID_IOleControl))
        p = static_cast<IOleControl*>(this);
    else if (IsEqualIID(iid, IID_IViewObject) || IsEqualIID(iid, IID_IViewObject2))
        p = static_cast<IViewObject2*>(this);
    else if (IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IPersistStreamInit))
        p = static_cast<IPersistStreamInit*>(this);
    else if (IsEqualIID(iid, IID_IPersistStorage))
        p = static_cast<IPersistStorage*>(this);
    else if (IsEqualIID(iid, IID_IPersistPropertyBag))
        p = static_cast<IPersistPropertyBag*>(this);
    else if (IsEqualIID(iid, IID_IPersistMemory))
        p = static_cast<IPersistMemory*>(this);
    else if (IsEqualIID(iid, IID_ISpecifyPropertyPages))
        p = static_cast<ISpecifyPropertyPages*>(this);
    else
        p = QueryOwnInterface(iid);
    *out = p;
    // An unknown IID leaves *out null; a found interface is AddRef'd before S_OK.
    if (!p) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) OleControl::AddRef() { return ++ref_; }

STDMETHODIMP_(ULONG) OleControl::Release() {
    // The new count is kept in a local because no member may be read after delete this.
    ULONG n = --ref_;
    if (n == 0) delete this;
    return n;
}

// ---- IDispatch and class information ----

HRESULT OleControl::LoadTypeLib(LCID lcid, ITypeLib** out) {
    // The library is found by its registered ID and version, so GetTypeInfo and GetClassInfo fail
    // unless it is registered.
    return LoadRegTypeLib(*info_.libId, info_.libMajor, info_.libMinor, lcid, out);
}

STDMETHODIMP OleControl::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP OleControl::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only index 0, the dispatch interface, exists.
    if (index != 0) return DISP_E_BADINDEX;
    ComRef<ITypeLib> lib;
    HRESULT hr = LoadTypeLib(lcid, lib.Out());
    return FAILED(hr) ? hr : lib->GetTypeInfoOfGuid(*info_.dispatchIid, out);
}

STDMETHODIMP OleControl::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    // The reserved interface argument must be IID_NULL; the locale is ignored and names are
    // matched against the dispatch table.
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispatchGetIDsOfNames(info_.dispatch, names, count, ids);
}

STDMETHODIMP OleControl::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excep, UINT* argErr) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // A handler may fire events or release the container's last reference.
    ComRef<IUnknown> keep(Identity());
    // Declared after keep, so it is destroyed first: the caller's module state is back before any
    // final release runs.
    ModuleStateGuard state;
    return DispatchInvoke(this, info_.dispatch, id, flags, params, result, excep, argErr);
}

STDMETHODIMP OleControl::GetClassInfo(ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComRef<ITypeLib> lib;
    HRESULT hr = LoadTypeLib(LOCALE_USER_DEFAULT, lib.Out());
    return FAILED(hr) ? hr : lib->GetTypeInfoOfGuid(*info_.clsid, out);
}

STDMETHODIMP OleControl::GetGUID(DWORD kind, GUID* guid) {
    if (!guid) return E_POINTER;
    // Only the default source IID is answered; any other kind gets GUID_NULL and E_INVALIDARG.
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = GUID_NULL;
        return E_INVALIDARG;
    }
    *guid = *info_.eventsIid;
    return S_OK;
}

// ---- Connection points ----

STDMETHODIMP OleControl::EnumConnectionPoints(IEnumConnectionPoints** out) {
    return events_.NewEnumerator(out);
}

STDMETHODIMP OleControl::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the events IID has a connection point, and that point is a member of the control rather
    // than a separate object.
    if (!IsEqualIID(iid, *info_.eventsIid)) return CONNECT_E_NOCONNECTION;
    *out = &events_;
    events_.AddRef();
    return S_OK;
}

void OleControl::FireEvent(DISPID id) {
    // While FreezeEvents holds a nonzero count, events are dropped, not queued.
    if (frozen_ > 0) return;
    // Keeps the control alive in case a sink releases the last reference during the call.
    ComRef<IUnknown> keep(Identity());
    events_.Fire(id);
}

// ---- IOleObject ----

STDMETHODIMP OleControl::SetClientSite(IOleClientSite* site) {
    site_.Reset(site);
    return S_OK;
}

STDMETHODIMP OleControl::GetClientSite(IOleClientSite** out) {
    if (!out) return E_POINTER;
    *out = site_.Get();
    // With no site the call still succeeds, with *out null.
    if (*out) (*out)->AddRef();
    return S_OK;
}

STDMETHODIMP OleControl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP OleControl::Close(DWORD) {
    ComRef<IUnknown> keep(Identity());
    // The window is torn down and the in-place site told before advise sinks hear OnClose; the
    // save option is ignored.
    InPlaceDeactivate();
    if (oleAdvise_) oleAdvise_->SendOnClose();
    return S_OK;
}

STDMETHODIMP OleControl::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
STDMETHODIMP OleControl::GetMoniker(DWORD, DWORD, IMoniker** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP OleControl::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
STDMETHODIMP OleControl::GetClipboardData(DWORD, IDataObject** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP OleControl::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT pos) {
    // A site passed to DoVerb is adopted only when none was set before.
    if (site && !site_) site_.Reset(site);
    switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            // All four activating verbs share one path; only OLEIVERB_UIACTIVATE also reports UI
            // activation.
            return InPlaceActivate(verb, parent, pos);
        case OLEIVERB_HIDE:
            UIDeactivate();
            if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
            return S_OK;
        case OLEIVERB_PROPERTIES:
            return ShowPropertyPages(parent);
        default:
            // Unlisted negative verbs give E_NOTIMPL, and positive verbs give
            // OLEOBJ_S_INVALIDVERB, so verb 3 yields OLEOBJ_S_INVALIDVERB.
            return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
    }
}

// The verb list comes from the class's registry entries.
STDMETHODIMP OleControl::EnumVerbs(IEnumOLEVERB** out) { return OleRegEnumVerbs(*info_.clsid, out); }
STDMETHODIMP OleControl::Update() { return S_OK; }
STDMETHODIMP OleControl::IsUpToDate() { return S_OK; }

STDMETHODIMP OleControl::GetUserClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = *info_.clsid;
    return S_OK;
}

STDMETHODIMP OleControl::GetUserType(DWORD, LPOLESTR* out) {
    if (!out) return E_POINTER;
    *out = CoTaskCopy(LoadResourceText(ComModule::Instance()->Handle(), info_.userTypeNameId));
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP OleControl::SetExtent(DWORD aspect, SIZEL* size) {
    if (!size) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    // Only a real change marks the control modified, so repeating the same extent leaves the flag
    // as it was.
    if (size->cx != extent_.cx || size->cy != extent_.cy) {
        extent_ = *size;
        SetModifiedFlag(true);
    }
    return S_OK;
}

STDMETHODIMP OleControl::GetExtent(DWORD aspect, SIZEL* size) {
    if (!size) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = extent_;
    return S_OK;
}

STDMETHODIMP OleControl::Advise(IAdviseSink* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    // The advise holder is created on first use.
    if (!oleAdvise_) {
        HRESULT hr = CreateOleAdviseHolder(oleAdvise_.Out());
        if (FAILED(hr)) return hr;
    }
    return oleAdvise_->Advise(sink, cookie);
}

STDMETHODIMP OleControl::Unadvise(DWORD cookie) {
    // Without a holder no cookie was ever issued.
    return oleAdvise_ ? oleAdvise_->Unadvise(cookie) : OLE_E_NOCONNECTION;
}

// An empty enumerator rather than none: a container uses what S_OK hands it.
STDMETHODIMP OleControl::EnumAdvise(IEnumSTATDATA** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!oleAdvise_) {
        HRESULT hr = CreateOleAdviseHolder(oleAdvise_.Out());
        if (FAILED(hr)) return hr;
    }
    return oleAdvise_->EnumAdvise(out);
}

STDMETHODIMP OleControl::GetMiscStatus(DWORD, DWORD* status) {
    if (!status) return E_POINTER;
    *status = info_.miscStatus;
    return S_OK;
}

STDMETHODIMP OleControl::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- In-place activation and the control's window ----

HRESULT OleControl::InPlaceActivate(LONG verb, HWND parentHint, LPCRECT posHint) {
    // Done once until deactivation: the client site must offer IOleInPlaceSite and agree to
    // activation, and only then is OnInPlaceActivate sent and the site kept.
    if (!inPlaceSite_) {
        if (!site_) return E_UNEXPECTED;
        ComRef<IOleInPlaceSite> site;
        if (FAILED(site_->QueryInterface(IID_IOleInPlaceSite, site.OutVoid()))) return E_NOINTERFACE;
        // Any result but S_OK, S_FALSE included, refuses activation.
        if (site->CanInPlaceActivate() != S_OK) return E_FAIL;
        site->OnInPlaceActivate();
        inPlaceSite_ = site;
    }
    if (!hwnd_) {
        HWND parent = nullptr;
        // The site's window is preferred; the parent passed to DoVerb is used only when the site
        // gives none.
        if (FAILED(inPlaceSite_->GetWindow(&parent)) || !parent) parent = parentHint;
        ComRef<IOleInPlaceFrame> frame;
        ComRef<IOleInPlaceUIWindow> document;
        RECT pos{}, clip{};
        OLEINPLACEFRAMEINFO frameInfo{};
        frameInfo.cb = sizeof frameInfo;
        // The position from GetWindowContext wins; posHint is used only when that call fails, and
        // with neither the window starts as an empty rectangle at 0,0.
        if (FAILED(inPlaceSite_->GetWindowContext(frame.Out(), document.Out(), &pos, &clip, &frameInfo)) &&
            posHint)
            pos = *posHint;
        HRESULT hr = CreateControlWindow(parent, pos);
        if (FAILED(hr)) {
            // Without its window the control is not active: the site hears so.
            InPlaceDeactivate();
            return hr;
        }
    }
    // Shown without activation, so focus stays where it was; this also shows again a window hidden
    // by OLEIVERB_HIDE.
    ShowWindow(hwnd_, SW_SHOWNA);
    // uiActive_ keeps OnUIActivate from being sent twice.
    if (verb == OLEIVERB_UIACTIVATE && !uiActive_) {
        uiActive_ = true;
        inPlaceSite_->OnUIActivate();
    }
    return S_OK;
}

HRESULT OleControl::CreateControlWindow(HWND parent, const RECT& pos) {
    // A child window without WS_VISIBLE, so it stays hidden until the ShowWindow in
    // InPlaceActivate.
    HWND hwnd = CreateWindowExW(0, info_.windowClass, L"", WS_CHILD | WS_CLIPSIBLINGS, pos.left, pos.top,
                                pos.right - pos.left, pos.bottom - pos.top, parent, nullptr,
                                ComModule::Instance()->Handle(), nullptr);
    if (!hwnd) return HRESULT_FROM_WIN32(GetLastError());
    // The property is set before the procedure is replaced, so WindowProc can find the object from
    // its first message.
    SetPropW(hwnd, kSelfProp, this);
    // The system procedure is kept for unhandled messages and for DoSuperclassPaint.
    systemProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OleControl::WindowProc)));
    StoreWindowHandle(hwnd);
    return S_OK;
}

void OleControl::DestroyControlWindow() {
    HWND hwnd = hwnd_;
    if (!hwnd) return;
    // The handle goes first, so no other thread posts to a dying window.
    StoreWindowHandle(nullptr);
    DestroyWindow(hwnd);
}

LRESULT CALLBACK OleControl::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Messages that arrive after the property is gone go to the default procedure.
    auto* self = static_cast<OleControl*>(GetPropW(hwnd, kSelfProp));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    WNDPROC system = self->systemProc_;
    // WM_NCDESTROY is the window's last message: the subclass is undone and the back pointer
    // removed before the system procedure runs. hwnd_ is cleared only if it still names this
    // window, because DestroyControlWindow clears it first.
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(system));
        RemovePropW(hwnd, kSelfProp);
        if (self->hwnd_ == hwnd) self->StoreWindowHandle(nullptr);
        return CallWindowProcW(system, hwnd, msg, wp, lp);
    }
    LRESULT result = 0;
    // The control sees each message first, and the system class gets whatever it does not handle.
    if (self->OnWindowMessage(msg, wp, lp, &result)) return result;
    return CallWindowProcW(system, hwnd, msg, wp, lp);
}

void OleControl::DoSuperclassPaint(HDC dc, const RECT& bounds) {
    if (!hwnd_ || !systemProc_) return;
    // The DC state is saved so that the viewport shift is undone afterwards; the shift moves the
    // system's point (0, 0) to bounds, so bounds starting at (40, 10) put it at (40, 10).
    int saved = SaveDC(dc);
    POINT old{};
    OffsetViewportOrgEx(dc, bounds.left, bounds.top, &old);
    CallWindowProcW(systemProc_, hwnd_, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    CallWindowProcW(systemProc_, hwnd_, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
    RestoreDC(dc, saved);
}

HRESULT OleControl::ShowPropertyPages(HWND parent) {
    // Without a parent, the in-place site's window is asked for.
    if (!parent && inPlaceSite_) inPlaceSite_->GetWindow(&parent);
    std::wstring caption = LoadResourceText(ComModule::Instance()->Handle(), info_.userTypeNameId);
    IUnknown* objects[] = {Identity()};
    // The frame shows one object, this control, with the pages from info and its user type name as
    // the caption.
    return OleCreatePropertyFrame(parent, 0, 0, caption.c_str(), 1, objects, info_.propPageCount,
                                  const_cast<CLSID*>(info_.propPages), LOCALE_USER_DEFAULT, 0, nullptr);
}

STDMETHODIMP OleControl::GetWindow(HWND* out) {
    if (!out) return E_POINTER;
    *out = hwnd_;
    // E_FAIL while the control has no window.
    return hwnd_ ? S_OK : E_FAIL;
}

STDMETHODIMP OleControl::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP OleControl::InPlaceDeactivate() {
    // Not in-place active: nothing to undo.
    if (!inPlaceSite_) return S_OK;
    // Undoes activation in reverse: UI first, then the window, then the site is dropped and told.
    UIDeactivate();
    DestroyControlWindow();
    // The site moves to a local and the member is cleared before OnInPlaceDeactivate, so a
    // reentrant call finds the control inactive while the local keeps the site alive.
    ComRef<IOleInPlaceSite> site = inPlaceSite_;
    inPlaceSite_.Reset();
    site->OnInPlaceDeactivate();
    return S_OK;
}

STDMETHODIMP OleControl::UIDeactivate() {
    if (uiActive_ && inPlaceSite_) {
        // Cleared before the callback so a reentrant UIDeactivate does nothing.
        uiActive_ = false;
        inPlaceSite_->OnUIDeactivate(FALSE);
    }
    return S_OK;
}

STDMETHODIMP OleControl::SetObjectRects(LPCRECT pos, LPCRECT) {
    if (!pos) return E_POINTER;
    // Only the position rectangle is used, not the clip; without a window the call succeeds and
    // does nothing.
    if (hwnd_) MoveWindow(hwnd_, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top, TRUE);
    return S_OK;
}

STDMETHODIMP OleControl::ReactivateAndUndo() { return E_NOTIMPL; }
// S_FALSE: the control handled no accelerator, so the container processes the message.
STDMETHODIMP OleControl::TranslateAccelerator(LPMSG) { return S_FALSE; }
STDMETHODIMP OleControl::OnFrameWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP OleControl::OnDocWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP OleControl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
STDMETHODIMP OleControl::EnableModeless(BOOL) { return S_OK; }

// ---- IOleControl ----

STDMETHODIMP OleControl::GetControlInfo(CONTROLINFO* info) {
    if (!info) return E_POINTER;
    // No mnemonics: zero accelerators and no flags.
    info->cb = sizeof *info;
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}

STDMETHODIMP OleControl::OnMnemonic(MSG*) { return E_NOTIMPL; }
STDMETHODIMP OleControl::OnAmbientPropertyChange(DISPID) { return S_OK; }

STDMETHODIMP OleControl::FreezeEvents(BOOL freeze) {
    // Freezes nest: each FreezeEvents(TRUE) needs its own FreezeEvents(FALSE), and extra unfreezes
    // stop at zero; two freezes and one unfreeze leave frozen_ at 1, still dropping events.
    if (freeze)
        ++frozen_;
    else if (frozen_ > 0)
        --frozen_;
    return S_OK;
}

// ---- IViewObject2 ----

STDMETHODIMP OleControl::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC drawDc, LPCRECTL bounds,
                              LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    // Only the content aspect draws; without a DC or bounds the call succeeds and draws nothing.
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (drawDc && bounds) {
        // Converts the RECTL bounds to a RECT in the container's DC coordinates for OnDraw.
        RECT r{bounds->left, bounds->top, bounds->right, bounds->bottom};
        OnDraw(drawDc, r);
    }
    return S_OK;
}

STDMETHODIMP OleControl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** out) {
    if (out) *out = nullptr;
    // S_FALSE with a null palette: the control has no color set.
    return S_FALSE;
}
STDMETHODIMP OleControl::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
STDMETHODIMP OleControl::Unfreeze(DWORD) { return E_NOTIMPL; }

STDMETHODIMP OleControl::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
    // Recorded so GetAdvise can hand them back; a later call replaces the earlier sink.
    viewAspects_ = aspects;
    viewFlags_ = flags;
    viewSink_.Reset(sink);
    return S_OK;
}

STDMETHODIMP OleControl::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    if (aspects) *aspects = viewAspects_;
    if (flags) *flags = viewFlags_;
    if (sink) {
        *sink = viewSink_.Get();
        if (*sink) (*sink)->AddRef();
    }
    return S_OK;
}

STDMETHODIMP OleControl::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
    // Index and device are ignored, so the view extent equals the content extent of IOleObject.
    return GetExtent(aspect, size);
}

// ---- ISpecifyPropertyPages ----

STDMETHODIMP OleControl::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    // At least one GUID is allocated, so a control with no pages still returns a block the caller
    // frees; cElems stays 0 until every page is copied.
    pages->pElems =
        static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * (info_.propPageCount ? info_.propPageCount : 1)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < info_.propPageCount; ++i) pages->pElems[i] = info_.propPages[i];
    pages->cElems = info_.propPageCount;
    return S_OK;
}

}  // namespace kv::com
