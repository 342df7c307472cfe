#include "text_utf.h"

#include <cstring>

namespace {

void PutUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            const char32_t full = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                  (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            PutUtf8(full, &out);
            ++i;
        } else if (IsHigh(c) || IsLow(c)) {
            PutUtf8(0xFFFD, &out);
        } else {
            PutUtf8(c, &out);
        }
    }
    return out;
}

int AnsiToUtf8With(AnsiDecoder decode, const char* text, char* out, size_t capacity) {
    if (text == nullptr) return 0;
    std::u16string wide;  // released on every way out
    if (!decode(text, &wide)) return 0;
    // The decoded text carries the terminator, so the UTF-8 form does too.
    const std::string utf8 = Utf16ToUtf8(wide);
    if (utf8.empty() || utf8.back() != '\0') return 0;
    if (out == nullptr) return static_cast<int>(utf8.size());
    if (capacity < utf8.size()) return 0;
    std::memcpy(out, utf8.data(), utf8.size());
    return static_cast<int>(utf8.size());
}

std::string AnsiToUtf8String(AnsiDecoder decode, const char* text) {
    if (text == nullptr) return std::string();
    std::u16string wide;
    if (!decode(text, &wide)) return std::string();
    std::string utf8 = Utf16ToUtf8(wide);
    if (!utf8.empty() && utf8.back() == '\0') utf8.pop_back();
    return utf8;
}
