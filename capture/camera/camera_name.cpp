#include "camera_name.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "capture_state.h"

namespace {

constexpr size_t kIdTextLength = 17;  // VID_vvvv&PID_pppp

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hexadecimal number at text[from, to), ending at the first non-digit.
uint16_t ReadHex(const std::string& text, size_t from, size_t to) {
    uint32_t value = 0;
    for (size_t i = from; i < to; ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) break;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

bool ParseCameraDisplayName(const char* name, uint16_t vendorId, CameraIds* ids) {
    if (!name) return false;
    std::string text(name);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const size_t first = text.find('#');
    if (first == std::string::npos) return false;
    const size_t second = text.find('#', first + 1);
    if (second == std::string::npos) return false;
    std::string ids_text = text.substr(first + 1, second - first - 1);
    if (ids_text.size() > kIdTextLength) ids_text.resize(kIdTextLength);

    char search[16];
    std::snprintf(search, sizeof search, "VID_%.4X", static_cast<unsigned>(vendorId));
    if (ids_text.find(search) == std::string::npos) return false;
    // The ids are read at fixed places: only the full form has them.
    if (ids_text.size() < kIdTextLength || ids_text.compare(8, 5, "&PID_") != 0) return false;
    ids->vendorId = ReadHex(ids_text, 4, 8);
    ids->productId = ReadHex(ids_text, 13, 17);
    return true;
}

bool AcceptCamera(const char* name, int listed, CameraIds* ids) {
    if (listed >= kMaxDevices) return false;
    return ParseCameraDisplayName(name, kCameraVendorId, ids);
}
