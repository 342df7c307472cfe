/*
 * SimHost keeps one simulated DLL's settings, per-entry-point call counts and free-form notes, and
 * writes them out as the state file beside the DLL. SimCall is the scoped guard for counted calls:
 * it takes the host's lock, reloads the settings, counts the call, and writes the state as it goes
 * out of scope. WriteState builds its path from the folder that Reload fills in, so a Reload has
 * to come first.
 */
#include "sim_host.h"

#include <windows.h>

#include "file_read_win.h"
#include "program_folder_win.h"

namespace finger_sim {

namespace {

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

SimHost::SimHost(const char* settingsFile, const char* stateFile, const Settings& defaults)
    : settingsName_(settingsFile), stateName_(stateFile), defaults_(defaults) {}

void SimHost::Reload() {
    // The folder of the module that contains this code, looked up once and kept for every later
    // call.
    if (folder_.empty()) folder_ = ModuleFolderWide(ModuleOfAddress(reinterpret_cast<const void*>(&Wide)));
    const std::wstring path = folder_ + Wide(settingsName_);
    WIN32_FILE_ATTRIBUTE_DATA info;
    unsigned long long stamp = 0, size = 0;
    const bool exists = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info) != 0;
    if (exists) {
        stamp = (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                info.ftLastWriteTime.dwLowDateTime;
        size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    // An unchanged write time and size skip the parse. A file that stays missing keeps stamp and
    // size at 0, so it too is parsed only once.
    if (read_ && stamp == stamp_ && size == size_) return;
    std::string text;
    // A missing or unreadable file leaves no settings, so every key falls back to the defaults.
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

// The linear search keeps calls_ in first-call order for the state file.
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
    // Notes come out sorted by key, as std::map orders them, followed by the counts, with CRLF
    // line ends.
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
    // On any failure the temporary file is deleted and the previous state file stays as it was.
    if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileW(temp.c_str());
}

// hold_ is declared after host_, so the lock is taken before Reload and Count run. It is released
// only after the destructor's WriteState.
SimCall::SimCall(SimHost& host, const char* name) : host_(host), hold_(host.lock) {
    host_.Reload();
    host_.Count(name);
}

SimCall::~SimCall() {
    if (write_) host_.WriteState();
}

}  // namespace finger_sim
