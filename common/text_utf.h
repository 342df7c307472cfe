// Text in the system ANSI code page turned into UTF-8. The sizing rules and
// the UTF-16 to UTF-8 step are platform-free; the ANSI decoding is the
// system's (text_ansi_win.h) or a test's.
#pragma once

#include <cstddef>
#include <string>

// Decodes a zero-terminated ANSI text, its terminator included, to UTF-16.
using AnsiDecoder = bool (*)(const char* text, std::u16string* out);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD, as the system
// conversion without flags does.
std::string Utf16ToUtf8(const std::u16string& text);

// 0 when the text is absent or cannot be decoded; with no output buffer the
// UTF-8 size with its terminator; 0 when `capacity` is below that size
// (nothing written); else the bytes written, terminator included.
int AnsiToUtf8With(AnsiDecoder decode, const char* text, char* out, size_t capacity);

// The UTF-8 form as a string; empty when absent or not decodable.
std::string AnsiToUtf8String(AnsiDecoder decode, const char* text);
