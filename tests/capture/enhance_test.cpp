/*
 * Tests the image enhancement step, mostly by running each case through both EnhanceImage and the
 * matching function in ref and requiring identical bytes. Hand-worked cases pin down the numbers
 * those functions agree on: the blank decisions, their level mappings and the global levels behind
 * them. Other tests cover the two-capture history kept in RemapCache and the scratch allocator
 * failing. The building blocks are checked the same way: local percentiles, structuring elements,
 * grid mask morphology and the box mean. Inputs are uniform images, images built from runs, or a
 * finger frame sent through ProcessCapturedFrame with enhancement off. Each test makes its own
 * RemapCache, so no history passes between tests.
 */
#include "capture_alloc.h"
#include "capture_test_support.h"
#include "enhance.h"
#include "reference.h"

namespace {

Bytes Uniform(int value) { return Bytes(kImageBytes, static_cast<uint8_t>(value)); }

// An image made of runs: {count, level} pairs, the rest at `fill`.
Bytes Levels(std::initializer_list<std::pair<int, int>> runs, int fill) {
    // Runs are laid out from index 0 in order and pixels after the last run keep fill; for example
    // {{2000, 10}, {500, 11}} puts 10 at indices 0..1999 and 11 at 2000..2499.
    Bytes image(kImageBytes, static_cast<uint8_t>(fill));
    size_t at = 0;
    for (const auto& r : runs) {
        std::fill_n(image.begin() + at, r.first, static_cast<uint8_t>(r.second));
        at += r.first;
    }
    return image;
}

// The 256 x 360 result of a finger capture through the pipeline without enhancement.
Bytes FingerResult(uint32_t seed, int centreX) {
    auto record = NewRecord();
    // An identity tone table, so the pipeline's tone step leaves levels unchanged.
    for (int i = 0; i < 256; ++i) record->toneTable[i] = static_cast<uint8_t>(i);
    record->geometry = KeystoneGeometry();
    // ImageOptions is global, so it is saved and put back around the call and the zero setting
    // affects only this capture.
    const int32_t saved = ImageOptions.load();
    ImageOptions = 0;
    Bytes frame = SyntheticFingerFrame(seed, centreX, 240), work(kFrameBytes);
    ProcessCapturedFrame(record.get(), frame.data(), work.data(), nullptr);
    ImageOptions = saved;
    // Only the first kImageBytes of the work buffer are the 256 x 360 result.
    return Bytes(work.begin(), work.begin() + kImageBytes);
}

// One blank-decision case: the input image, the history level preset in the cache, and spot checks
// of pixel indices with their expected values.
struct BlankCase {
    const char* what;
    Bytes image;
    int previousLevel;
    std::vector<std::pair<int, int>> pixelToValue;  // index in the image, value after
};

TEST(EnhanceImage, BlankDecisionsAndTheirMapping) {
    // The labels name hi, which in the worked cases is one above a uniform value but not below 40.
    // Uniforms 48 and 49 therefore fall on either side of the boundary between hi 49 and hi 50. In
    // the dark case the spot values follow 4 + (v - 10) * 11 / 36, with span 36 = 46 - 10. Traced:
    // 11 gives 4 + 11 / 36 = 4, 46 gives 15, and the fill at 90000 gives 4 + 35 * 11 / 36 = 14.
    // The light case uses 238 + (v - 150) * 13 / 31, so the fill 180 gives 250.
    const BlankCase cases[] = {
        {"uniform 128: light blank", Uniform(128), 0, {{0, 244}}},
        {"uniform 20: dark blank", Uniform(20), 0, {{0, 4}}},
        {"uniform 0: dark blank", Uniform(0), 0, {{0, 4}}},
        {"uniform 255: finger, all background, light blank", Uniform(255), 0, {{0, 251}}},
        {"hi 49: dark blank", Uniform(48), 0, {{0, 9}}},
        {"hi 50: light blank", Uniform(49), 0, {{0, 244}}},
        // lo 10 and mid 46: a pixel at lo is the floor, one at mid the ceiling
        {"dark floor and ceiling",
         Levels({{2000, 10}, {500, 11}, {5000, 46}}, 45),
         0,
         {{0, 4}, {2000, 4 + 11 / 36}, {2500, 15}, {90000, 4 + 35 * 11 / 36}}},
        {"light floor and ceiling",
         Levels({{2000, 150}, {500, 151}, {5000, 181}}, 180),
         0,
         {{0, 238}, {2500, 251}, {90000, 238 + 30 * 13 / 31}}},
    };
    // Each case is checked at the listed pixels, then as a whole against ref::EnhanceImage given
    // the same previous level.
    for (const auto& c : cases) {
        Bytes image = c.image;
        RemapCache cache{};
        cache.previousLevel = c.previousLevel;
        EnhanceImage(image.data(), &cache);
        for (const auto& pv : c.pixelToValue)
            EXPECT_EQ(image[pv.first], pv.second) << c.what << " at " << pv.first;
        Bytes expected = c.image;
        // last starts at 0, like the zero-initialised cache.
        int last = 0, prev = c.previousLevel;
        ref::EnhanceImage(expected.data(), &last, &prev);
        EXPECT_EQ(image, expected) << c.what;
    }
}

TEST(EnhanceImage, GlobalLevelsOfTheWorkedCases) {
    const struct {
        int value, hi, mid, lo;
    } cases[] = {
        {128, 129, 129, 127},
        {20, 40, 40, 19},
        {0, 40, 40, 0},
        {255, 255, 255, 192},
    };
    for (const auto& c : cases) {
        const auto levels = ref::Levels(Uniform(c.value).data());
        EXPECT_EQ(levels.hi, c.hi) << c.value;
        EXPECT_EQ(levels.mid, c.mid) << c.value;
        EXPECT_EQ(levels.lo, c.lo) << c.value;
    }
}

TEST(EnhanceImage, HistoryOfTwoCapturesAgoMakesAFinger) {
    // lo 100, 100, then 70: 100 - 70 > 20 turns the third into a finger,
    // which a uniform 71 would otherwise never be (it maps to 244 as a blank).
    RemapCache cache{};
    // A uniform 101 gives lo 100, one below the value, just as uniform 128 gives lo 127.
    Bytes first = Uniform(101), second = Uniform(101), third = Uniform(71);
    EnhanceImage(first.data(), &cache);
    EnhanceImage(second.data(), &cache);
    EXPECT_EQ(cache.lastLevel, 100);
    EXPECT_EQ(cache.previousLevel, 100);
    // previousLevel takes the former lastLevel, which is 100 again. The third capture's lo of 70
    // is therefore compared with the level from two captures ago.
    EnhanceImage(third.data(), &cache);
    EXPECT_EQ(cache.lastLevel, 70);
    EXPECT_EQ(cache.previousLevel, 100);
    // finger mapping: floor 0 (no background), local level 72: 0 + 1 * 250 / 2
    EXPECT_EQ(third, Uniform(125));

    // With no history, the same uniform 71 is decided as a light blank.
    RemapCache fresh{};
    Bytes alone = Uniform(71);
    EnhanceImage(alone.data(), &fresh);
    EXPECT_EQ(alone, Uniform(244));
}

TEST(EnhanceImage, FingerImagesMatchTheReference) {
    for (int capture = 0; capture < 3; ++capture) {
        const Bytes input = FingerResult(40 + capture, 260 + 40 * capture);
        Bytes got = input, expected = input;
        RemapCache cache{};
        cache.previousLevel = capture == 2 ? 250 : 0;
        int last = 0, prev = cache.previousLevel;
        EnhanceImage(got.data(), &cache);
        ref::EnhanceImage(expected.data(), &last, &prev);
        EXPECT_EQ(got, expected) << "capture " << capture;
        EXPECT_NE(got, input);
    }
}

TEST(EnhanceImage, ScratchAllocationFailureLeavesTheImage) {
    const Bytes input = FingerResult(5, 320);
    Bytes image = input;
    RemapCache cache{};
    // Every allocation returns null during this one EnhanceImage call. The previous allocator is
    // put back straight after, so later tests allocate normally.
    const CaptureAllocator previous = SetCaptureAllocator([](std::size_t) -> void* { return nullptr; });
    EnhanceImage(image.data(), &cache);
    SetCaptureAllocator(previous);
    EXPECT_EQ(image, input);
    // The cache levels are still updated even though the image is left unchanged.
    EXPECT_NE(cache.lastLevel, 0) << "the history still moves";
}

TEST(LocalPercentiles, MatchesTheDefinitionOnClippedAndFullWindows) {
    const Bytes image = FingerResult(9, 320);
    const Bytes noise = RandomBytes(kImageBytes, 9);
    for (const Bytes* img : {&image, &noise}) {
        for (int bi : {0, 1, 3, 4, 45, 86, 89}) {
            for (int bj : {0, 2, 4, 30, 60, 63}) {
                // Window origins are 4 * index - 16, so index 0 spans -16..16 and is clipped at
                // the start to 0..16. bj 63 reaches 268, past the 256 columns, and bi 89 reaches
                // 372, past the 360 rows.
                const int bx = 4 * bj - 16, by = 4 * bi - 16;
                // The two masks start at different values, so matching afterwards means both
                // functions wrote the mask.
                uint8_t gotMask = 7, wantMask = 9;
                const int got = LocalPercentiles(std::max(bx, 0), std::max(by, 0), bx + 32, by + 32,
                                                 img->data(), &gotMask);
                const int want = ref::LocalPercentiles(std::max(bx, 0), std::max(by, 0), bx + 32, by + 32,
                                                       img->data(), &wantMask);
                EXPECT_EQ(got, want) << bj << "," << bi;
                EXPECT_EQ(gotMask, wantMask) << bj << "," << bi;
            }
        }
    }
    uint8_t mask = 0;
    EXPECT_EQ(LocalPercentiles(0, 0, 32, 32, Uniform(255).data(), &mask), 255);
    EXPECT_EQ(mask, 255);
    EXPECT_EQ(LocalPercentiles(0, 0, 32, 32, Uniform(60).data(), &mask), 61);
    EXPECT_EQ(mask, 0) << "top 61 is not above 80";
}

// Id 103 gives a 5 x 5 diamond of 13 cells (|dx| + |dy| <= 2). Id 104 gives the 5 x 5 square
// without its 4 corners, 21 cells. Id 0 with 15 gives a disk in a 15 x 15 box.
TEST(StructuringElements, Shapes) {
    const StructuringElement diamond = MakeStructuringElement(103, 0);
    const StructuringElement rounded = MakeStructuringElement(104, 0);
    const StructuringElement disk = MakeStructuringElement(0, 15);
    ASSERT_EQ(diamond.size, 5);
    ASSERT_EQ(rounded.size, 5);
    ASSERT_EQ(disk.size, 15);
    EXPECT_EQ(std::count(diamond.flags, diamond.flags + 25, 1), 13);
    EXPECT_EQ(std::count(rounded.flags, rounded.flags + 25, 1), 21);
    EXPECT_EQ(rounded.flags[0] + rounded.flags[4] + rounded.flags[20] + rounded.flags[24], 0);
    EXPECT_EQ(std::count(disk.flags, disk.flags + 225, 1), 149);  // lattice points with dx^2 + dy^2 <= 49
    // The size argument 15 is passed for every id, and ids 103 and 104 must still produce the ref
    // shapes.
    for (int id : {0, 103, 104}) {
        const StructuringElement e = MakeStructuringElement(id, 15);
        int size = 0;
        const auto expected = ref::Element(id, 15, &size);
        ASSERT_EQ(e.size, size);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), e.flags)) << id;
    }
    // An unrecognised id yields an empty element.
    EXPECT_EQ(MakeStructuringElement(7, 0).size, 0);
}

