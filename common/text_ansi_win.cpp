#include "text_ansi_win.h"

#include <climits>

std::wstring WideFromCodePage(const char* text, size_t length, UINT codePage) {
    if (text == nullptr || length == 0 || length > INT_MAX) return std::wstring();
    const int size = static_cast<int>(length);
    const int n = MultiByteToWideChar(codePage, 0, text, size, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(codePage, 0, text, size, &out[0], n) != n) return std::wstring();
    return out;
}

std::string NarrowToCodePage(const wchar_t* text, size_t length, UINT codePage) {
    if (text == nullptr || length == 0 || length > INT_MAX) return std::string();
    const int size = static_cast<int>(length);
    const int n = WideCharToMultiByte(codePage, 0, text, size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(codePage, 0, text, size, &out[0], n, nullptr, nullptr) != n) return std::string();
    return out;
}

bool AnsiToUtf16(const char* text, std::u16string* out) {
    // -1: the terminator is converted too.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return false;
    out->assign(static_cast<size_t>(n), u'\0');
    return MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(&(*out)[0]), n) == n;
}
