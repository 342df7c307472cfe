// Win32 services of the capture library: library loading, pauses and the
// ANSI code page.
#include <windows.h>

#include <string>

#include "capture_platform.h"

namespace {

std::wstring FolderOf(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

HMODULE OwnModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnModule), &self);
    return self;
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    return std::wstring(folder, n) + L"\\";
}

HMODULE LoadFrom(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return nullptr;
    const std::wstring path = folder + name;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
    // The library's own dependencies are searched in its folder.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// By full path from this library's folder, then from the host program's
// folder, then from the system folder, where the USB driver package installs
// libusb0.dll: the folders the system's search would take first, less the
// current folder (anyone may plant a DLL there) and PATH.
void* LoadLibraryByName(const char* name) {
    std::wstring wide;
    for (const char* p = name; *p; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    HMODULE library = LoadFrom(FolderOf(OwnModule()), wide);
    if (!library) library = LoadFrom(FolderOf(nullptr), wide);
    if (!library) library = LoadFrom(SystemFolder(), wide);
    return library;
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryHandle(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void SleepMs(uint32_t ms) { Sleep(ms); }

size_t AnsiToUtf16(const char* text, size_t length, char16_t* out, size_t capacity) {
    if (length == 0 || capacity == 0) return 0;
    const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length),
                                      reinterpret_cast<wchar_t*>(out), static_cast<int>(capacity));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

const CapturePlatform kWin32CapturePlatform = {
    LoadLibraryByName, FindSymbol, FreeLibraryHandle, SleepMs, AnsiToUtf16,
};

}  // namespace

void InstallWin32CapturePlatform() { SetCapturePlatform(&kWin32CapturePlatform); }
