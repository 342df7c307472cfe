// The port search's rules with a fake host: what is read of the cache file,
// which ports are probed in which order, and when the file is rewritten.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "port_search.h"

namespace brindle {
namespace {

using namespace std::string_literals;

// Each case's bytes go to CachedPort with their exact length, embedded zero bytes included, and
// only the first ten count: "000000000123" parses as "0000000001", giving 1, and the eleven-byte
// "-9999999999" parses as "-999999999"; "9999999999" is past INT_MAX and is clamped to it.
TEST(PortSearchRules, CachedPortIsReadAsAtoiWithinTenBytes) {
    const struct {
        std::string bytes;
        int port;
    } cases[] = {
        {"7\0\0\0\0\0\0\0\0\0"s, 7},
        {"12"s, 12},
        {""s, 0},
        {"  42x"s, 42},
        {"\t-3\0"s, -3},
        {"+5"s, 5},
        {"[ports]\ncom=3\n"s, 0},
        {"1234567890"s, 1234567890},
        {"9999999999"s, INT_MAX},
        // Digits past the 10th byte are not part of the number.
        {"000000000123"s, 1},
        {"-9999999999"s, -999999999},
    };
    for (const auto& c : cases) EXPECT_EQ(CachedPort(c.bytes.data(), c.bytes.size()), c.port) << c.bytes;
    // The first eleven bytes are "-9999999999", below INT_MIN, so the result is clamped to
    // INT_MIN.
    EXPECT_EQ(LeadingInt("-99999999999", 11), INT_MIN);
    // The literal is split so that "\0" followed by "34" is not read as the octal escape "\034";
    // parsing stops at the zero byte, so only 12 is returned.
    EXPECT_EQ(LeadingInt("12\0"
                         "34",
                         5),
              12);
}

// Whatever the first three characters are, the number is the leading digits after them: "XYZ9"
// gives 9, "COM7a" gives 7, and a non-ASCII character or nothing after the third character gives
// 0.
TEST(PortSearchRules, PortNumberStartsAtTheFourthCharacter) {
    const struct {
        std::wstring name;
        int port;
    } cases[] = {{L"COM3", 3},       {L"COM12", 12},         {L"COM", 0},
                 {L"", 0},           {L"COMx", 0},           {L"COM7a", 7},
                 {L"COM\u4e005", 0}, {L"COM123456", 123456}, {L"XYZ9", 9}};
    for (const auto& c : cases) EXPECT_EQ(PortNumberOfName(c.name), c.port);
}

// The accepted form is at most ten bytes of a number, or nothing, padded only with zero bytes; an
// eleventh byte, a space, other text or a digit after a zero byte (as in '1', 0, '2') makes the
// file someone else's.
TEST(PortSearchRules, OnlyTheCachesOwnFormMayBeRewritten) {
    const struct {
        std::string bytes;
        bool own;
    } cases[] = {
        {""s, true},
        {"7\0\0\0\0\0\0\0\0\0"s, true},
        {"12"s, true},
        {"1234567890"s, true},
        {"\0\0\0"s, true},
        {"-5\0\0\0\0\0\0\0\0"s, true},
        {"12\0\0\0\0\0\0\0\0\0"s, false},  // 11 bytes
        {"[settings]\nkey=value\n"s, false},
        {"12 "s, false},
        {"1\0002"s, false},
        {" 12"s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPortCacheForm(c.bytes), c.own) << c.bytes;
}

// The cache is always kPortCacheBytes bytes, the decimal digits followed by zero padding, so a
// ten-digit port leaves no room for a zero byte.
TEST(PortSearchRules, CacheBytesAreTheNumberThenZeros) {
    EXPECT_EQ(std::string(FormatPortCache(12).data(), kPortCacheBytes), "12\0\0\0\0\0\0\0\0"s);
    EXPECT_EQ(std::string(FormatPortCache(0).data(), kPortCacheBytes), "0\0\0\0\0\0\0\0\0\0"s);
    EXPECT_EQ(std::string(FormatPortCache(1234567890).data(), kPortCacheBytes), "1234567890"s);
}

// The host: one cache file (none, a file that may be read-only, or a folder
// of that name), the registry's port names and the ports that answer.
struct FakeHost {
    enum { kNone, kFile, kFolder } kind = kNone;
    std::string file;
    bool writable = true;
    std::vector<std::wstring> names;
    std::set<int> answering;

    // These record what the search did, for comparison with each case's expectations.
    std::vector<int> probes;
    int listings = 0;
    int writes = 0;

    // Each callback gets back its host from the context pointer, which Ops passes as the first
    // member.
    static FakeHost& Of(void* c) { return *static_cast<FakeHost*>(c); }
    PortSearchOps Ops() {
        return {this,
                [](void* c, std::string* bytes) {
                    FakeHost& h = Of(c);
                    // A read-only file reads as no cache here.
                    if (h.kind != kFile || !h.writable) return false;
                    *bytes = h.file.substr(0, kPortCacheBytes);
                    return true;
                },
                [](void* c, std::string* bytes) {
                    FakeHost& h = Of(c);
                    if (h.kind == kNone) return CacheFileState::kAbsent;
                    if (h.kind == kFolder) return CacheFileState::kUnreadable;
                    *bytes = h.file.substr(0, kPortCacheBytes + 1);
                    return CacheFileState::kPresent;
                },
                [](void* c, const PortCacheBytes& bytes) {
                    FakeHost& h = Of(c);
                    // Folders and read-only files are left untouched, so in those cases the file
                    // after the search is the one set up before it.
                    if (h.kind == kFolder || (h.kind == kFile && !h.writable)) return;
                    h.kind = kFile;
                    h.file.assign(bytes.data(), bytes.size());
                    ++h.writes;
                },
                [](void* c, std::vector<std::wstring>* names) {
                    FakeHost& h = Of(c);
                    ++h.listings;
                    *names = h.names;
                },
                [](void* c, int port) {
                    FakeHost& h = Of(c);
                    h.probes.push_back(port);
                    // A probe answers 1 only for a port in the answering set.
                    return h.answering.count(port) ? 1 : 0;
                }};
    }
};

// In "miss", the cached 7 is probed and stays silent, the registry is listed once, COM3 and then
// COM12 are probed, and 12 is returned and written back; in "hit", 7 answers and the registry is
// never listed; a read-only file or a folder skips the cached probe entirely; in "short name
// probes 0", "COM" yields port 0, which answers, so COM9 is never probed.
TEST(PortSearch, CacheHitMissNoAnswerAndFilesThatAreNotOurs) {
    const std::string seven = "7\0\0\0\0\0\0\0\0\0"s;
    const std::string twelve = "12\0\0\0\0\0\0\0\0"s;
    const std::string foreign = "[settings]\r\nlanguage=2\r\n"s;
    const struct {
        const char* what;
        decltype(FakeHost::kind) kind;
        std::string file;
        bool writable;
        std::vector<std::wstring> names;
        std::set<int> answering;
        int found;
        std::vector<int> probes;
        int listings;
        std::string fileAfter;  // "<none>" when no file is left
    } cases[] = {
        {"hit", FakeHost::kFile, seven, true, {L"COM3", L"COM12"}, {7, 12}, 7, {7}, 0, seven},
        {"miss", FakeHost::kFile, seven, true, {L"COM3", L"COM12"}, {12}, 12, {7, 3, 12}, 1, twelve},
        {"no answer", FakeHost::kFile, seven, true, {L"COM3", L"COM12"}, {}, 0, {7, 3, 12}, 1, seven},
        {"no ports", FakeHost::kFile, seven, true, {}, {3}, 0, {7}, 1, seven},
        {"no cache", FakeHost::kNone, "", true, {L"COM3", L"COM12"}, {12}, 12, {3, 12}, 1, twelve},
        {"empty cache probes 0",
         FakeHost::kFile,
         "",
         true,
         {L"COM4"},
         {4},
         4,
         {0, 4},
         1,
         "4\0\0\0\0\0\0\0\0\0"s},
        {"read-only cache counts as absent", FakeHost::kFile, seven, false, {L"COM7"}, {7}, 7, {7}, 1, seven},
        {"folder named config.ini", FakeHost::kFolder, "", true, {L"COM3"}, {3}, 3, {3}, 1, "<none>"},
        {"foreign file kept", FakeHost::kFile, foreign, true, {L"COM5"}, {5}, 5, {0, 5}, 1, foreign},
        {"longer file kept",
         FakeHost::kFile,
         twelve + "x",
         true,
         {L"COM3"},
         {3},
         3,
         {12, 3},
         1,
         twelve + "x"},
        {"short name probes 0",
         FakeHost::kNone,
         "",
         true,
         {L"COM", L"COM9"},
         {0},
         0,
         {0},
         1,
         "0\0\0\0\0\0\0\0\0\0"s},
    };
    for (const auto& c : cases) {
        // Failures are labelled with the case name.
        SCOPED_TRACE(c.what);
        FakeHost host;
        host.kind = c.kind;
        host.file = c.file;
        host.writable = c.writable;
        host.names = c.names;
        host.answering = c.answering;
        EXPECT_EQ(FindPort(host.Ops()), c.found);
        EXPECT_EQ(host.probes, c.probes);
        EXPECT_EQ(host.listings, c.listings);
        // The file's contents are compared only when a file remains.
        EXPECT_EQ(host.kind == FakeHost::kFile ? host.file : "<none>", c.fileAfter);
    }
}

}  // namespace
}  // namespace brindle
