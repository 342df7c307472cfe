#include "program_folder.h"

namespace {

template <typename Text>
Text FolderOf(const Text& path, const typename Text::value_type* separators) {
    const size_t slash = path.find_last_of(separators);
    return slash == Text::npos ? Text() : path.substr(0, slash + 1);
}

}  // namespace

std::string FolderOfPath(const std::string& path) { return FolderOf(path, "\\/"); }
std::wstring FolderOfPath(const std::wstring& path) { return FolderOf(path, L"\\/"); }

std::string FileInFolder(const std::string& folder, const char* file) {
    std::string out = folder;
    while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
    return out + "\\" + file;
}
