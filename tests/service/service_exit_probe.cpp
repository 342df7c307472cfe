// Starts the installed card service through the service control manager
// and reports how its process ended, so tests can see the exit status of
// the real Kestrova_Server.exe: prints "exit status N", or "still running"
// when it has not ended within the given seconds.
// Usage: service_exit_probe [seconds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const DWORD seconds = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 30;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return 2;
    SC_HANDLE service =
        OpenServiceW(manager, L"Security Kestrova Service", SERVICE_START | SERVICE_QUERY_STATUS);
    if (service == nullptr || !StartServiceW(service, 0, nullptr)) {
        std::printf("cannot start: %lu\n", GetLastError());
        return 2;
    }
    // The service manager keeps its handle to the process, so the process
    // can still be opened by its id when it has already ended.
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    for (int i = 0; i < 1000 && status.dwProcessId == 0; ++i) {
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                             &needed);
        if (status.dwProcessId == 0) Sleep(10);
    }
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId);
    if (process == nullptr) {
        std::printf("cannot open process %lu: %lu\n", status.dwProcessId, GetLastError());
        return 2;
    }
    if (WaitForSingleObject(process, seconds * 1000) != WAIT_OBJECT_0) {
        std::printf("still running\n");
        return 0;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    std::printf("exit status %lu\n", code);
    return 0;
}
