// The IC-card port search: which serial port an IC-card reader answers on,
// remembered in the port cache "config.ini". The rules live here, free of
// Windows; the control hands in the file, registry and SDK through PortSearchOps.
#ifndef KESTROVA_CONTROL_PORT_SEARCH_H
#define KESTROVA_CONTROL_PORT_SEARCH_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace brindle {

// The cache file holds exactly this many bytes: "%d" of the port, then zero bytes.
constexpr std::size_t kPortCacheBytes = 10;
using PortCacheBytes = std::array<char, kPortCacheBytes>;

// The number at the start of text as atoi reads it (white space, a sign,
// digits), never looking past n bytes or a NUL; out-of-range values stop at
// INT_MAX or INT_MIN as the C runtime's atoi does.
int LeadingInt(const char* text, std::size_t n);

// The cached port of a cache file's first bytes (at most kPortCacheBytes are read).
int CachedPort(const char* bytes, std::size_t n);

// Port number of a port name: the number that begins at its fourth character
// (COM3 gives 3, COM12 gives 12); shorter names give 0.
int PortNumberOfName(const std::wstring& name);

// Whether a file is in the form the cache itself writes: at most 10 bytes,
// optional digits (a "%d" of a negative port also has its sign), then zero bytes.
bool IsPortCacheForm(const std::string& bytes);

// The 10 bytes a cache write puts in the file.
PortCacheBytes FormatPortCache(int port);

// What a look at the cache file finds before a rewrite.
enum class CacheFileState {
    kAbsent,      // no such file
    kPresent,     // read; its first bytes (at most 11) are given
    kUnreadable,  // there, but could not be read (a folder, access denied)
};

// The host's side of the search. Every member is required.
struct PortSearchOps {
    void* context;
    // The cache opened for reading and writing: false when it did not open
    // (missing or read-only); else its first bytes, at most kPortCacheBytes.
    bool (*readCache)(void* context, std::string* bytes);
    // The cache file as it is now, for the decision whether to rewrite it.
    CacheFileState (*inspectCache)(void* context, std::string* firstBytes);
    // Creates or empties the cache and writes the 10 bytes; a cache that
    // cannot be written only loses the caching.
    void (*writeCache)(void* context, const PortCacheBytes& bytes);
    // The serial-port names, in registry order.
    void (*listPorts)(void* context, std::vector<std::wstring>* names);
    // Non-zero when a device answers on the port.
    int (*probe)(void* context, int port);
};

// The cached port when it still answers (one probe, no registry read);
// otherwise the first listed port that answers, cached unless the file there
// belongs to someone else; 0 when none answers.
int FindPort(const PortSearchOps& ops);

}  // namespace brindle

#endif
