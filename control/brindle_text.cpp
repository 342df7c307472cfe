#include "brindle_text.h"

#include <cstring>
#include <new>

#include "text_ansi_win.h"

std::string AnsiFromBstr(BSTR text) { return NarrowToCodePage(text, text ? SysStringLen(text) : 0, CP_ACP); }

std::string AnsiFromWide(const std::wstring& text) { return NarrowToCodePage(text, CP_ACP); }

std::wstring WideFromAnsi(const char* text) {
    return WideFromCodePage(text, text ? std::strlen(text) : 0, CP_ACP);
}

BSTR NewBstr(const std::wstring& text) {
    BSTR out = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    if (!out) throw std::bad_alloc();
    return out;
}
