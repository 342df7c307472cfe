// The system side of the text conversion: ANSI code page through Win32.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "text_convert.h"

bool AnsiToUtf16(const char* text, std::u16string* out) {
    // -1: the terminator is converted too.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return false;
    out->assign(static_cast<size_t>(n), u'\0');
    return MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(&(*out)[0]), n) == n;
}

int AnsiToUtf8(const char* text, char* out, size_t capacity) {
    return AnsiToUtf8With(AnsiToUtf16, text, out, capacity);
}

char* AnsiToUtf8Alloc(const char* text) {
    const int size = AnsiToUtf8(text, nullptr, 0);
    char* result = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (result == nullptr) return nullptr;
    if (size > 0) AnsiToUtf8(text, result, static_cast<size_t>(size));
    return result;
}
