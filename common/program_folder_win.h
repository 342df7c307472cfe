// The folder of a loaded module (program or DLL), ending with a backslash.
#pragma once

#include <windows.h>

#include <string>

// Null `module`: the program file itself. Empty when the path is unknown.
std::string ModuleFolderAnsi(HMODULE module);
std::wstring ModuleFolderWide(HMODULE module);

// The module that holds `address` (a function or variable of the caller's).
HMODULE ModuleOfAddress(const void* address);
