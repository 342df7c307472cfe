#include "sim_host.h"

#include <windows.h>

namespace finger_sim {

namespace {

std::wstring ModuleFolder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModuleFolder), &self);
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(self, path.data(), DWORD(path.size()));
    std::wstring p(path.data(), n < path.size() ? n : 0);
    const size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool ReadWholeFile(const std::wstring& path, std::string* out) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    out->clear();
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) out->append(chunk, got);
    CloseHandle(h);
    return true;
}

}  // namespace

SimHost::SimHost(const char* settingsFile, const char* stateFile, const Settings& defaults)
    : settingsName_(settingsFile), stateName_(stateFile), defaults_(defaults) {}

void SimHost::Reload() {
    if (folder_.empty()) folder_ = ModuleFolder();
    const std::wstring path = folder_ + Wide(settingsName_);
    WIN32_FILE_ATTRIBUTE_DATA info;
    unsigned long long stamp = 0, size = 0;
    const bool exists = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info) != 0;
    if (exists) {
        stamp = (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                info.ftLastWriteTime.dwLowDateTime;
        size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    if (read_ && stamp == stamp_ && size == size_) return;
    std::string text;
    if (!exists || !ReadWholeFile(path, &text)) text.clear();
    settings_ = termb_sim::ParseSettings(text);
    stamp_ = stamp;
    size_ = size;
    read_ = true;
}

long long SimHost::Int(const char* key, long long fallback) const {
    return finger_sim::Int(settings_, defaults_, key, fallback);
}

std::string SimHost::Text(const char* key) const { return finger_sim::Text(settings_, defaults_, key); }

void SimHost::Count(const char* name) {
    for (auto& c : calls_) {
        if (c.first == name) {
            ++c.second;
            return;
        }
    }
    calls_.emplace_back(name, 1);
}

void SimHost::Note(const std::string& key, const std::string& value) { notes_[key] = value; }

void SimHost::WriteState() {
    std::string text;
    for (const auto& n : notes_) text += n.first + "=" + n.second + "\r\n";
    for (const auto& c : calls_) text += "calls." + c.first + "=" + std::to_string(c.second) + "\r\n";
    const std::wstring path = folder_ + Wide(stateName_);
    const std::wstring temp = path + L".tmp";
    HANDLE h =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    const bool ok = WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr) && put == text.size();
    CloseHandle(h);
    if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileW(temp.c_str());
}

SimCall::SimCall(SimHost& host, const char* name) : host_(host), hold_(host.lock) {
    host_.Reload();
    host_.Count(name);
}

SimCall::~SimCall() {
    if (write_) host_.WriteState();
}

}  // namespace finger_sim
