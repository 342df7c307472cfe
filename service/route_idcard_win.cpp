// The Win32 services of the identity-card reader: library loading from the
// program folder, the ANSI code page, the photo codec, the current folder
// and the debug output.
#include <windows.h>

#include "card_platform.h"
#include "photo_jpeg.h"
#include "route_idcard.h"

namespace {

void* LoadLibraryIn(const char* folder, const char* path) {
    // The library's own dependencies are searched in its folder; the
    // default search order comes back whether or not the load worked.
    SetDllDirectoryA(folder);
    HMODULE library = LoadLibraryA(path);
    SetDllDirectoryA(nullptr);
    return library;
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryHandle(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void SetCurrentFolder(const char* folder) { SetCurrentDirectoryA(folder); }

void DebugOutput(const char* text) { OutputDebugStringA(text); }

const CardPlatform kWin32CardPlatform = {
    LoadLibraryIn, FindSymbol,        FreeLibraryHandle, AnsiToUtf16,
    PhotoToJpegBase64, SetCurrentFolder, DebugOutput,
};

}  // namespace

void StartCardReader() { StartCardReaderOn(kWin32CardPlatform); }
