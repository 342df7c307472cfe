// What the service's platform-free code needs from the operating system, as
// one table: the service installs the Win32 one (platform_win.cpp) at start,
// unit tests install fakes, so the reader binding, the routes, the read
// worker and the traces stay platform-free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text_utf.h"

// Where a trace goes.
enum class TraceOutlet {
    Debug,    // the debugger's output (OutputDebugString)
    Console,  // the console, dropped where the process has none
    Output,   // standard output, always (the command line's messages)
    Error,    // standard error, always
};

struct ServicePlatform {
    // Loads the library at `path`, searching its dependencies in `folder`.
    void* (*loadLibrary)(const char* folder, const char* path);
    void* (*findSymbol)(void* library, const char* name);
    void (*freeLibrary)(void* library);
    AnsiDecoder ansiToUtf16;
    // Base64 of the BMP at `source` saved as JPEG at `target`; malloc'd text
    // the caller frees, or null.
    char* (*photoToJpegBase64)(const char* target, const char* source);
    void (*setCurrentFolder)(const char* folder);
    void (*trace)(TraceOutlet outlet, const char* text);
    // Milliseconds since some start, wrapping at 2^32 (the capture's limit).
    uint32_t (*tickCount)();
    // Appends the serial-port names of the registry (the IC-card route's list).
    void (*listSerialPorts)(std::vector<std::string>* names);
};

// Installed once before anything else runs; null until then.
void SetServicePlatform(const ServicePlatform* platform);
const ServicePlatform* GetServicePlatform();

#ifdef _WIN32
// The Win32 table.
const ServicePlatform& Win32ServicePlatform();
#endif
