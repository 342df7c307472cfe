// The service's ANSI to UTF-8 conversions through the system code page
// (CP_ACP), on the shared helpers of text_utf.h and text_ansi_win.h.
#pragma once

#include <cstddef>

#include "text_ansi_win.h"
#include "text_utf.h"

// The UTF-8 size with its terminator when `out` is null, else the bytes
// written (0 when the text is absent, undecodable or does not fit).
int AnsiToUtf8(const char* text, char* out, size_t capacity);
// Newly allocated (malloc) UTF-8 text, empty on failure; the caller frees it.
char* AnsiToUtf8Alloc(const char* text);
