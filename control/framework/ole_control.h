// Base of an ActiveX control in plain COM: identity, IDispatch over a
// dispatch map, the event connection point, class info, in-place activation
// with a subclassed system window, drawing, persistence of the version and
// extent, and the property-page list.
#ifndef KESTROVA_CONTROL_FRAMEWORK_OLE_CONTROL_H
#define KESTROVA_CONTROL_FRAMEWORK_OLE_CONTROL_H

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <atomic>

#include "framework/com_ref.h"
#include "framework/connection_point.h"
#include "framework/dispatch.h"
#include "framework/module.h"
#include "framework/prop_exchange.h"

namespace kv::com {

struct OleControlInfo {
    const CLSID* clsid;
    const IID* dispatchIid;
    const IID* eventsIid;
    const GUID* libId;
    WORD libMajor;
    WORD libMinor;
    DWORD miscStatus;
    UINT userTypeNameId;  // string resource
    const CLSID* propPages;
    ULONG propPageCount;
    const wchar_t* windowClass;  // the system class the control's window subclasses
    DispatchTable dispatch;
};

class OleControl : public ModuleObject,
                   public IDispatch,
                   public IProvideClassInfo2,
                   public IConnectionPointContainer,
                   public IOleObject,
                   public IOleInPlaceObject,
                   public IOleInPlaceActiveObject,
                   public IOleControl,
                   public IViewObject2,
                   public IPersistStreamInit,
                   public IPersistStorage,
                   public IPersistPropertyBag,
                   public IPersistMemory,
                   public ISpecifyPropertyPages {
  public:
    explicit OleControl(const OleControlInfo& info);
    ~OleControl() override;

    // 100 x 50 pixels at 96 dots per inch, in HIMETRIC units.
    static constexpr LONG kDefaultExtentX = 2646;
    static constexpr LONG kDefaultExtentY = 1323;

    IUnknown* Identity() { return static_cast<IDispatch*>(this); }
    HWND GetHwnd() const { return hwnd_; }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override;

    // IProvideClassInfo2
    STDMETHODIMP GetClassInfo(ITypeInfo** out) override;
    STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite* site) override;
    STDMETHODIMP GetClientSite(IOleClientSite** out) override;
    STDMETHODIMP SetHostNames(LPCOLESTR app, LPCOLESTR object) override;
    STDMETHODIMP Close(DWORD saveOption) override;
    STDMETHODIMP SetMoniker(DWORD which, IMoniker* moniker) override;
    STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** out) override;
    STDMETHODIMP InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
    STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** out) override;
    STDMETHODIMP DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                        LPCRECT pos) override;
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** out) override;
    STDMETHODIMP Update() override;
    STDMETHODIMP IsUpToDate() override;
    STDMETHODIMP GetUserClassID(CLSID* clsid) override;
    STDMETHODIMP GetUserType(DWORD form, LPOLESTR* out) override;
    STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP Advise(IAdviseSink* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** out) override;
    STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;
    STDMETHODIMP SetColorScheme(LOGPALETTE* palette) override;

    // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
    STDMETHODIMP GetWindow(HWND* out) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
    STDMETHODIMP InPlaceDeactivate() override;
    STDMETHODIMP UIDeactivate() override;
    STDMETHODIMP SetObjectRects(LPCRECT pos, LPCRECT clip) override;
    STDMETHODIMP ReactivateAndUndo() override;
    STDMETHODIMP TranslateAccelerator(LPMSG msg) override;
    STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
    STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
    STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) override;
    STDMETHODIMP EnableModeless(BOOL enable) override;

    // IOleControl
    STDMETHODIMP GetControlInfo(CONTROLINFO* info) override;
    STDMETHODIMP OnMnemonic(MSG* msg) override;
    STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
    STDMETHODIMP FreezeEvents(BOOL freeze) override;

    // IViewObject2
    STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDc,
                      HDC drawDc, LPCRECTL bounds, LPCRECTL metafileBounds,
                      BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR), ULONG_PTR contArg) override;
    STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDc,
                             LOGPALETTE** out) override;
    STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* cookie) override;
    STDMETHODIMP Unfreeze(DWORD cookie) override;
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
    STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
    STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;

    // IPersist and its persistence interfaces (ole_control_persist.cpp)
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP InitNew() override;
    STDMETHODIMP Load(LPSTREAM stream) override;
    STDMETHODIMP Save(LPSTREAM stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
    STDMETHODIMP InitNew(IStorage* storage) override;
    STDMETHODIMP Load(IStorage* storage) override;
    STDMETHODIMP Save(IStorage* storage, BOOL sameAsLoad) override;
    STDMETHODIMP SaveCompleted(IStorage* storage) override;
    STDMETHODIMP HandsOffStorage() override;
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
    STDMETHODIMP Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;
    STDMETHODIMP Load(LPVOID memory, ULONG size) override;
    STDMETHODIMP Save(LPVOID memory, BOOL clearDirty, ULONG size) override;
    STDMETHODIMP GetSizeMax(ULONG* size) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

  protected:
    // Interfaces of the control's own beyond the framework's; null if none.
    virtual void* QueryOwnInterface(REFIID iid) { return nullptr; }
    // The framework's part of the exchange: the control's extent.
    virtual void DoPropExchange(PropExchange& px);
    // Paints into a container's device context; bounds in that context.
    virtual void OnDraw(HDC dc, const RECT& bounds) {}
    // Lets the subclassed system window paint itself into dc.
    void DoSuperclassPaint(HDC dc, const RECT& bounds);
    // Messages of the control's window; true when handled, with its result.
    virtual bool OnWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) { return false; }
    // Every change of the window handle goes through here, so a control can
    // guard it against its other threads.
    virtual void StoreWindowHandle(HWND hwnd) { hwnd_ = hwnd; }
    // Fires an event with no arguments to every sink, unless events are frozen.
    void FireEvent(DISPID id);
    void SetModifiedFlag(bool modified) { modified_ = modified; }
    // Destroys the window; safe to call when there is none.
    void DestroyControlWindow();

  private:
    HRESULT LoadTypeLib(LCID lcid, ITypeLib** out);
    HRESULT InPlaceActivate(LONG verb, HWND parentHint, LPCRECT posHint);
    HRESULT CreateControlWindow(HWND parent, const RECT& pos);
    HRESULT ShowPropertyPages(HWND parent);
    HRESULT LoadFromStream(IStream* stream);
    HRESULT SaveToStream(IStream* stream);
    ULONG SavedSize();
    void ResetState();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    const OleControlInfo& info_;
    std::atomic<ULONG> ref_{1};
    EventConnectionPoint events_;
    HWND hwnd_ = nullptr;
    WNDPROC systemProc_ = nullptr;
    ComRef<IOleClientSite> site_;
    ComRef<IOleInPlaceSite> inPlaceSite_;
    ComRef<IOleAdviseHolder> oleAdvise_;
    ComRef<IAdviseSink> viewSink_;
    DWORD viewAspects_ = 0;
    DWORD viewFlags_ = 0;
    bool uiActive_ = false;
    bool modified_ = false;
    LONG frozen_ = 0;
    SIZEL extent_;
};

}  // namespace kv::com

#endif
