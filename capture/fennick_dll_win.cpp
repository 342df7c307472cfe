// Entry point of Fennick.dll. It only installs the Win32 services: the
// delegate library is bound on the first export call, since loading a
// library from here breaks the loader's rules.
#include <windows.h>

#include "delegate.h"

void InstallWin32CapturePlatform();

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            InstallWin32CapturePlatform();
            break;
        case DLL_PROCESS_DETACH:
            // When the process ends, other threads are gone and the delegate
            // may already be unloaded: leave it to the system.
            if (!reserved) FreeDelegateLibrary();
            break;
        default:
            break;
    }
    return TRUE;
}
