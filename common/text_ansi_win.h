// Text between 8-bit code pages (the system ANSI one, UTF-8) and UTF-16,
// through the system's conversion.
#pragma once

#include <windows.h>

#include <string>

// `length` bytes of `text` (no terminator needed); empty on failure.
std::wstring WideFromCodePage(const char* text, size_t length, UINT codePage);
std::string NarrowToCodePage(const wchar_t* text, size_t length, UINT codePage);

inline std::wstring WideFromCodePage(const std::string& text, UINT codePage) {
    return WideFromCodePage(text.data(), text.size(), codePage);
}
inline std::string NarrowToCodePage(const std::wstring& text, UINT codePage) {
    return NarrowToCodePage(text.data(), text.size(), codePage);
}

// Decoder for the ANSI code page (CP_ACP) in the AnsiDecoder shape of
// text_utf.h: the zero-terminated text, its terminator included.
bool AnsiToUtf16(const char* text, std::u16string* out);
