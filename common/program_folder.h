// Folders and files beside a program, from the program's own path.
#pragma once

#include <string>

// The folder part of `path` up to and including its last backslash or
// slash; empty when it has none.
std::string FolderOfPath(const std::string& path);
std::wstring FolderOfPath(const std::wstring& path);

// `folder` without its trailing separators, then a backslash and `file`.
std::string FileInFolder(const std::string& folder, const char* file);
