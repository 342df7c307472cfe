/*
 * Finds the serial port on which a reader answers and keeps it in a small cache file, reaching
 * files, the registry and the device only through the callbacks in PortSearchOps. FindPort first
 * probes the cached port and then walks the listed port names, turning each into a number and
 * probing it. The cache file is rewritten only when it is absent or still in the exact form that
 * FormatPortCache produces. Numbers are parsed by LeadingInt, which reads an integer the way atoi
 * does.
 */
#include "port_search.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace brindle {

namespace {

// Matches space and the control characters from tab through carriage return.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int LeadingInt(const char* text, std::size_t n) {
    std::size_t i = 0;
    while (i < n && text[i] != '\0' && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a magnitude that stops growing past the int range.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; i < n && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps the long long from overflowing on long runs of digits.
        if (value > limit) value = limit;
    }
    return static_cast<int>(negative ? -value : value);
}

int CachedPort(const char* bytes, std::size_t n) {
    // Reads at most the 10 bytes that the cache format holds.
    return LeadingInt(bytes, n < kPortCacheBytes ? n : kPortCacheBytes);
}

int PortNumberOfName(const std::wstring& name) {
    if (name.size() < 4) return 0;
    // Port names are ASCII; any other character ends the number like a letter.
    std::string tail;
    // The number starts after the first three characters: "COM12" gives the tail "12", which is
    // 12.
    for (std::size_t i = 3; i < name.size(); ++i)
        tail += name[i] > 0 && name[i] < 0x80 ? static_cast<char>(name[i]) : 'x';
    return LeadingInt(tail.c_str(), tail.size());
}

bool IsPortCacheForm(const std::string& bytes) {
    if (bytes.size() > kPortCacheBytes) return false;
    std::size_t i = 0;
    if (i < bytes.size() && bytes[i] == '-') ++i;
    while (i < bytes.size() && IsDigit(bytes[i])) ++i;
    while (i < bytes.size() && bytes[i] == '\0') ++i;
    return i == bytes.size();
}

PortCacheBytes FormatPortCache(int port) {
    char text[16] = {};
    // 16 bytes hold any int in "%d" form, and the zeroed buffer supplies the padding copied after
    // the digits.
    std::snprintf(text, sizeof text, "%d", port);
    PortCacheBytes bytes{};
    std::memcpy(bytes.data(), text, bytes.size());
    return bytes;
}

int FindPort(const PortSearchOps& ops) {
    std::string cached;
    if (ops.readCache(ops.context, &cached)) {
        const int port = CachedPort(cached.data(), cached.size());
        // One probe confirms the cache; when it fails, the full search below runs.
        if (ops.probe(ops.context, port)) return port;
    }

    std::vector<std::wstring> names;
    ops.listPorts(ops.context, &names);
    for (const std::wstring& name : names) {
        const int port = PortNumberOfName(name);
        // A name with no number gives port 0, which is probed like any other.
        if (!ops.probe(ops.context, port)) continue;
        // A config.ini of the host's own is never emptied for the cache.
        std::string present;
        const CacheFileState state = ops.inspectCache(ops.context, &present);
        // An unreadable file or a foreign one is left alone; the port found is returned either
        // way.
        if (state == CacheFileState::kAbsent ||
            (state == CacheFileState::kPresent && IsPortCacheForm(present)))
            ops.writeCache(ops.context, FormatPortCache(port));
        return port;
    }
    return 0;
}

}  // namespace brindle
