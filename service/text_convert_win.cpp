/*
 * Both conversions go through AnsiToUtf8With and AnsiToUtf16; the allocating form sizes the text
 * first, then converts it.
 */
#include "text_convert_win.h"

#include <cstdlib>

int AnsiToUtf8(const char* text, char* out, size_t capacity) {
    return AnsiToUtf8With(AnsiToUtf16, text, out, capacity);
}

char* AnsiToUtf8Alloc(const char* text) {
    const int size = AnsiToUtf8(text, nullptr, 0);
    // One extra zeroed byte keeps the result terminated, so a size of 0 yields an empty text.
    char* result = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (result == nullptr) return nullptr;
    if (size > 0) AnsiToUtf8(text, result, static_cast<size_t>(size));
    return result;
}
