#include "capture_test_support.h"
#include "reference.h"

namespace {

class ToneTable : public CaptureGlobalsTest {};

struct ToneCase {
    int brightness, contrast;
    int level, expected;
};

TEST_F(ToneTable, KnownLevels) {
    const ToneCase cases[] = {
        // brightness 0: everything 0 but level 255, which gives 1
        {0, 128, 0, 0},
        {0, 128, 254, 0},
        {0, 128, 255, 1},
        // brightness 255: 252, 253, 254 for levels 0..2, 255 from 3 up
        {255, 128, 0, 252},
        {255, 128, 1, 253},
        {255, 128, 2, 254},
        {255, 128, 3, 255},
        {255, 128, 200, 255},
        // the gain is cubed from contrast 100 up
        {128, 99, 255, 197},
        {128, 100, 255, 121},
        {128, 255, 1, 7},
        {128, 255, 32, 253},
        {128, 255, 33, 255},
        {128, 255, 0, 0},
        {128, 0, 200, 0},
    };
    auto record = NewRecord();
    for (const auto& c : cases) {
        BuildToneTable(c.brightness, c.contrast, record.get());
        EXPECT_EQ(record->toneTable[c.level], c.expected)
            << "brightness " << c.brightness << " contrast " << c.contrast << " level " << c.level;
    }
}

TEST_F(ToneTable, IdentityAtMidBrightnessAndContrast) {
    auto record = NewRecord();
    BuildToneTable(128, 128, record.get());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(record->toneTable[i], i);
}

TEST_F(ToneTable, InversionMirrorsEveryEntry) {
    auto plain = NewRecord();
    auto inverted = NewRecord();
    inverted->toneInvert = true;
    for (int b : {0, 77, 128, 255}) {
        for (int c : {0, 50, 99, 100, 128, 255}) {
            BuildToneTable(b, c, plain.get());
            BuildToneTable(b, c, inverted.get());
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(inverted->toneTable[i], 255 - plain->toneTable[i])
                    << b << "/" << c << " level " << i;
        }
    }
}

TEST_F(ToneTable, MatchesExactFloorFormulaEverywhere) {
    auto record = NewRecord();
    for (bool invert : {false, true}) {
        record->toneInvert = invert;
        for (int b = 0; b < 256; b += 3) {
            for (int c = 0; c < 256; ++c) {
                BuildToneTable(b, c, record.get());
                const auto expected = ref::ToneTable(b, c, invert);
                ASSERT_EQ(0, std::memcmp(record->toneTable, expected.data(), 256)) << b << "/" << c;
            }
        }
    }
}

TEST_F(ToneTable, SettersClampStoreAndRebuildWithTheOtherValue) {
    auto record = NewRecord();
    SetChannelBrightness(record.get(), 300);
    EXPECT_EQ(record->brightness, 255);
    EXPECT_EQ(record->toneTable[0], ref::ToneTable(255, 128, false)[0]);
    SetChannelContrast(record.get(), -4);
    EXPECT_EQ(record->contrast, 0);
    SetChannelBrightness(record.get(), 128);
    SetChannelContrast(record.get(), 99);
    const auto expected = ref::ToneTable(128, 99, false);
    EXPECT_EQ(0, std::memcmp(record->toneTable, expected.data(), 256));
}

}  // namespace
