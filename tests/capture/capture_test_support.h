#pragma once
// Fixtures and synthetic images shared by the capture core tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture_state.h"
#include "pipeline.h"

using Bytes = std::vector<uint8_t>;

// Restores the process-wide values the image steps read.
class CaptureGlobalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedOptions_ = ImageOptions.load();
        savedInvert_ = ToneInvertFlag.load();
    }
    void TearDown() override
    {
        ImageOptions = savedOptions_;
        ToneInvertFlag = savedInvert_;
    }

private:
    int32_t savedOptions_ = 0;
    bool savedInvert_ = false;
};

// A zeroed record as a new channel has it, freed with its remap tables.
struct RecordDeleter {
    void operator()(ChannelRecord* r) const
    {
        FreeRemapTables(&r->remap);
        delete r;
    }
};
using RecordPtr = std::unique_ptr<ChannelRecord, RecordDeleter>;

inline RecordPtr NewRecord()
{
    RecordPtr r(new ChannelRecord{});
    r->brightness = 128;
    r->contrast = 128;
    return r;
}

// Small deterministic generator (no platform library), same on every target.
struct Lcg {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }
};

inline Bytes RandomBytes(size_t n, uint32_t seed)
{
    Lcg g{seed};
    Bytes b(n);
    for (auto& v : b)
        v = g.Byte();
    return b;
}

// A 640 x 480 frame that looks like a finger on an optical sensor: bright
// background, dark elliptic ridges in an oval, sensor noise. Integer only,
// so every target builds the same frame.
inline Bytes SyntheticFingerFrame(uint32_t seed, int centreX = 320, int centreY = 250)
{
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
                v = 50 + (phase < 9 ? phase : 18 - phase) * 17; // ridges 50 .. 203
            } else {
                v = 215 - (dx * dx + dy * dy) / 4000; // slight vignetting
            }
            v += noise;
            f[y * kFrameWidth + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    return f;
}

inline uint64_t Fnv1a(const uint8_t* data, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

inline SensorGeometry MakeGeometry(int cx, int cy, int cw, int ch, int ow, int oh, std::initializer_list<int> c)
{
    SensorGeometry g{cx, cy, cw, ch, ow, oh, {}};
    int i = 0;
    for (int v : c)
        g.c[i++] = v;
    return g;
}

// The keystone used across the tests: top edge narrower than the bottom.
inline SensorGeometry KeystoneGeometry()
{
    // top edge at source row 12 from column 40 to 520; bottom at row 430 from 0 to 560
    return MakeGeometry(40, 20, 560, 440, 300, 400, {0, 430, 560, 7, 40, 12, 520, 9});
}