TEST(MaskMorphology, BorderDilationSetsTheTwoOuterRings) {
    Bytes grid(kGridCells, 0);
    DilateMaskBorder(grid.data());
    // The two outer rings of the grid hold 600 cells; the loop below checks every position.
    EXPECT_EQ(std::count(grid.begin(), grid.end(), 255), 600);
    for (int y = 0; y < kGridHeight; ++y)
        for (int x = 0; x < kGridWidth; ++x) {
            const bool ring = x < 2 || y < 2 || x >= kGridWidth - 2 || y >= kGridHeight - 2;
            ASSERT_EQ(grid[y * kGridWidth + x], ring ? 255 : 0) << x << "," << y;
        }
}

TEST(MaskMorphology, MatchesMemberByMemberRules) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Bytes mask = RandomBytes(kGridCells, seed);
        // Keeping values divisible by seed + 1 sets roughly one cell in seed + 1, so seed 1 gives
        // a dense mask and seed 4 a sparse one.
        for (auto& m : mask)  // sparse or dense two-valued masks
            m = (m % (seed + 1)) == 0 ? 255 : 0;
        const struct {
            const char* name;
            void (*got)(uint8_t*);
            void (*want)(uint8_t*);
        } ops[] = {
            {"dilate 103", [](uint8_t* g) { DilateMask(103, g); },
             [](uint8_t* g) { ref::DilateMask(103, g); }},
            {"dilate 104", [](uint8_t* g) { DilateMask(104, g); },
             [](uint8_t* g) { ref::DilateMask(104, g); }},
            {"border", DilateMaskBorder, ref::DilateMaskBorder},
            {"erode", ErodeMask, ref::ErodeMask},
        };
        for (const auto& op : ops) {
            Bytes got = mask, want = mask;
            op.got(got.data());
            op.want(want.data());
            EXPECT_EQ(got, want) << op.name << " seed " << seed;
        }
    }
}

