// A program that fails the way a service thread might: it installs the
// crash-dump filter exactly as the service's entry point does, then raises
// an unhandled access violation on a second thread.
// Usage: crash_probe [folder]   (default: the program's own folder)
#include <windows.h>

#include <cstdio>
#include <string>

#include "crash_dump_win.h"
#include "program_folder_win.h"

namespace {

DWORD WINAPI Fail(LPVOID) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = ModuleFolderAnsi(nullptr);
    if (argc > 1) folder = argv[1];

    SetCrashDumpFolder(folder.c_str());
    SetCrashDumpPrefix("DRAVNEL");
    CrashDumpType = 2;
    SetUnhandledExceptionFilter(WriteCrashDump);

    std::printf("failing\n");
    std::fflush(stdout);
    HANDLE t = CreateThread(nullptr, 0, Fail, nullptr, 0, nullptr);
    WaitForSingleObject(t, 120000);  // a full-memory dump can take a while
    std::printf("still alive\n");
    return 3;
}
