#include "program_folder_win.h"

#include <vector>

#include "program_folder.h"

namespace {

// Grows the buffer until the whole path fits (paths beyond MAX_PATH exist).
template <typename Char, typename Getter>
std::basic_string<Char> ModulePath(HMODULE module, Getter get) {
    std::vector<Char> path(MAX_PATH);
    for (;;) {
        const DWORD n = get(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::basic_string<Char>();
        if (n < path.size()) return std::basic_string<Char>(path.data(), n);
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::string ModuleFolderAnsi(HMODULE module) {
    return FolderOfPath(ModulePath<char>(module, GetModuleFileNameA));
}

std::wstring ModuleFolderWide(HMODULE module) {
    return FolderOfPath(ModulePath<wchar_t>(module, GetModuleFileNameW));
}

HMODULE ModuleOfAddress(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}
