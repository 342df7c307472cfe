#pragma once
// The camera sensors' vendor extension unit: its property set and selectors.
// Platform-free, so the simulated camera answers the same protocol.
#include <cstdint>
#include <cstring>

#include "capture_state.h"

// {2BAE1144-687A-404A-B5CC-168AAF9BA6E2}
constexpr CaptureGuid kCameraExtensionSet = {
    0x2BAE1144, 0x687A, 0x404A, {0xB5, 0xCC, 0x16, 0x8A, 0xAF, 0x9B, 0xA6, 0xE2}};

inline bool SameCaptureGuid(const CaptureGuid& a, const CaptureGuid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// Property ids of the extension node's requests.
enum CameraSelector : uint32_t {
    kSelectorCameraActive = 1,     // set, 1 byte: 1 on, 0 off
    kSelectorCameraState = 4,      // get, 2 bytes: read at close
    kSelectorRegisterAddress = 7,  // set, 1 byte: parameter-memory address
    kSelectorRegisterRead = 8,     // get, 2 bytes: status (1 = valid), data
    kSelectorVideoMode = 9,        // get, 1 byte: 1 or 2
};
