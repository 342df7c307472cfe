#include "brindle_ports.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port_search.h"
#include "sdk_lock.h"
#include "termb.h"
#include "text_ansi_win.h"

namespace {

constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// A port name of at most 9 characters and its NUL.
constexpr DWORD kPortNameBytes = 10;
// Relative: the host's current folder, shared by every control of the process.
constexpr char kPortCacheFile[] = "config.ini";
// The probe's version text is not used; the SDK only needs room for it.
constexpr int kProbeTextBytes = 13;

struct RegKey {
    HKEY key = nullptr;
    ~RegKey() {
        if (key) RegCloseKey(key);
    }
};

struct File {
    FILE* f;
    explicit File(FILE* opened) : f(opened) {}
    ~File() {
        if (f) std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// Binary modes: the cache's bytes go in and out unchanged.
bool ReadCache(void*, std::string* bytes) {
    File file(std::fopen(kPortCacheFile, "r+b"));
    if (!file.f) return false;
    char buffer[brindle::kPortCacheBytes] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer, file.f);
    bytes->assign(buffer, got);
    return true;
}

brindle::CacheFileState InspectCache(void*, std::string* firstBytes) {
    File file(std::fopen(kPortCacheFile, "rb"));
    if (!file.f)
        return errno == ENOENT ? brindle::CacheFileState::kAbsent : brindle::CacheFileState::kUnreadable;
    // One byte more than a cache has tells a longer file apart.
    char buffer[brindle::kPortCacheBytes + 1] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer, file.f);
    if (std::ferror(file.f)) return brindle::CacheFileState::kUnreadable;
    firstBytes->assign(buffer, got);
    return brindle::CacheFileState::kPresent;
}

void WriteCache(void*, const brindle::PortCacheBytes& bytes) {
    File file(std::fopen(kPortCacheFile, "w+b"));
    if (file.f) std::fwrite(bytes.data(), 1, bytes.size(), file.f);
}

void ListPorts(void*, std::vector<std::wstring>* names) { ListSerialPorts(names); }

int Probe(void*, int port) {
    char version[kProbeTextBytes] = {};
    SdkLock lock;
    return ::IC_GetDevVersion(port, version, kProbeTextBytes);
}

}  // namespace

void ListSerialPorts(std::vector<std::wstring>* list) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_QUERY_VALUE, &key.key) != ERROR_SUCCESS)
        return;
    DWORD values = 0, longestName = 0;
    if (RegQueryInfoKeyW(key.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    std::vector<char> name(static_cast<size_t>(longestName) + 1);
    for (DWORD i = 0; i < values; ++i) {
        DWORD nameLength = longestName + 1;
        if (RegEnumValueA(key.key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return;
        char data[kPortNameBytes] = {};
        DWORD size = kPortNameBytes;
        if (RegQueryValueExA(key.key, name.data(), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS)
            return;
        // Value data need not end with a NUL: ten bytes without one are a name
        // too long for the buffer, and end the list as a longer one does.
        const size_t length = strnlen(data, kPortNameBytes);
        if (length == kPortNameBytes) return;
        list->push_back(WideFromCodePage(data, length, CP_ACP));
    }
}

long FindIcPort() {
    const brindle::PortSearchOps ops = {nullptr, &ReadCache, &InspectCache, &WriteCache, &ListPorts, &Probe};
    return brindle::FindPort(ops);
}
