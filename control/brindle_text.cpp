#include "brindle_text.h"

#include <cstring>
#include <new>

namespace {

std::string Narrow(const wchar_t* text, int length) {
    if (!text || length <= 0) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

std::string AnsiFromBstr(BSTR text) { return Narrow(text, text ? static_cast<int>(SysStringLen(text)) : 0); }

std::string AnsiFromWide(const std::wstring& text) {
    return Narrow(text.c_str(), static_cast<int>(text.size()));
}

std::wstring WideFromAnsi(const char* text) {
    int length = text ? static_cast<int>(std::strlen(text)) : 0;
    if (length == 0) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, length, &out[0], n);
    return out;
}

BSTR NewBstr(const std::wstring& text) {
    BSTR out = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    if (!out) throw std::bad_alloc();
    return out;
}
