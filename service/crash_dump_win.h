// Full-memory crash dumps written by the unhandled-exception filter.
#pragma once

#include <windows.h>

#include <string>

extern int CrashDumpType;

void SetCrashDumpFolder(const char* folder);
void SetCrashDumpPrefix(const char* prefix);

// 1 when `path` names an existing directory.
int IsDirectory(const char* path);

// The path a dump written now would get ("" when it would not fit MAX_PATH).
// Creates the folder (one level) when it is missing.
std::string CrashDumpPath();

// Unhandled-exception filter: EXCEPTION_EXECUTE_HANDLER once a dump was
// written, EXCEPTION_CONTINUE_SEARCH otherwise. Only the first dump of the
// process is written; later calls write nothing and answer
// EXCEPTION_EXECUTE_HANDLER, so the process ends with that first dump.
LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exceptionPointers);

// Exception code recorded in the dump of an uncaught C++ exception.
constexpr DWORD kUncaughtCxxException = 0xE0435858;

// Handler for std::set_terminate: writes the dump as WriteCrashDump does
// for the failing thread, then aborts.
[[noreturn]] void WriteCrashDumpOnTerminate();
