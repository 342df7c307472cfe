#pragma once
// Which video-input devices are the library's camera sensors: the vendor and
// product id read from the device path in a moniker's display name.
#include <cstdint>

constexpr uint16_t kCameraVendorId = 0x1B55;

struct CameraIds {
    uint16_t vendorId;
    uint16_t productId;
};

// True when the display name, upper-cased, holds "VID_vvvv&PID_pppp" as the
// first 17 characters between its first and second "#" and vvvv is the
// vendor id; the product id is read from pppp up to its first character
// that is not a hexadecimal digit. A shorter text between the two "#" is
// not read. `name` is the name as narrow text (characters outside ASCII
// cannot take part in the match).
bool ParseCameraDisplayName(const char* name, uint16_t vendorId, CameraIds* ids);

// Discovery lists a camera only while fewer than kMaxDevices are listed.
bool AcceptCamera(const char* name, int listed, CameraIds* ids);
