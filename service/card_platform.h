// What the identity-card reader code needs from the operating system, as one
// table: the service fills it with Win32 (route_idcard_win.cpp), unit tests
// with fakes, so the binding, the route and the read worker stay platform-free.
#pragma once

#include <string>

#include "text_convert.h"

struct CardPlatform {
    // Loads the library at `path`, searching its dependencies in `folder`.
    void* (*loadLibrary)(const char* folder, const char* path);
    void* (*findSymbol)(void* library, const char* name);
    void (*freeLibrary)(void* library);
    AnsiDecoder ansiToUtf16;
    // Base64 of the BMP at `source` saved as JPEG at `target`; malloc'd text
    // the caller frees, or null.
    char* (*photoToJpegBase64)(const char* target, const char* source);
    void (*setCurrentFolder)(const char* folder);
    void (*debugOutput)(const char* text);
    // Console traces; dropped where the process has no console.
    void (*consoleOutput)(const char* text);
};

// Installed once before the reader starts; null until then.
void SetCardPlatform(const CardPlatform* platform);
const CardPlatform* GetCardPlatform();
