#pragma once
// What the capture library needs from the operating system, as one table: the
// DLL fills it with Win32 (capture_platform_win.cpp), native tests with fakes,
// so the sensor protocol, the channels and the exports stay platform-free.
// Also the waits and pauses of the library, which tests make short.
#include <cstddef>
#include <cstdint>

struct CapturePlatform {
    // Loads a library by bare file name from the capture library's own folder,
    // the host program's folder or the system folder, in that order (never the
    // current folder, never PATH); null when not found.
    void* (*loadLibrary)(const char* name);
    void* (*findSymbol)(void* library, const char* name);
    void (*freeLibrary)(void* library);
    void (*sleepMs)(uint32_t ms);
    // Text in the system ANSI code page to UTF-16: writes at most `capacity`
    // units without a terminator and returns how many were written.
    size_t (*ansiToUtf16)(const char* text, size_t length, char16_t* out, size_t capacity);
};

// Waits and pauses in milliseconds. The defaults are the library's own; only
// tests change them (a capture test cannot wait 100 s for five time-outs).
struct CaptureTimings {
    uint32_t channelEventWaitMs = 20000;  // a capture's wait for the channel event
    uint32_t serialEventWaitMs = 10000;   // the serial number read's wait
    uint32_t closeEventWaitMs = 3000;     // a channel close's wait
    uint32_t idleEventWaitMs = 20000;     // capture against reconnect
    uint32_t discoveryPauseMs = 500;      // after an empty discovery try
    uint32_t reconnectFailPauseMs = 1000;
    uint32_t sensorBytePauseMs = 5;  // after each memory byte and register write
};

// The option files, read at each successful initialisation.
struct CaptureOptionFiles {
    const char* imageOptions = "c:\\DoImageUniform.txt";
    const char* exposure = "c:\\ExposeValue.txt";
};

// Installed once before the first export runs (the DLL does it on first use).
void SetCapturePlatform(const CapturePlatform* platform);
const CapturePlatform* GetCapturePlatform();

CaptureTimings& CaptureTiming();
CaptureOptionFiles& CaptureOptionFilePaths();

// Pause through the platform; no pause without one.
void CaptureSleep(uint32_t ms);