// A constant plane must come out unchanged. Corners average only the part of the window inside the
// plane: at radius 20 that is 21 x 21 = 441 pixels, with integer division.
TEST(BoxMean, ConstantPlaneAndCorner) {
    Bytes flat(kImageBytes, 77);
    BoxMean(flat.data(), 20);
    EXPECT_EQ(flat, Bytes(kImageBytes, 77));

    const Bytes plane = RandomBytes(kImageBytes, 12);
    Bytes filtered = plane;
    BoxMean(filtered.data(), 20);
    uint32_t sum = 0;
    for (int y = 0; y <= 20; ++y)
        for (int x = 0; x <= 20; ++x) sum += plane[y * 256 + x];
    EXPECT_EQ(filtered[0], sum / 441);
    sum = 0;
    // The last pixel's window covers rows 339..359 and columns 235..255.
    for (int y = 339; y < 360; ++y)
        for (int x = 235; x < 256; ++x) sum += plane[y * 256 + x];
    EXPECT_EQ(filtered[kImageBytes - 1], sum / 441);
}

TEST(BoxMean, MatchesWholeWindowMeans) {
    for (int radius : {1, 4, 20}) {
        Bytes got = RandomBytes(kImageBytes, radius), want = got;
        BoxMean(got.data(), radius);
        ref::BoxMean(want.data(), radius);
        EXPECT_EQ(got, want) << "radius " << radius;
    }
    // Radii reaching past the plane: spot checks against whole-window sums.
    for (int radius : {150, 1000}) {
        const Bytes plane = RandomBytes(kImageBytes, radius);
        Bytes got = plane;
        BoxMean(got.data(), radius);
        for (int at : {0, 255, 180 * 256 + 128, kImageBytes - 1}) {
            const int x = at % 256, y = at / 256;
            uint64_t sum = 0, n = 0;
            // n counts only the pixels inside the plane, so at radius 1000 every pixel averages
            // the whole 256 x 360 plane.
            for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, 359); ++yy)
                for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, 255); ++xx, ++n)
                    sum += plane[yy * 256 + xx];
            EXPECT_EQ(got[at], sum / n) << "radius " << radius << " at " << x << "," << y;
        }
    }
}

}  // namespace
