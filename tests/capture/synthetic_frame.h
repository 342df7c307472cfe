#pragma once
// Deterministic test images of the capture core, shared by the tests and the
// benchmarks. Integer only (no platform library), so every target builds the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture_state.h"

using Bytes = std::vector<uint8_t>;

// Small deterministic generator (no platform library), same on every target.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }
};

inline Bytes RandomBytes(size_t n, uint32_t seed) {
    Lcg g{seed};
    Bytes b(n);
    for (auto& v : b) v = g.Byte();
    return b;
}

// A 640 x 480 frame that looks like a finger on an optical sensor: bright
// background, dark elliptic ridges in an oval, sensor noise. Integer only,
// so every target builds the same frame.
inline Bytes SyntheticFingerFrame(uint32_t seed, int centreX = 320, int centreY = 250) {
    Lcg g{seed};
    Bytes f(kFrameBytes);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const int dx = x - centreX, dy = y - centreY;
            const int noise = static_cast<int>(g.Next() % 17) - 8;
            int v;
            // Oval of 150 x 200 pixels radius.
            if (dx * dx * 16 + dy * dy * 9 < 150 * 150 * 16) {
                const int phase = ((dx * dx * 3 + dy * dy * 2 + dx * dy) >> 6) % 18;
                v = 50 + (phase < 9 ? phase : 18 - phase) * 17;  // ridges 50 .. 203
            } else {
                v = 215 - (dx * dx + dy * dy) / 4000;  // slight vignetting
            }
            v += noise;
            f[y * kFrameWidth + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    return f;
}
