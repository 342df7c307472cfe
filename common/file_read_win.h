// Whole-file reads of the simulators' settings files.
#pragma once

#include <string>

// The whole file, shared with writers and deleters so a test can replace the
// file while a simulator runs; false when it cannot be opened.
bool ReadWholeFile(const std::wstring& path, std::string* out);
