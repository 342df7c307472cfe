#include "capture_test_support.h"
#include "reference.h"
#include "refused_allocations.h"

namespace {

struct RemapFixture : ::testing::Test {
    RemapCache cache{};
    void TearDown() override { FreeRemapTables(&cache); }
};

using RemapKeystoneTest = RemapFixture;

TEST_F(RemapKeystoneTest, IdentityGeometryReproducesTheCrop) {
    // Exact where the crop's area is a multiple of 16, so that U / 16 loses nothing.
    const struct {
        int w, h;
        bool exact;
    } crops[] = {
        {300, 400, true},
        {640, 480, true},
        {256, 360, true},
        {33, 17, true},
        // U / 16 truncates: from about row 320 on the source row drifts by 1/16.
        {257, 361, false},
    };
    for (const auto& c : crops) {
        const Bytes crop = RandomBytes(static_cast<size_t>(c.w) * c.h, c.w);
        const int32_t coeff[8] = {0, c.h, c.w, 0, 0, 0, c.w, 0};
        Bytes out(crop.size(), 1), direct(crop.size());
        RemapKeystone(&cache, out.data(), crop.data(), c.w, c.h, c.w, c.h, coeff);
        ref::Remap(direct.data(), crop.data(), c.w, c.h, c.w, c.h, coeff);
        EXPECT_EQ(out, direct) << c.w << "x" << c.h;
        EXPECT_EQ(out == crop, c.exact) << c.w << "x" << c.h;
        const int rows = c.exact ? c.h : 300;
        EXPECT_TRUE(std::equal(crop.begin(), crop.begin() + rows * c.w, out.begin())) << c.w << "x" << c.h;
    }
}

TEST_F(RemapKeystoneTest, RowsOutsideTheCropAreWhite) {
    // The output's top edge sits 40 rows above the crop: those rows have no source.
    const int sw = 200, sh = 200, ow = 200, oh = 240;
    const int32_t coeff[8] = {0, 200, 200, 0, 0, -40, 200, 0};
    const Bytes crop(sw * sh, 0);
    Bytes out(ow * oh, 1);
    RemapKeystone(&cache, out.data(), crop.data(), sw, sh, ow, oh, coeff);
    int whiteRows = 0;
    for (int j = 0; j < oh; ++j) {
        const bool white =
            std::all_of(out.begin() + j * ow, out.begin() + (j + 1) * ow, [](uint8_t v) { return v == 255; });
        const bool black =
            std::all_of(out.begin() + j * ow, out.begin() + (j + 1) * ow, [](uint8_t v) { return v == 0; });
        ASSERT_TRUE(white || black) << "row " << j;
        whiteRows += white;
        if (j > 0 && white) {
            ASSERT_FALSE(out[(j - 1) * ow] == 0) << "white row " << j << " below a mapped one";
        }
    }
    EXPECT_EQ(whiteRows, 40);
}

TEST_F(RemapKeystoneTest, CacheHitGivesTheRebuildsPixels) {
    const SensorGeometry g = KeystoneGeometry();
    const int sw = g.cropWidth, sh = g.cropHeight, ow = g.outputWidth, oh = g.outputHeight;
    const Bytes first = RandomBytes(sw * sh, 21), second = RandomBytes(sw * sh, 22);
    Bytes rebuilt(ow * oh), fromCache(ow * oh), expected(ow * oh);

    RemapKeystone(&cache, rebuilt.data(), first.data(), sw, sh, ow, oh, g.c);
    ref::Remap(expected.data(), first.data(), sw, sh, ow, oh, g.c);
    EXPECT_EQ(rebuilt, expected);
    const int32_t* tables = cache.offsets;

    RemapKeystone(&cache, fromCache.data(), second.data(), sw, sh, ow, oh, g.c);
    EXPECT_EQ(cache.offsets, tables) << "same keys must not rebuild";
    ref::Remap(expected.data(), second.data(), sw, sh, ow, oh, g.c);
    EXPECT_EQ(fromCache, expected);
    EXPECT_NE(std::count(fromCache.begin(), fromCache.end(), 255), 0);
}

TEST_F(RemapKeystoneTest, ChangedKeyRebuilds) {
    SensorGeometry g = KeystoneGeometry();
    const Bytes crop = RandomBytes(g.cropWidth * g.cropHeight, 3);
    Bytes out(g.outputWidth * g.outputHeight), expected(out.size());
    RemapKeystone(&cache, out.data(), crop.data(), g.cropWidth, g.cropHeight, g.outputWidth, g.outputHeight,
                  g.c);
    for (int key = 0; key < 8; ++key) {
        g.c[key] += 3;  // c3 and c7 only key the cache, the others move the trapezoid
        RemapKeystone(&cache, out.data(), crop.data(), g.cropWidth, g.cropHeight, g.outputWidth,
                      g.outputHeight, g.c);
        ref::Remap(expected.data(), crop.data(), g.cropWidth, g.cropHeight, g.outputWidth, g.outputHeight,
                   g.c);
        ASSERT_EQ(out, expected) << "after changing c" << key;
        EXPECT_EQ(cache.keys[4 + key], g.c[key]);
    }
}

TEST_F(RemapKeystoneTest, MatchesDirectMappingOnVariedGeometries) {
    const struct {
        int sw, sh, ow, oh;
        int32_t c[8];
    } cases[] = {
        {560, 440, 300, 400, {0, 430, 560, 0, 40, 12, 520, 0}},
        {560, 440, 300, 400, {40, 430, 520, 0, 0, 12, 560, 0}},    // wider at the top
        {400, 300, 256, 360, {-50, 290, 450, 0, 10, -5, 390, 0}},  // corners outside the crop
        {300, 300, 280, 380, {300, 300, 0, 0, 280, 0, 20, 0}},     // mirrored
        {640, 480, 640, 480, {0, 480, 640, 0, 0, 0, 640, 0}},
        {100, 100, 300, 500, {5, 95, 90, 0, 10, 4, 80, 0}},  // magnified
    };
    for (const auto& c : cases) {
        const Bytes crop = RandomBytes(c.sw * c.sh, c.ow);
        Bytes out(c.ow * c.oh), expected(out.size());
        RemapKeystone(&cache, out.data(), crop.data(), c.sw, c.sh, c.ow, c.oh, c.c);
        ref::Remap(expected.data(), crop.data(), c.sw, c.sh, c.ow, c.oh, c.c);
        EXPECT_EQ(out, expected) << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh;
    }
}

TEST_F(RemapKeystoneTest, VanishingRowDivisorGivesWhiteRows) {
    // c0 = c2 and c4 = c6 make U zero in every row.
    const int32_t flat[8] = {50, 100, 50, 0, 50, 0, 50, 0};
    // A + D = 0 and A = -8 make U = 8 oh: with one output row U / 16 is 0.
    const int32_t thin[8] = {0, 100, 8, 0, 0, 0, 8, 0};
    const Bytes crop(100 * 100, 9);
    Bytes out(300 * 360, 1);
    RemapKeystone(&cache, out.data(), crop.data(), 100, 100, 300, 360, flat);
    EXPECT_EQ(out, Bytes(out.size(), 255));
    RemapKeystone(&cache, out.data(), crop.data(), 100, 1, 300, 1, thin);
    EXPECT_EQ(out[0], 255);
    Bytes expected(300 * 360);
    RemapKeystone(&cache, out.data(), crop.data(), 100, 100, 300, 360, thin);
    ref::Remap(expected.data(), crop.data(), 100, 100, 300, 360, thin);
    EXPECT_EQ(out, expected);
}

TEST_F(RemapKeystoneTest, TableAllocationFailureIsReportedThenRecovers) {
    const SensorGeometry g = KeystoneGeometry();
    const Bytes crop = RandomBytes(g.cropWidth * g.cropHeight, 4);
    const std::size_t pixels = static_cast<std::size_t>(g.outputWidth) * g.outputHeight;
    Bytes expected(pixels);
    ref::Remap(expected.data(), crop.data(), g.cropWidth, g.cropHeight, g.outputWidth, g.outputHeight, g.c);
    struct Case {
        const char* what;
        std::size_t refused;
    } const cases[] = {
        {"offset table", (pixels + 1) * sizeof(int32_t)},
        {"weight table", pixels + 1},
    };
    for (const Case& c : cases) {
        FreeRemapTables(&cache);
        Bytes out(pixels, 0x5A);
        bool mapped;
        {
            RefusedAllocations refused([&](std::size_t bytes) { return bytes == c.refused; });
            mapped = RemapKeystone(&cache, out.data(), crop.data(), g.cropWidth, g.cropHeight, g.outputWidth,
                                   g.outputHeight, g.c);
        }
        EXPECT_FALSE(mapped) << c.what;
        EXPECT_EQ(out, Bytes(pixels, 0x5A)) << c.what << ": nothing written";
        EXPECT_EQ(cache.offsets, nullptr) << c.what;
        EXPECT_EQ(cache.weights, nullptr) << c.what;

        EXPECT_TRUE(RemapKeystone(&cache, out.data(), crop.data(), g.cropWidth, g.cropHeight, g.outputWidth,
                                  g.outputHeight, g.c))
            << c.what;
        EXPECT_EQ(out, expected) << c.what;
    }
}

TEST_F(RemapKeystoneTest, CoefficientsBeyondSixteenBitsGiveWhiteImage) {
    const int32_t huge[8] = {0, 100, 100, 0, 0, 0, 70000, 0};
    const Bytes crop(100 * 100, 9);
    Bytes out(100 * 100, 1);
    RemapKeystone(&cache, out.data(), crop.data(), 100, 100, 100, 100, huge);
    EXPECT_EQ(out, Bytes(out.size(), 255));
}

}  // namespace
