#include "card_features.h"

#include <cstring>

const char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Position of c in the alphabet, or -1.
int ValueOf(char c) {
    const char* at = c ? std::strchr(kBase64Alphabet, c) : nullptr;
    return at ? static_cast<int>(at - kBase64Alphabet) : -1;
}

}  // namespace

std::vector<uint8_t> DecodeBase64(const char* text, size_t count) {
    std::vector<uint8_t> out;
    if (!text) return out;
    out.reserve(count / 4 * 3 + 2);
    int group[4];
    int held = 0;
    for (size_t i = 0; i < count; ++i) {
        const int v = ValueOf(text[i]);
        if (v < 0) break;
        group[held++] = v;
        if (held == 4) {
            out.push_back(static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
            out.push_back(static_cast<uint8_t>(((group[1] & 15) << 4) | (group[2] >> 2)));
            out.push_back(static_cast<uint8_t>(((group[2] & 3) << 6) | group[3]));
            held = 0;
        }
    }
    // The bytes of a short last group depend on its characters alone.
    if (held >= 2) out.push_back(static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
    if (held == 3) out.push_back(static_cast<uint8_t>(((group[1] & 15) << 4) | (group[2] >> 2)));
    return out;
}

std::string EncodeBase64Template(const uint8_t* start) {
    std::string out;
    out.reserve(kFeatureChars);
    size_t i = 0;
    for (; i + 3 <= kFeatureBytes; i += 3) {
        const uint32_t n =
            static_cast<uint32_t>(start[i]) << 16 | static_cast<uint32_t>(start[i + 1]) << 8 | start[i + 2];
        out += kBase64Alphabet[n >> 18];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    // 512 = 170 * 3 + 2: the last two bytes give three characters and one "=".
    const uint32_t n = static_cast<uint32_t>(start[i]) << 16 | static_cast<uint32_t>(start[i + 1]) << 8;
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += '=';
    return out;
}

std::string FingerprintFeatureText(const char* sdkText, size_t size, int index) {
    if (!sdkText || (index != 0 && index != 1)) return std::string();
    const void* nul = std::memchr(sdkText, '\0', size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - sdkText) : size;
    if (length == 0) return std::string();
    const std::vector<uint8_t> data = DecodeBase64(sdkText, length);
    const size_t first = static_cast<size_t>(index) * kFeatureBytes;
    if (data.size() < first + kFeatureBytes) return std::string();
    return EncodeBase64Template(data.data() + first);
}
