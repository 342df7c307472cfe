#include <set>
#include <string>

#include "box_mean.h"
#include "capture_test_support.h"
#include "enhance.h"
#include "reference.h"
#include "refused_allocations.h"

namespace {

// Both vector widths of the box means and the mapping, where the processor
// has the wider one.
const bool kWidths[] = {false, true};

Bytes Uniform(int value) { return Bytes(kImageBytes, static_cast<uint8_t>(value)); }

// An image made of runs: {count, level} pairs, the rest at `fill`.
Bytes Levels(std::initializer_list<std::pair<int, int>> runs, int fill) {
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
    for (int i = 0; i < 256; ++i) record->toneTable[i] = static_cast<uint8_t>(i);
    record->geometry = KeystoneGeometry();
    const int32_t saved = ImageOptions.load();
    ImageOptions = 0;
    Bytes frame = SyntheticFingerFrame(seed, centreX, 240), work(kFrameBytes);
    ProcessCapturedFrame(record.get(), frame.data(), work.data(), nullptr);
    ImageOptions = saved;
    return Bytes(work.begin(), work.begin() + kImageBytes);
}

struct BlankCase {
    const char* what;
    Bytes image;
    int previousLevel;
    std::vector<std::pair<int, int>> pixelToValue;  // index in the image, value after
};

TEST(EnhanceImage, BlankDecisionsAndTheirMapping) {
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
    for (const auto& c : cases) {
        Bytes image = c.image;
        RemapCache cache{};
        cache.previousLevel = c.previousLevel;
        EnhanceImage(image.data(), &cache);
        for (const auto& pv : c.pixelToValue)
            EXPECT_EQ(image[pv.first], pv.second) << c.what << " at " << pv.first;
        Bytes expected = c.image;
        int last = 0, prev = c.previousLevel;
        ref::EnhanceImage(expected.data(), &last, &prev);
        EXPECT_EQ(image, expected) << c.what;
    }
}

enum class Outcome { DarkBlank, LightBlank, Finger };

void PrintTo(Outcome o, std::ostream* os) {
    *os << (o == Outcome::DarkBlank ? "dark blank" : o == Outcome::LightBlank ? "light blank" : "finger");
}

// Which mapping an enhanced image went through: the blanks keep every pixel
// inside their narrow ranges, a finger mapping leaves some outside both.
Outcome OutcomeOf(const Bytes& image) {
    const auto inside = [&](int lowest, int highest) {
        return std::all_of(image.begin(), image.end(),
                           [&](uint8_t p) { return p >= lowest && p <= highest; });
    };
    if (inside(4, 15)) return Outcome::DarkBlank;
    if (inside(238, 251)) return Outcome::LightBlank;
    return Outcome::Finger;
}

struct ThresholdCase {
    const char* what;
    Bytes image;
    int previousLevel;
    Outcome outcome;
    std::vector<std::pair<int, int>> pixelToValue;  // index in the image, value after
};

// Each threshold of the finger decision and of the global levels one below,
// at and one above its limit.
TEST(EnhanceImage, DecisionThresholdsAtTheirLimits) {
    const int last = kImageBytes - 1;
    const ThresholdCase cases[] = {
        // uniform 71: lo 70, hi 72, so only the history can make it a finger
        {"prev - lo = 19", Uniform(71), 89, Outcome::LightBlank, {{0, 244}}},
        {"prev - lo = 20", Uniform(71), 90, Outcome::LightBlank, {{0, 244}}},
        {"prev - lo = 21", Uniform(71), 91, Outcome::Finger, {{0, 125}}},
        // k pixels at 130 over 100: mid is 101 while S(101) = k <= 30720, else 131
        {"S(101) = 30719", Levels({{30719, 130}}, 100), 0, Outcome::LightBlank, {{0, 251}, {last, 244}}},
        {"S(101) = 30720", Levels({{30720, 130}}, 100), 0, Outcome::LightBlank, {{0, 251}, {last, 244}}},
        {"S(101) = 30721", Levels({{30721, 130}}, 100), 0, Outcome::LightBlank, {{0, 250}, {last, 238}}},
        // k pixels at 60 over 20 (lo 19): hi is 40 while S(40) = k < 6144, else 61 (> 50)
        {"S(40) = 6143", Levels({{6143, 60}}, 20), 0, Outcome::DarkBlank, {{0, 15}, {last, 4}}},
        {"S(40) = 6144", Levels({{6144, 60}}, 20), 0, Outcome::Finger, {}},
        {"S(40) = 6145", Levels({{6145, 60}}, 20), 0, Outcome::Finger, {}},
        // k pixels at 10 over 100 (hi 101): lo is 99 while C(99) = k <= 2304, else 9 (< 30)
        {"C(99) = 2303", Levels({{2303, 10}}, 100), 0, Outcome::LightBlank, {{0, 238}, {last, 244}}},
        {"C(99) = 2304", Levels({{2304, 10}}, 100), 0, Outcome::LightBlank, {{0, 238}, {last, 244}}},
        // a finger whose windows are nearly all background: light blank from lo 9
        {"C(99) = 2305", Levels({{2305, 10}}, 100), 0, Outcome::LightBlank, {{0, 238}, {last, 250}}},
        // a finger by history, uniform windows: top = value + 1 must exceed 80
        // for a background block, and all background gives a light blank
        {"top 79", Uniform(78), 255, Outcome::Finger, {}},
        {"top 80", Uniform(79), 255, Outcome::Finger, {}},
        {"top 81", Uniform(80), 255, Outcome::LightBlank, {{0, 244}}},
    };
    for (const auto& c : cases) {
        Bytes image = c.image;
        RemapCache cache{};
        cache.previousLevel = c.previousLevel;
        EnhanceImage(image.data(), &cache);
        EXPECT_EQ(OutcomeOf(image), c.outcome) << c.what;
        for (const auto& pv : c.pixelToValue)
            EXPECT_EQ(image[pv.first], pv.second) << c.what << " at " << pv.first;
        Bytes expected = c.image;
        int lastLevel = 0, prev = c.previousLevel;
        ref::EnhanceImage(expected.data(), &lastLevel, &prev);
        EXPECT_EQ(image, expected) << c.what;
    }
}

// A dark rectangle in the top left corner of a bright image: a block is
// background while its window holds at most n / 40 dark pixels. The sizes
// give 4291, 4292 and 4315 background blocks, so T = (92160 + 255 * blocks)
// / 5760 is 205, 206 and 207, and the light blank begins at 206.
TEST(EnhanceImage, BackgroundShareAtTheLightBlankLimit) {
    const struct {
        int width, height, backgroundBlocks;
        Outcome outcome;
    } cases[] = {
        {53, 311, 4291, Outcome::Finger},
        {53, 310, 4292, Outcome::LightBlank},
        {66, 259, 4315, Outcome::LightBlank},
    };
    for (const auto& c : cases) {
        Bytes input(kImageBytes, 200);
        for (int y = 0; y < c.height; ++y)
            std::fill_n(input.begin() + y * kImageWidth, c.width, static_cast<uint8_t>(10));
        int background = 0;
        for (int bi = 0; bi < kGridHeight; ++bi)
            for (int bj = 0; bj < kGridWidth; ++bj) {
                uint8_t mask = 0;
                const int bx = 4 * bj - 16, by = 4 * bi - 16;
                ref::LocalPercentiles(std::max(bx, 0), std::max(by, 0), bx + 32, by + 32, input.data(),
                                      &mask);
                background += mask == 255;
            }
        ASSERT_EQ(background, c.backgroundBlocks) << c.width << " x " << c.height;

        Bytes image = input, expected = input;
        RemapCache cache{};
        cache.previousLevel = 255;  // a finger by history
        EnhanceImage(image.data(), &cache);
        int lastLevel = 0, prev = 255;
        ref::EnhanceImage(expected.data(), &lastLevel, &prev);
        EXPECT_EQ(OutcomeOf(image), c.outcome) << c.backgroundBlocks << " background blocks";
        EXPECT_EQ(image, expected) << c.backgroundBlocks << " background blocks";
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
    Bytes first = Uniform(101), second = Uniform(101), third = Uniform(71);
    EnhanceImage(first.data(), &cache);
    EnhanceImage(second.data(), &cache);
    EXPECT_EQ(cache.lastLevel, 100);
    EXPECT_EQ(cache.previousLevel, 100);
    EnhanceImage(third.data(), &cache);
    EXPECT_EQ(cache.lastLevel, 70);
    EXPECT_EQ(cache.previousLevel, 100);
    // finger mapping: floor 0 (no background), local level 72: 0 + 1 * 250 / 2
    EXPECT_EQ(third, Uniform(125));

    RemapCache fresh{};
    Bytes alone = Uniform(71);
    EnhanceImage(alone.data(), &fresh);
    EXPECT_EQ(alone, Uniform(244));
}

TEST(EnhanceImage, FingerImagesMatchTheReference) {
    for (bool wide : kWidths) {
        AllowWideVectors(wide);
        for (int capture = 0; capture < 3; ++capture) {
            const Bytes input = FingerResult(40 + capture, 260 + 40 * capture);
            Bytes got = input, expected = input;
            RemapCache cache{};
            cache.previousLevel = capture == 2 ? 250 : 0;
            int last = 0, prev = cache.previousLevel;
            EnhanceImage(got.data(), &cache);
            ref::EnhanceImage(expected.data(), &last, &prev);
            EXPECT_EQ(got, expected) << "capture " << capture << (wide ? ", wide" : "");
            EXPECT_NE(got, input);
        }
    }
    AllowWideVectors(true);
}

TEST(EnhanceImage, ScratchAllocationFailureLeavesImageAndHistory) {
    const Bytes input = FingerResult(5, 320);
    Bytes image = input;
    RemapCache cache{};
    cache.lastLevel = 7;
    cache.previousLevel = 9;
    bool enhanced;
    {
        RefusedAllocations refused(RefusedAllocations::All);
        enhanced = EnhanceImage(image.data(), &cache);
    }
    EXPECT_FALSE(enhanced);
    EXPECT_EQ(image, input);
    EXPECT_EQ(cache.lastLevel, 7) << "a failed enhancement is no capture of the history";
    EXPECT_EQ(cache.previousLevel, 9);

    // With memory the same image is enhanced against the same history.
    Bytes expected = input;
    int last = 7, prev = 9;
    ref::EnhanceImage(expected.data(), &last, &prev);
    EXPECT_TRUE(EnhanceImage(image.data(), &cache));
    EXPECT_EQ(image, expected);
    EXPECT_NE(image, input);
    EXPECT_EQ(cache.lastLevel, last);
    EXPECT_EQ(cache.previousLevel, prev);
}

TEST(LocalPercentiles, MatchesTheDefinitionOnClippedAndFullWindows) {
    const Bytes image = FingerResult(9, 320);
    const Bytes noise = RandomBytes(kImageBytes, 9);
    for (const Bytes* img : {&image, &noise}) {
        for (int bi : {0, 1, 3, 4, 45, 86, 89}) {
            for (int bj : {0, 2, 4, 30, 60, 63}) {
                const int bx = 4 * bj - 16, by = 4 * bi - 16;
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

// A full 32 x 32 window (n = 1024: n / 30 = 34, n / 10 = 102, n / 40 = 25)
// made of runs, the rest at `fill`; each percentile and the mask rule one
// below, at and one above its limit.
TEST(LocalPercentiles, LevelsAndMaskAtTheirLimits) {
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> runs;  // {count, level} in the window, row by row
        int fill;
        int level, top, low;
        uint8_t mask;
    } cases[] = {
        // level: the lowest L with S(L) < 34
        {"S(101) = 33", {{33, 200}}, 100, 101, 101, 99, 255},
        {"S(101) = 34", {{34, 200}}, 100, 201, 101, 99, 255},
        {"S(101) = 35", {{35, 200}}, 100, 201, 101, 99, 255},
        // top: the lowest L with S(L) <= 102
        {"S(101) = 101", {{101, 200}}, 100, 201, 101, 99, 255},
        {"S(101) = 102", {{102, 200}}, 100, 201, 101, 99, 255},
        {"S(101) = 103", {{103, 200}}, 100, 201, 201, 99, 0},
        // low: the highest i with C(i) <= 25
        {"C(99) = 24", {{24, 10}}, 100, 101, 101, 99, 255},
        {"C(99) = 25", {{25, 10}}, 100, 101, 101, 99, 255},
        {"C(99) = 26", {{26, 10}}, 100, 101, 101, 9, 0},
        // low never above 249
        {"uniform 249", {}, 249, 250, 250, 248, 255},
        {"uniform 250", {}, 250, 251, 251, 249, 255},
        {"uniform 251", {}, 251, 252, 252, 249, 255},
        {"uniform 255", {}, 255, 255, 255, 249, 255},
        // background needs top > 80 ...
        {"top 80", {}, 79, 80, 80, 78, 0},
        {"top 81", {}, 80, 81, 81, 79, 255},
        {"top 82", {}, 81, 82, 82, 80, 255},
        // ... and top - low < 40: 30 pixels at 100 put low at 99
        {"top - low = 39", {{30, 100}}, 137, 138, 138, 99, 255},
        {"top - low = 40", {{30, 100}}, 138, 139, 139, 99, 0},
        {"top - low = 41", {{30, 100}}, 139, 140, 140, 99, 0},
    };
    const int x0 = 64, y0 = 96;  // an inner window
    for (const auto& c : cases) {
        Bytes image(kImageBytes, static_cast<uint8_t>(c.fill));
        int at = 0;
        for (const auto& run : c.runs)
            for (int k = 0; k < run.first; ++k, ++at)
                image[(y0 + at / 32) * kImageWidth + x0 + at % 32] = static_cast<uint8_t>(run.second);
        const WindowLevels got = LocalLevels(x0, y0, x0 + 32, y0 + 32, image.data());
        const ref::WindowLevels want = ref::LocalLevels(x0, y0, x0 + 32, y0 + 32, image.data());
        EXPECT_EQ(got.level, c.level) << c.what;
        EXPECT_EQ(got.top, c.top) << c.what;
        EXPECT_EQ(got.low, c.low) << c.what;
        EXPECT_EQ(want.level, c.level) << c.what << " (reference)";
        EXPECT_EQ(want.top, c.top) << c.what << " (reference)";
        EXPECT_EQ(want.low, c.low) << c.what << " (reference)";
        uint8_t mask = 7;
        EXPECT_EQ(LocalPercentiles(x0, y0, x0 + 32, y0 + 32, image.data(), &mask), c.level) << c.what;
        EXPECT_EQ(mask, c.mask) << c.what;
    }
}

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
    for (int id : {0, 103, 104}) {
        const StructuringElement e = MakeStructuringElement(id, 15);
        int size = 0;
        const auto expected = ref::Element(id, 15, &size);
        ASSERT_EQ(e.size, size);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), e.flags)) << id;
    }
    EXPECT_EQ(MakeStructuringElement(7, 0).size, 0);
}

TEST(MaskMorphology, BorderDilationSetsTheTwoOuterRings) {
    Bytes grid(kGridCells, 0);
    DilateMaskBorder(grid.data());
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
    for (int y = 339; y < 360; ++y)
        for (int x = 235; x < 256; ++x) sum += plane[y * 256 + x];
    EXPECT_EQ(filtered[kImageBytes - 1], sum / 441);
}

// Every window sum of every clipped window size at the radii the enhancement
// and the benchmarks use: the reciprocal form must truncate as integer
// division does.
TEST(BoxMean, WindowDivisionIsExactForEverySumAndCount) {
    for (int radius : {1, 4, 20}) {
        std::set<uint32_t> counts;
        for (int w = radius + 1; w <= 2 * radius + 1; ++w)
            for (int h = radius + 1; h <= 2 * radius + 1; ++h) counts.insert(static_cast<uint32_t>(w * h));
        uint64_t wrong = 0;
        uint32_t firstSum = 0, firstCount = 0;
        // Both the single form and the row form (vectorised where the target allows).
        std::vector<uint32_t> sums;
        std::vector<uint8_t> means;
        for (uint32_t count : counts) {
            const float inverse = WindowInverse(count);
            sums.resize(255 * count + 1);
            means.resize(sums.size());
            for (uint32_t sum = 0; sum <= 255 * count; ++sum) sums[sum] = sum;
            const std::vector<float> inverses(sums.size(), inverse);
            for (bool wide : kWidths) {
                AllowWideVectors(wide);
                WindowMeans(sums.data(), inverses.data(), means.data(), static_cast<int32_t>(sums.size()));
                for (uint32_t sum = 0; sum <= 255 * count; ++sum) {
                    if (WindowMean(sum, inverse) == sum / count && means[sum] == sum / count) continue;
                    if (wrong++ == 0) {
                        firstSum = sum;
                        firstCount = count;
                    }
                }
            }
            AllowWideVectors(true);
        }
        EXPECT_EQ(wrong, 0u) << "radius " << radius << ", first of them " << firstSum << " / " << firstCount;
    }
}

// The finger mapping for every pixel, mask mean and level against its
// definition, at a few global lows: the vector form divides in single
// precision and must truncate as integer division does.
TEST(MapFingerRow, EveryPixelMaskAndLevel) {
    for (bool wide : kWidths) {
        AllowWideVectors(wide);
        for (int lo : {0, 1, 37, 100, 192}) {
            uint64_t wrong = 0;
            std::string first;
            uint8_t pixels[256], masks[256], levels[256];
            for (int p = 0; p < 256; ++p) {
                for (int m = 0; m < 256; ++m) {
                    for (int l = 0; l < 256; ++l) {
                        pixels[l] = static_cast<uint8_t>(p);
                        masks[l] = static_cast<uint8_t>(m);
                        levels[l] = static_cast<uint8_t>(l);
                    }
                    MapFingerRow(pixels, masks, levels, lo, 256);
                    const int v = m * 220 / 255;
                    for (int l = 0; l < 256; ++l) {
                        const int want = p <= lo ? v : p >= l ? 250 : v + (p - lo) * (250 - v) / (l - lo);
                        if (pixels[l] == want) continue;
                        if (wrong++ == 0)
                            first = "p " + std::to_string(p) + " m " + std::to_string(m) + " l " +
                                    std::to_string(l);
                    }
                }
            }
            EXPECT_EQ(wrong, 0u) << "lo " << lo << ", first at " << first << (wide ? ", wide" : "");
        }
    }
    AllowWideVectors(true);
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
            for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, 359); ++yy)
                for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, 255); ++xx, ++n)
                    sum += plane[yy * 256 + xx];
            EXPECT_EQ(got[at], sum / n) << "radius " << radius << " at " << x << "," << y;
        }
    }
}

}  // namespace
