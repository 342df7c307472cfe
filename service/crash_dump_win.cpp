#include "crash_dump_win.h"

#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int CrashDumpType = MiniDumpWithFullMemory;

namespace {

char* g_folder = nullptr;
char* g_prefix = nullptr;

const char kDefaultPrefix[] = "Program";

// Two threads failing at once would write the same file: one dump at a
// time; the process ends after the first one is written.
struct DumpLockHolder {
    CRITICAL_SECTION section;
    DumpLockHolder() { InitializeCriticalSection(&section); }
};

CRITICAL_SECTION* DumpLock() {
    static DumpLockHolder holder;
    return &holder.section;
}

void ReplaceCopy(char** slot, const char* text) {
    if (text == nullptr || IsBadStringPtrA(text, MAX_PATH * 4)) return;
    char* copy = _strdup(text);
    if (copy == nullptr) return;
    std::free(*slot);
    *slot = copy;
}

}  // namespace

void SetCrashDumpFolder(const char* folder) { ReplaceCopy(&g_folder, folder); }
void SetCrashDumpPrefix(const char* prefix) { ReplaceCopy(&g_prefix, prefix); }

int IsDirectory(const char* path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

std::string CrashDumpPath() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char datePart[256];
    std::snprintf(datePart, sizeof datePart, "_Crash_Dump__Date__%d_%d_%d", now.wYear, now.wMonth, now.wDay);

    char temp[MAX_PATH] = {0};
    const char* folder = g_folder;
    if (folder == nullptr) {
        GetTempPathA(MAX_PATH - 1, temp);
        folder = temp;
    }
    const char* prefix = g_prefix != nullptr ? g_prefix : kDefaultPrefix;

    // A dump path that does not fit the system's path length is not written.
    char path[MAX_PATH];
    if (std::strlen(folder) >= sizeof path) return std::string();
    std::strcpy(path, folder);
    if (!IsDirectory(path)) CreateDirectoryA(path, nullptr);
    int n = std::snprintf(path, sizeof path, "%s\\%s%s.dmp", folder, prefix, datePart);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return std::string();
    return path;
}

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exceptionPointers) {
    EnterCriticalSection(DumpLock());
    // One dump per process, the first failure's: a thread failing while or
    // after it is written would overwrite it with a later, partial picture.
    static bool written = false;
    LONG result = EXCEPTION_CONTINUE_SEARCH;
    std::string path = written ? std::string() : CrashDumpPath();
    if (written) {
        result = EXCEPTION_EXECUTE_HANDLER;  // the process is ending with the first dump
    } else if (!path.empty()) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // Emptied first: an earlier, longer dump of the same day would
            // otherwise leave its tail behind the new one.
            SetEndOfFile(file);
            MINIDUMP_EXCEPTION_INFORMATION info;
            info.ThreadId = GetCurrentThreadId();
            info.ExceptionPointers = exceptionPointers;
            info.ClientPointers = TRUE;
            BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                        static_cast<MINIDUMP_TYPE>(CrashDumpType), &info, nullptr, nullptr);
            CloseHandle(file);
            if (ok) {
                written = true;
                result = EXCEPTION_EXECUTE_HANDLER;
            }
        }
    }
    LeaveCriticalSection(DumpLock());
    return result;
}

void WriteCrashDumpOnTerminate() {
    // An uncaught C++ exception never reaches the unhandled-exception
    // filter: describe it as a failure of this thread and dump the same way.
    CONTEXT context;
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = kUncaughtCxxException;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = reinterpret_cast<void*>(WriteCrashDumpOnTerminate);
    EXCEPTION_POINTERS pointers = {&record, &context};
    WriteCrashDump(&pointers);
    std::abort();
}
