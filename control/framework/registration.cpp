/*
 * Writes and removes the registry entries for self-registration of an in-process COM server.
 * Private helpers create a key and set one string, test whether a key exists, and delete a key
 * tree. The exported functions build paths under HKEY_CLASSES_ROOT from the module's file path,
 * the text form of GUIDs and string resources. Registration stops at the first failed write and
 * leaves the keys written before it in place. The type library is loaded from the module's own
 * file and registered only if it carries the expected library id.
 */
#include "framework/registration.h"

#include <oleauto.h>

#include <vector>

#include "framework/com_ref.h"

namespace kv::com {

namespace {

#if defined(_WIN64)
// Unregistration must name the platform that the library was registered for, which follows the
// bitness of the build.
const SYSKIND kSysKind = SYS_WIN64;
#else
const SYSKIND kSysKind = SYS_WIN32;
#endif

// Creates root\subkey and sets its default value (and, when name is given,
// a named value instead).
bool SetText(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    // Opens the key if it already exists, so registering twice overwrites the values.
    if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size includes the terminating NUL, as REG_SZ expects.
    LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

bool KeyExists(HKEY root, const std::wstring& subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool DeleteTree(HKEY root, const std::wstring& subkey) {
    LONG rc = RegDeleteTreeW(root, subkey.c_str());
    // A key that is already gone counts as success, so removing a class that was never registered
    // still succeeds.
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
        RegDeleteKeyW(root, subkey.c_str());
        return true;
    }
    return false;
}

}  // namespace

std::wstring ModulePath(HINSTANCE instance) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        // GetModuleFileNameW fills the whole buffer when the path is cut off, so n equal to the
        // size means the buffer is doubled (260 to 520) and the call is tried again.
        DWORD n = GetModuleFileNameW(instance, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) return std::wstring(path.data(), n);
        path.resize(path.size() * 2);
    }
}

std::wstring GuidText(const GUID& guid) {
    // 40 characters hold the 38 of a braced GUID plus the NUL.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring LoadResourceText(HINSTANCE instance, UINT id) {
    const wchar_t* text = nullptr;
    // A buffer size of zero makes LoadStringW return a read-only pointer into the resource and its
    // length, with no NUL; the string is built from that length.
    int n = LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 ? std::wstring(text, static_cast<size_t>(n)) : std::wstring();
}

bool RegisterTypeLibFromModule(HINSTANCE instance, const GUID& libId) {
    std::wstring path = ModulePath(instance);
    ComRef<ITypeLib> lib;
    // REGKIND_NONE loads the library without registering it, so a library with the wrong id is
    // never registered.
    if (path.empty() || FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.Out()))) return false;
    TLIBATTR* attr = nullptr;
    if (FAILED(lib->GetLibAttr(&attr))) return false;
    // The attribute block is released before the decision is returned.
    bool sameLib = IsEqualGUID(attr->guid, libId);
    lib->ReleaseTLibAttr(attr);
    if (!sameLib) return false;
    return SUCCEEDED(RegisterTypeLib(lib.Get(), const_cast<LPOLESTR>(path.c_str()), nullptr));
}

bool UnregisterTypeLibrary(const GUID& libId, WORD major, WORD minor, LCID lcid) {
    return SUCCEEDED(UnRegisterTypeLib(libId, major, minor, lcid, kSysKind));
}

bool RegisterControlClass(HINSTANCE instance, const ControlClassInfo& info) {
    const std::wstring path = ModulePath(instance);
    const std::wstring typeName = LoadResourceText(instance, info.typeNameId);
    const std::wstring clsid = GuidText(*info.clsid);
    const std::wstring classKey = L"CLSID\\" + clsid;
    // Checked before any write, so a missing path or type name leaves the registry untouched.
    if (path.empty() || typeName.empty()) return false;

    const HKEY root = HKEY_CLASSES_ROOT;
    const std::wstring progId = info.progId;
    // The && chain stops at the first failed write. ToolboxBitmap32 holds "path, id", the
    // MiscStatus subkey 1 holds miscStatus in decimal, and Version holds major.minor, for example
    // 1.0.
    return SetText(root, progId, nullptr, typeName) && SetText(root, progId + L"\\CLSID", nullptr, clsid) &&
           SetText(root, classKey, nullptr, typeName) &&
           SetText(root, classKey + L"\\ProgID", nullptr, progId) &&
           SetText(root, classKey + L"\\InprocServer32", nullptr, path) &&
           SetText(root, classKey + L"\\InprocServer32", L"ThreadingModel", info.threadingModel) &&
           SetText(root, classKey + L"\\ToolboxBitmap32", nullptr,
                   path + L", " + std::to_wstring(info.bitmapId)) &&
           SetText(root, classKey + L"\\MiscStatus", nullptr, L"0") &&
           SetText(root, classKey + L"\\MiscStatus\\1", nullptr, std::to_wstring(info.miscStatus)) &&
           SetText(root, classKey + L"\\Control", nullptr, L"") &&
           SetText(root, classKey + L"\\TypeLib", nullptr, GuidText(*info.libId)) &&
           SetText(root, classKey + L"\\Version", nullptr,
                   std::to_wstring(info.libMajor) + L"." + std::to_wstring(info.libMinor));
}

bool RegisterPropertyPageClass(HINSTANCE instance, const CLSID& clsid, UINT typeNameId) {
    const std::wstring path = ModulePath(instance);
    const std::wstring typeName = LoadResourceText(instance, typeNameId);
    const std::wstring classKey = L"CLSID\\" + GuidText(clsid);
    if (path.empty() || typeName.empty()) return false;
    return SetText(HKEY_CLASSES_ROOT, classKey, nullptr, typeName) &&
           SetText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr, path);
}

bool UnregisterClass(const CLSID& clsid, const wchar_t* progId) {
    const HKEY root = HKEY_CLASSES_ROOT;
    const std::wstring classKey = L"CLSID\\" + GuidText(clsid);
    // A 16-bit server shares the class: take only our own subkeys.
    if (KeyExists(root, classKey + L"\\InprocServer")) {
        return DeleteTree(root, classKey + L"\\InprocServer32") &&
               DeleteTree(root, classKey + L"\\ToolboxBitmap32");
    }
    bool ok = DeleteTree(root, classKey);
    // The ProgID removal runs even when the class removal failed, and either failure makes the
    // result false.
    if (progId && *progId) ok = DeleteTree(root, progId) && ok;
    return ok;
}

}  // namespace kv::com
