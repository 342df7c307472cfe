// A program that fails the way a test program of the card-reader control can:
// with a single-threaded COM apartment and a visible window on a desktop of
// its own (so on the display it was started with, as the container test
// does), after a thread of its own has come and gone (as in nearly every test
// program), it writes through a null pointer.
// Usage: crash_probe_window [crash|exit|fail]   ("exit" ends normally with
// status 0, "fail" with status 3)
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
DWORD WINAPI come_and_go(void*) { return 0; }
}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "crash";
    const bool crash = std::strcmp(mode, "exit") != 0 && std::strcmp(mode, "fail") != 0;
    HANDLE worker = CreateThread(nullptr, 0, come_and_go, nullptr, 0, nullptr);
    if (!worker || WaitForSingleObject(worker, INFINITE) != WAIT_OBJECT_0) {
        std::printf("no thread\n");
        return 2;
    }
    CloseHandle(worker);
    const std::wstring name = L"crash-probe-" + std::to_wstring(GetCurrentProcessId());
    HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop || !SetThreadDesktop(desktop) || FAILED(CoInitialize(nullptr))) {
        std::printf("no desktop or COM apartment\n");
        return 2;
    }
    HWND window = CreateWindowExW(0, L"STATIC", L"crash probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                  200, nullptr, nullptr, nullptr, nullptr);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::printf("window %s\n", window ? "shown" : "missing");
    std::fflush(stdout);
    if (crash) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        std::printf("still alive\n");
    }
    if (window) DestroyWindow(window);
    CoUninitialize();
    return std::strcmp(mode, "fail") == 0 ? 3 : 0;
}
