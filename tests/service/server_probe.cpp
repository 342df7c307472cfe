// Runs one listener thread of the service in the foreground, the way the
// service runs it, so tests can see its console output and exit status.
// Usage: server_probe <index> [seconds]   (0 = HTTP 24010, 1 = HTTPS 24011)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http_server_win.h"
#include "local_time.h"
#include "platform.h"
#include "program_folder_win.h"
#include "service_state.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    SetServicePlatform(&Win32ServicePlatform());
    ProgramFolder = ModuleFolderAnsi(nullptr);
    StartTime = LocalTimeStamp();
    int index = std::atoi(argv[1]);
    DWORD seconds = argc > 2 ? static_cast<DWORD>(std::atoi(argv[2])) : 5;
    HANDLE thread = CreateThread(nullptr, 0, ServerThread,
                                 reinterpret_cast<LPVOID>(static_cast<intptr_t>(index)), 0, nullptr);
    Sleep(seconds * 1000);
    ServerStopRequested.store(1);
    DWORD waited = WaitForSingleObject(thread, 5000);
    std::printf("server thread %s\n", waited == WAIT_OBJECT_0 ? "ended" : "still running");
    return 0;
}
