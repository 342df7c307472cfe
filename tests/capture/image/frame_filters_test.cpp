#include "capture_test_support.h"
#include "reference.h"

namespace {

TEST(Smooth2x2, ConstantFrameThroughIdentityIsUnchanged) {
    for (int value : {0, 1, 128, 255}) {
        Bytes frame(kFrameBytes, static_cast<uint8_t>(value));
        uint8_t identity[256];
        for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
        Smooth2x2(frame.data(), identity);
        EXPECT_EQ(frame, Bytes(kFrameBytes, static_cast<uint8_t>(value)));
    }
}

TEST(Smooth2x2, TableReplacesAllButLastRowAndColumn) {
    Bytes frame(kFrameBytes, 90);
    uint8_t table[256] = {};
    table[90] = 7;
    Smooth2x2(frame.data(), table);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const bool edge = y == kFrameHeight - 1 || x == kFrameWidth - 1;
            ASSERT_EQ(frame[y * kFrameWidth + x], edge ? 90 : 7) << x << "," << y;
        }
    }
}

TEST(Smooth2x2, EqualsMeanOfUnchangedFrame) {
    const Bytes input = RandomBytes(kFrameBytes, 11);
    const auto table = ref::ToneTable(90, 140, false);
    for (const uint8_t* t : {static_cast<const uint8_t*>(nullptr), table.data()}) {
        Bytes got = input, want = input;
        Smooth2x2(got.data(), t);
        ref::Smooth2x2(want.data(), t);
        EXPECT_EQ(got, want);
    }
}

struct FlatCase {
    int bright, dark, pixel, expected;
};

TEST(FlatFieldCorrect, KnownValues) {
    const FlatCase cases[] = {
        {200, 20, 20, 5},                                              // at the dark level
        {200, 20, 200, 250},                                           // at the bright level
        {20, 20, 100, 0},                                              // bright not above dark
        {10, 20, 100, 0},    {265 - 20, 0, 0, 5}, {245, 0, 255, 250},  // above bright still tops out at 250
        {255, 10, 9, 4},     // one below dark with bright - dark = 245
        {30, 20, 0, 0},      // far below dark clamps to 0
        {120, 20, 70, 127},  // 50 * 245 / 100 + 5 = 127.5
    };
    for (const auto& c : cases) {
        Bytes bright(kFrameBytes, static_cast<uint8_t>(c.bright));
        Bytes dark(kFrameBytes, static_cast<uint8_t>(c.dark));
        Bytes frame(kFrameBytes, static_cast<uint8_t>(c.pixel));
        FlatFieldCorrect(bright.data(), dark.data(), frame.data());
        EXPECT_EQ(frame[12345], c.expected) << c.bright << "/" << c.dark << "/" << c.pixel;
    }
}

TEST(FlatFieldCorrect, EqualsRealQuotientTruncated) {
    const Bytes bright = RandomBytes(kFrameBytes, 1), dark = RandomBytes(kFrameBytes, 2);
    Bytes got = RandomBytes(kFrameBytes, 3), want = got;
    FlatFieldCorrect(bright.data(), dark.data(), got.data());
    ref::FlatFieldCorrect(bright.data(), dark.data(), want.data());
    EXPECT_EQ(got, want);
}

TEST(Mean3x3, FlatWhiteKeepsBorderAndColumnOne) {
    const int w = 64, h = 90;
    Bytes image(w * h, 255);
    Mean3x3(w, image.data(), h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool interior = y >= 1 && y <= h - 2 && x >= 2 && x <= w - 2;
            ASSERT_EQ(image[y * w + x], interior ? 253 : 255) << x << "," << y;
        }
    }
    Bytes grey(w * h, 200);
    Mean3x3(w, grey.data(), h);
    EXPECT_EQ(grey[5 * w + 5], 199);
}

TEST(Mean3x3, EqualsWindowMeansOfUnchangedImage) {
    const struct { int w, h; } sizes[] = {{640, 480}, {64, 90}, {3, 2}, {4, 3}, {5, 7}, {1024, 4}};
    for (const auto& s : sizes) {
        Bytes got = RandomBytes(static_cast<size_t>(s.w) * s.h, s.w * 7 + s.h);
        Bytes want = got;
        Mean3x3(s.w, got.data(), s.h);
        ref::Mean3x3(s.w, want.data(), s.h);
        EXPECT_EQ(got, want) << s.w << "x" << s.h;
    }
}

TEST(Mean3x3, CalibrationPassesMatch) {
    Bytes got = RandomBytes(kFrameBytes, 5), want = got;
    for (int i = 0; i < 35; ++i) {
        Mean3x3(640, got.data(), 480);
        ref::Mean3x3(640, want.data(), 480);
    }
    EXPECT_EQ(got, want);
}

TEST(Mean3x3, SizesOutsideItsArraysAreLeftAlone) {
    Bytes image = RandomBytes(1025 * 2, 9), before = image;
    Mean3x3(1025, image.data(), 2);
    Mean3x3(2, image.data(), 5);
    Mean3x3(5, image.data(), 1);
    EXPECT_EQ(image, before);
}

}  // namespace
