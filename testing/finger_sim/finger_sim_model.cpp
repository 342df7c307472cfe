/*
 * Supplies the model that both fingerprint simulators share: built-in defaults that sit behind
 * every settings lookup, integer and comma-list parsing of setting text, the sensor's synthetic
 * images, the feature bytes handed out, and a hex digest of the buffers received. Text is the
 * single lookup path and Int builds on it, so a key present in the settings map shadows its
 * default even when its value is empty.
 */
#include "finger_sim_model.h"

#include <cmath>
#include <cstdlib>

namespace finger_sim {

const char kSensorSettingsFile[] = "QVFPCap_sim.ini";
const char kSensorStateFile[] = "QVFPCap_sim_state.txt";
const char kAlgorithmSettingsFile[] = "ID_Fpr_sim.ini";
const char kAlgorithmStateFile[] = "ID_Fpr_sim_state.txt";

// Built once on the first call and returned by reference, so SimHost, which keeps only a
// reference, can use it for the life of the process.
const Settings& SensorDefaults() {
    static const Settings defaults = {
        {"init_result", "0"},    {"sensor_count", "1"},     {"open_result", "1"},  {"width", "256"},
        {"height", "360"},       {"size", "auto"},          {"param_fail", ""},    {"capture_failures", "0"},
        {"capture_result", "1"}, {"capture_delay_ms", "0"}, {"pattern", "ridges"},
    };
    return defaults;
}

const Settings& AlgorithmDefaults() {
    static const Settings defaults = {
        {"begin_result", "1"}, {"extract_result", "1"}, {"feature", ""},           {"match_result", "1"},
        {"score", "0.8765"},   {"match_delay_ms", "0"}, {"extract_delay_ms", "0"},
    };
    return defaults;
}

// A key present in s with an empty value returns "" rather than the default. Int then returns its
// fallback, so "width=" in the file gives 0, not 256.
std::string Text(const Settings& s, const Settings& defaults, const std::string& key) {
    auto it = s.find(key);
    if (it != s.end()) return it->second;
    it = defaults.find(key);
    return it != defaults.end() ? it->second : std::string();
}

long long Int(const Settings& s, const Settings& defaults, const std::string& key, long long fallback) {
    const std::string text = Text(s, defaults, key);
    if (text.empty()) return fallback;
    char* end = nullptr;
    // Base 0 also reads a leading 0 as octal, so "010" gives 8. Trailing text such as "12ms"
    // leaves end short of the terminator and yields fallback.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0' ? v : fallback;
}

bool Listed(const std::string& list, long long value) {
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(pos, end - pos);
        char* stop = nullptr;
        const long long v = std::strtoll(item.c_str(), &stop, 0);
        // Items that do not start with a number, such as the empty one in "1,,2", are skipped
        // rather than read as 0.
        if (stop != item.c_str() && v == value) return true;
        pos = end + 1;
    }
    return false;
}

uint8_t PatternPixel(const std::string& pattern, int width, int height, int row, int col) {
    if (pattern == "rowcol") return static_cast<uint8_t>((row * 7 + col * 3 + 1) & 0xFF);
    // Concentric ridges in an ellipse, white paper around it.
    const double dx = col - width / 2.0;
    const double dy = (row - height / 2.0) * 0.8;
    const double r = std::sqrt(dx * dx + dy * dy);
    // dy is scaled by 0.8, so the disc reaches further up and down than sideways. For 256 x 360
    // the edge radius is 0.45 * 256 = 115.2, and every pixel beyond it is white.
    const double edge = 0.45 * (width < height ? width : height);
    if (r > edge) return 255;
    // 128 ± 110 keeps ridge pixels between 18 and 238, never the 255 of the surrounding paper.
    return static_cast<uint8_t>(128 + 110 * std::cos(r / 1.6 + 0.3 * std::sin(col / 23.0)));
}

void FillImage(const std::string& pattern, int width, int height, uint8_t* out, size_t count) {
    if (width <= 0 || height <= 0) return;
    size_t i = 0;
    for (int row = 0; row < height && i < count; ++row) {
        for (int col = 0; col < width && i < count; ++col)
            out[i++] = PatternPixel(pattern, width, height, row, col);
    }
}

std::vector<uint8_t> FeatureBytes(const std::string& base64) {
    std::vector<uint8_t> feature(512);
    if (base64.empty()) {
        for (size_t i = 0; i < feature.size(); ++i) feature[i] = static_cast<uint8_t>((i * 11 + 5) & 0xFF);
        return feature;
    }
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t group = 0;
    int bits = 0;
    size_t o = 0;
    for (char c : base64) {
        const size_t v = alphabet.find(c);
        // Characters outside the alphabet, including '=' padding and line breaks, are skipped, so
        // padded or wrapped text decodes the same way.
        if (v == std::string::npos) continue;
        group = (group << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Each complete 8 bits emit one byte. For example, "TWFu" gives 77, 97, 110. Input
            // beyond 512 bytes is dropped, and bytes never written stay 0.
            if (o < feature.size()) feature[o++] = static_cast<uint8_t>(group >> bits);
        }
    }
    return feature;
}

std::string Digest(const uint8_t* data, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    char text[17];
    static const char hex[] = "0123456789abcdef";
    // Fills from the last digit backwards, so the most significant nibble comes first and leading
    // zeros are kept, giving 16 digits every time.
    for (int i = 15; i >= 0; --i) {
        text[i] = hex[h & 15];
        h >>= 4;
    }
    text[16] = '\0';
    return text;
}

}  // namespace finger_sim
