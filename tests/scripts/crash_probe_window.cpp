// A program that fails the way a test program of the card-reader control can:
// with a single-threaded COM apartment and a visible window on a desktop of
// its own (so on the display it was started with, as the container test
// does), it writes through a null pointer.
// Usage: crash_probe_window [crash|exit]   ("exit" ends normally, status 0)
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const bool crash = !(argc > 1 && std::strcmp(argv[1], "exit") == 0);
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
    return 0;
}
