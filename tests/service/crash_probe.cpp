// A program that fails the way a service thread might: it installs the
// crash-dump handlers exactly as the service's entry point does, then fails
// on a second thread, with an access violation or an uncaught C++ exception.
// Usage: crash_probe [access|throw]   (the dump goes to the program's folder)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash_dump_win.h"
#include "program_folder_win.h"

namespace {

DWORD WINAPI Fail(LPVOID) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

void Throw() { throw std::runtime_error("nobody catches this"); }

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = ModuleFolderAnsi(nullptr);
    SetCrashDumpFolder(folder.c_str());
    SetCrashDumpPrefix("DRAVNEL");
    CrashDumpType = 2;
    SetUnhandledExceptionFilter(WriteCrashDump);
    std::set_terminate(WriteCrashDumpOnTerminate);

    std::printf("failing\n");
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "throw") == 0) {
        std::thread t(Throw);
        t.join();
    } else {
        HANDLE t = CreateThread(nullptr, 0, Fail, nullptr, 0, nullptr);
        WaitForSingleObject(t, 120000);  // a full-memory dump can take a while
    }
    std::printf("still alive\n");
    return 3;
}
