// Text between scripts (UTF-16 COM strings) and the reader SDK (the system
// ANSI code page).
#ifndef KESTROVA_CONTROL_BRINDLE_TEXT_H
#define KESTROVA_CONTROL_BRINDLE_TEXT_H

#include <windows.h>
#include <oleauto.h>

#include <string>

// A null or empty COM string gives the empty text.
std::string AnsiFromBstr(BSTR text);
std::string AnsiFromWide(const std::wstring& text);
std::wstring WideFromAnsi(const char* text);
// A new COM string for the caller; throws std::bad_alloc when none can be had.
BSTR NewBstr(const std::wstring& text);

#endif
