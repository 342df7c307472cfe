// Registry work of self-registration: the type library carried by the module
// and the control and property-page classes under HKEY_CLASSES_ROOT.
#ifndef KESTROVA_CONTROL_FRAMEWORK_REGISTRATION_H
#define KESTROVA_CONTROL_FRAMEWORK_REGISTRATION_H

#include <windows.h>

#include <string>

namespace kv::com {

// Full path of the module's file.
std::wstring ModulePath(HINSTANCE instance);

// Loads the type library from the module's file, checks that it carries
// libId and registers it with the system.
bool RegisterTypeLibFromModule(HINSTANCE instance, const GUID& libId);
bool UnregisterTypeLibrary(const GUID& libId, WORD major, WORD minor, LCID lcid);

struct ControlClassInfo {
    const CLSID* clsid;
    const wchar_t* progId;
    UINT typeNameId;  // string resource with the user type name
    UINT bitmapId;    // toolbox bitmap resource
    const wchar_t* threadingModel;
    DWORD miscStatus;
    const GUID* libId;
    WORD libMajor;
    WORD libMinor;
};

bool RegisterControlClass(HINSTANCE instance, const ControlClassInfo& info);
bool RegisterPropertyPageClass(HINSTANCE instance, const CLSID& clsid, UINT typeNameId);
// Removes the class key (and the ProgID key when one is given), keeping what a
// 16-bit server registered under the same class.
bool UnregisterClass(const CLSID& clsid, const wchar_t* progId);

std::wstring GuidText(const GUID& guid);
std::wstring LoadResourceText(HINSTANCE instance, UINT id);

}  // namespace kv::com

#endif
