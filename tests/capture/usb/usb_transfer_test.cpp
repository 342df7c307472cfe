#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "usb_transfer.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutWord(Bytes& b, size_t at, uint32_t word) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(word >> (8 * i));
}

// A transfer buffer of the full size whose bytes are all 0x11, with a header
// and a trailer where asked (-1: none).
Bytes Transfer(long header, long trailer) {
    Bytes b(kFramedTransferBytes, 0x11);
    if (header >= 0) PutWord(b, header, kFrameHeaderWord);
    if (trailer >= 0) PutWord(b, trailer, kFrameTrailerWord);
    return b;
}

TEST(FramedTransfer, FrameSearchCases) {
    struct Case {
        const char* what;
        long header, trailer;
        size_t received;
        int32_t frameStart;  // -1: no frame
    };
    const Case cases[] = {
        {"header at 0, trailer at 307204", 0, 307204, 307208, 4},
        {"no header, trailer at 307200", -1, 307200, 307204, 0},
        {"header at 1016, the last place for a whole frame", 1016, 308220, 308224, 1020},
        {"header at 1023 leaves no room for the trailer", 1023, -1, 308224, -1},
        {"header at 1024 is not searched for", 1024, 308220, 308224, -1},
        {"trailer 4 bytes short of the frame", 0, 307200, 307204, -1},
        {"trailer 4 bytes past the frame", 0, 307208, 307212, -1},
        {"no trailer in a full transfer", 0, -1, 308224, -1},
        {"nothing received", 0, 307204, 0, -1},
        {"three bytes received", -1, -1, 3, -1},
        {"exactly one frame without header is the frame", -1, -1, 307200, 0},
        {"one frame's size that starts with a header is cut short", 0, -1, 307200, -1},
        // The trailer and header below were never received: stale bytes of
        // the buffer must not make a frame.
        {"trailer behind the received bytes", 0, 307204, 307000, -1},
        {"header behind the received bytes", 8, 8 + 4 + 307200, 4, -1},
    };
    for (const Case& c : cases) {
        const Bytes b = Transfer(c.header, c.trailer);
        EXPECT_EQ(FindFramedFrame(b.data(), c.received), c.frameStart) << c.what;
    }
}

TEST(FramedTransfer, FirstTrailerFromTheEndDecides) {
    // A valid trailer at 307204 and a later stray one: the later one is found
    // first and, being in the wrong place, means no frame.
    Bytes b = Transfer(0, 307204);
    PutWord(b, 308000, kFrameTrailerWord);
    EXPECT_EQ(FindFramedFrame(b.data(), b.size()), -1);
    // A stray trailer inside the frame does not matter when the right one comes first.
    Bytes c = Transfer(0, 307204);
    PutWord(c, 5000, kFrameTrailerWord);
    EXPECT_EQ(FindFramedFrame(c.data(), 307208), 4);
}

Bytes Block(const uint16_t words[15]) {
    Bytes b(kParameterBlockBytes);
    for (int i = 0; i < 15; ++i) {
        b[2 * i] = static_cast<uint8_t>(words[i]);
        b[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return b;
}

TEST(ParameterBlock, CheckWordCases) {
    uint16_t words[15] = {40, 20, 560, 440, 0, 430, 560, 7, 40, 12, 520, 9, 300 | 0x1000, 400, 0};
    uint32_t sum = 1;
    for (int i = 0; i < 14; ++i) sum += words[i];
    struct Case {
        const char* what;
        uint16_t check;
        bool valid;
    };
    const Case cases[] = {
        {"matching", static_cast<uint16_t>(sum & 0x7FFF), true},
        {"off by one", static_cast<uint16_t>((sum & 0x7FFF) + 1), false},
        {"matching but bit 15 set", static_cast<uint16_t>((sum & 0x7FFF) | 0x8000), false},
    };
    for (const Case& c : cases) {
        words[14] = c.check;
        EXPECT_EQ(ParameterBlockValid(Block(words).data()), c.valid) << c.what;
    }
    // The sum wraps past 16 bits before the mask.
    uint16_t big[15] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    big[14] = static_cast<uint16_t>((1u + 4u * 0xFFFF) & 0x7FFF);
    EXPECT_TRUE(ParameterBlockValid(Block(big).data()));
}

TEST(ParameterBlock, WordsBecomeTheGeometry) {
    const uint16_t words[15] = {1, 2, 3, 4, 0xFFFF, 0x8000, 7, 8, 9, 10, 11, 0x7FFF, 0x1ABC, 0xF123, 0};
    const ParsedGeometry p = ParseParameterBlock(Block(words).data());
    EXPECT_EQ(p.geometry.cropX, 1);
    EXPECT_EQ(p.geometry.cropHeight, 4);
    EXPECT_EQ(p.geometry.c[0], -1) << "coefficients are signed";
    EXPECT_EQ(p.geometry.c[1], -32768);
    EXPECT_EQ(p.geometry.c[7], 32767);
    EXPECT_EQ(p.geometry.outputWidth, 0xABC);
    EXPECT_EQ(p.geometry.outputHeight, 0x123);
    EXPECT_TRUE(p.toneInvert) << "bit 12 of word 12";
}

TEST(DeviceKey, LocationTimesTenThousandWithoutOverflow) {
    struct Case {
        uint32_t location;
        uint8_t devnum;
        int32_t key;
    };
    const Case cases[] = {
        {1, 2, 10002},
        {0, 0, 0},
        {214747, 255, 2147470255},
        {214748, 3, 3},  // taken modulo 214748
        {0xFFFFFFFFu, 9, static_cast<int32_t>((0xFFFFFFFFu % 214748u) * 10000u + 9)},
    };
    for (const Case& c : cases) {
        const int32_t key = MakeDeviceKey(c.location, c.devnum);
        EXPECT_EQ(key, c.key) << "location " << c.location;
        EXPECT_GE(key, 0);
    }
}

}  // namespace
