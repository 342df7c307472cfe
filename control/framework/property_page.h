// Base of a control's property page: a child dialog from the module's
// resources shown inside the container's property frame.
#ifndef KESTROVA_CONTROL_FRAMEWORK_PROPERTY_PAGE_H
#define KESTROVA_CONTROL_FRAMEWORK_PROPERTY_PAGE_H

#include <windows.h>
#include <ocidl.h>

#include <atomic>
#include <vector>

#include "framework/com_ref.h"
#include "framework/module.h"

namespace kv::com {

class OlePropertyPage : public ModuleObject, public IPropertyPage {
  public:
    OlePropertyPage(const CLSID& clsid, UINT dialogId, UINT captionId);
    ~OlePropertyPage() override;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT cmd) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR dir) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

    const CLSID& Clsid() const { return clsid_; }
    HWND GetHwnd() const { return hwnd_; }

  protected:
    // Moves values between the page's controls and the objects; save is true
    // when the page's values go to the objects.
    virtual void DoDataExchange(bool save) {}

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    SIZE DialogSize() const;

    const CLSID clsid_;
    const UINT dialogId_;
    const UINT captionId_;
    std::atomic<ULONG> ref_{1};
    ComRef<IPropertyPageSite> site_;
    std::vector<ComRef<IUnknown>> objects_;
    HWND hwnd_ = nullptr;
};

}  // namespace kv::com

#endif
