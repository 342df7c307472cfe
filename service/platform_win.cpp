// The Win32 side of the service's platform table: library loading from the
// program folder, the ANSI code page, the photo codec, the current folder
// and the trace outlets.
#include <windows.h>

#include <cstdio>

#include "photo_jpeg_win.h"
#include "platform.h"
#include "serial_ports_win.h"
#include "text_ansi_win.h"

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

void PutLine(FILE* stream, const char* text) {
    std::fputs(text, stream);
    std::fflush(stream);
}

void TraceOut(TraceOutlet outlet, const char* text) {
    switch (outlet) {
        case TraceOutlet::Debug:
            OutputDebugStringA(text);
            break;
        case TraceOutlet::Console: {
            // A service has no console. Under Wine its standard output may
            // still be a pipe of whoever started the service manager, and
            // writing there ended the process, so these go to a real console only.
            static const bool console = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
            if (console) PutLine(stdout, text);
            break;
        }
        case TraceOutlet::Output:
            PutLine(stdout, text);
            break;
        case TraceOutlet::Error:
            PutLine(stderr, text);
            break;
    }
}

uint32_t TickCount() { return GetTickCount(); }

const ServicePlatform kWin32Platform = {
    LoadLibraryIn,    FindSymbol, FreeLibraryHandle, AnsiToUtf16,        PhotoToJpegBase64,
    SetCurrentFolder, TraceOut,   TickCount,         ListSerialPortsWin,
};

}  // namespace

const ServicePlatform& Win32ServicePlatform() { return kWin32Platform; }
