#pragma once
// Fixtures and synthetic images shared by the capture core tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture_state.h"
#include "pipeline.h"
#include "synthetic_frame.h"

// The UTF-16LE text at `p`, up to its terminating zero, as the library
// writes its texts into a caller's char buffer.
inline std::u16string Utf16At(const char* p) {
    std::u16string s;
    for (size_t i = 0;; i += 2) {
        const char16_t c =
            static_cast<char16_t>(static_cast<uint8_t>(p[i]) | static_cast<uint8_t>(p[i + 1]) << 8);
        if (!c) return s;
        s += c;
    }
}

// Restores the process-wide value the image steps read.
class CaptureGlobalsTest : public ::testing::Test {
  protected:
    void SetUp() override { savedOptions_ = ImageOptions.load(); }
    void TearDown() override { ImageOptions = savedOptions_; }

  private:
    int32_t savedOptions_ = 0;
};

// A zeroed record as a new channel has it, freed with its remap tables.
struct RecordDeleter {
    void operator()(ChannelRecord* r) const {
        FreeRemapTables(&r->remap);
        delete r;
    }
};
using RecordPtr = std::unique_ptr<ChannelRecord, RecordDeleter>;

inline RecordPtr NewRecord() {
    RecordPtr r(new ChannelRecord{});
    r->brightness = 128;
    r->contrast = 128;
    return r;
}

inline uint64_t Fnv1a(const uint8_t* data, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

inline SensorGeometry MakeGeometry(int cx, int cy, int cw, int ch, int ow, int oh,
                                   std::initializer_list<int> c) {
    SensorGeometry g{cx, cy, cw, ch, ow, oh, {}};
    int i = 0;
    for (int v : c) g.c[i++] = v;
    return g;
}

// The keystone used across the tests: top edge narrower than the bottom.
inline SensorGeometry KeystoneGeometry() {
    // top edge at source row 12 from column 40 to 520; bottom at row 430 from 0 to 560
    return MakeGeometry(40, 20, 560, 440, 300, 400, {0, 430, 560, 7, 40, 12, 520, 9});
}
