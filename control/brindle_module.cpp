// The control module: its module-wide objects in the order they must be
// built, its start, its two class factories and self-registration.
#include "brindle_module.h"

#include <olectl.h>

#include <clocale>
#include <cstring>

#include "brindle_ctrl.h"
#include "brindle_members.h"
#include "brindle_proppage.h"
#include "framework/registration.h"
#include "program_folder_win.h"
#include "resource.h"

namespace {

const wchar_t kControlProgId[] = L"BRINDLE.BrindleCtrl.1";
const wchar_t kPropPageProgId[] = L"BRINDLE.BrindlePropPage.1";
const wchar_t kThreadingModel[] = L"Apartment";

class CBrindleCtrlFactory : public kv::com::ClassFactory {
  public:
    CBrindleCtrlFactory()
        : ClassFactory(brindle::kControlClsid, &kv::com::CreateObject<CBrindleCtrl>, kControlProgId) {}
    bool UpdateRegistry(bool reg) override;
};

class CBrindlePropPageFactory : public kv::com::ClassFactory {
  public:
    CBrindlePropPageFactory()
        : ClassFactory(brindle::kPropPageClsid, &kv::com::CreateObject<CBrindlePropPage>, kPropPageProgId) {}
    bool UpdateRegistry(bool reg) override;
};

}  // namespace

CBrindleApp theApp;
std::string g_strModuleDir;
namespace {
CBrindleCtrlFactory g_controlFactory;
CBrindlePropPageFactory g_propPageFactory;
}  // namespace

bool CBrindleApp::InitInstance() {
    setlocale(LC_ALL, "chs");
    g_strModuleDir = ModuleFolderAnsi(Handle());
    return true;
}

bool CBrindleCtrlFactory::UpdateRegistry(bool reg) {
    if (!reg) return kv::com::UnregisterClass(Clsid(), ProgId());
    kv::com::ControlClassInfo info{&brindle::kControlClsid,
                                   kControlProgId,
                                   IDS_BRINDLE,
                                   IDB_BRINDLE,
                                   kThreadingModel,
                                   CBrindleCtrl::kControlInfo.miscStatus,
                                   &brindle::kLibId,
                                   brindle::kLibMajor,
                                   brindle::kLibMinor};
    return kv::com::RegisterControlClass(theApp.Handle(), info);
}

// The page's ProgID stays with its factory: no key is written for it.
bool CBrindlePropPageFactory::UpdateRegistry(bool reg) {
    if (!reg) return kv::com::UnregisterClass(Clsid(), nullptr);
    return kv::com::RegisterPropertyPageClass(theApp.Handle(), Clsid(), IDS_BRINDLE_PPG);
}

STDAPI DllRegisterServer() {
    kv::com::ModuleStateGuard state;
    if (!kv::com::RegisterTypeLibFromModule(theApp.Handle(), brindle::kLibId)) return SELFREG_E_TYPELIB;
    if (!kv::com::ClassFactory::UpdateRegistryAll(true)) return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllUnregisterServer() {
    kv::com::ModuleStateGuard state;
    if (!kv::com::UnregisterTypeLibrary(brindle::kLibId, brindle::kLibMajor, brindle::kLibMinor, 0))
        return SELFREG_E_TYPELIB;
    if (!kv::com::ClassFactory::UpdateRegistryAll(false)) return SELFREG_E_CLASS;
    return S_OK;
}
