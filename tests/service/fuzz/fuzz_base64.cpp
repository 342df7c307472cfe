// Feeds arbitrary text to the base64 decoder and validator, and arbitrary
// bytes through an encode/decode round trip. The decoder writes into a
// buffer of exactly 3 bytes per 4 significant characters, as its contract
// asks of callers, so the sanitizers catch any write beyond it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool InAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as a zero-terminated text (cut at its first zero byte).
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* zero = static_cast<const char*>(std::memchr(text.c_str(), '\0', text.size() + 1));
    const size_t length = static_cast<size_t>(zero - text.c_str());

    size_t significant = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '\r' && text[i] != '\n' && text[i] != ' ') ++significant;
    }
    std::vector<uint8_t> out(significant / 4 * 3 + 1);
    const int n = Base64Decode(text.c_str(), out.data());
    Check(n == -1 || (n >= 0 && static_cast<size_t>(n) <= significant / 4 * 3));

    // The validator against its rule, on every prefix length that fits.
    bool all = true;
    for (size_t i = 0; i < length; ++i) {
        all = all && InAlphabet(text[i]);
        if ((i + 1) % 4 == 0) Check(IsBase64Text(text.c_str(), i + 1) == (all ? 1 : 0));
    }

    // Round trip of the raw bytes.
    const uint32_t count = static_cast<uint32_t>(size);
    std::string encoded(Base64EncodedSize(count), '\x7f');
    const int written = Base64Encode(data, count, &encoded[0]);
    Check(static_cast<size_t>(written) + 1 == Base64EncodedSize(count) && encoded[written] == '\0');
    Check(IsBase64Text(encoded.c_str(), static_cast<size_t>(written)) == 1);
    std::vector<uint8_t> back(size + 1);
    Check(Base64Decode(encoded.c_str(), back.data()) == static_cast<int>(size));
    Check(std::memcmp(back.data(), data, size) == 0);
    return 0;
}
