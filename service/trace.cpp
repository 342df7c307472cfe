/*
 * Each entry point looks up the installed platform at every call and hands the text to its trace
 * callback, doing nothing when either is absent.
 */
#include "trace.h"

#include <cstdarg>

#include "text_format.h"

void Trace(TraceOutlet outlet, const char* text) {
    const ServicePlatform* platform = GetServicePlatform();
    if (platform != nullptr && platform->trace != nullptr) platform->trace(outlet, text);
}

void TraceFormat(TraceOutlet outlet, const char* format, ...) {
    const ServicePlatform* platform = GetServicePlatform();
    if (platform == nullptr || platform->trace == nullptr) return;
    va_list args;
    va_start(args, format);
    // Formatting happens only once a callback is known, so dropped traces are never formatted.
    const std::string text = FormatTextV(format, args);
    va_end(args);
    platform->trace(outlet, text.c_str());
}
