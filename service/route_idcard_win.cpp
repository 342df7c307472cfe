// The Win32 services of the identity-card reader: library loading from the
// program folder, the ANSI code page, the photo codec, the current folder
// and the debug output.
#include <windows.h>

#include <cstdio>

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

// A service has no console. Under Wine its standard output may still be a
// pipe of whoever started the service manager, and writing there ended the
// process, so traces go out only to a real console.
void ConsoleOutput(const char* text) {
    static const bool console = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    if (!console) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}

const CardPlatform kWin32CardPlatform = {
    LoadLibraryIn,     FindSymbol,       FreeLibraryHandle, AnsiToUtf16,
    PhotoToJpegBase64, SetCurrentFolder, DebugOutput,       ConsoleOutput,
};

}  // namespace

void StartCardReader() { StartCardReaderOn(kWin32CardPlatform); }
