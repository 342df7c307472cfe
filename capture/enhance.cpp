// Enhancement of the result image: a nearly flat picture when no finger is
// seen, otherwise a local contrast stretch between a floor that rises toward
// 220 in the background and the ceiling 250.
#include "enhance.h"

#include <algorithm>
#include <cstring>

#include "capture_alloc.h"
#include "int_math.h"
#include "pipeline.h"

namespace {

constexpr int kBlockSide = 4;
constexpr int kWindowBefore = 16; // a block's window starts 16 pixels before it
constexpr int kWindowSide = 32;
constexpr int kStripCount = kImageWidth / kBlockSide; // one histogram per block column

// Global thresholds: 1/15, 1/3 and 1/40 of the image's pixels.
constexpr uint32_t kHiLimit = 6144;
constexpr uint32_t kMidLimit = 30720;
constexpr uint32_t kLoLimit = 2304;
constexpr int32_t kLowestUpperLevel = 40;
constexpr int32_t kHighestGlobalLow = 192;
constexpr int32_t kHighestWindowLow = 249;

// With S(L) the count at level L or above, over L = 40 .. 255 (255 if none):
// *first = the lowest L with S(L) < firstLimit, *second = the lowest L with
// S(L) <= secondLimit. firstLimit <= secondLimit, so one downward walk finds
// the first and goes on to the second.
template <typename Count>
void UpperLevels(const Count* h, uint32_t firstLimit, uint32_t secondLimit, int32_t* first, int32_t* second)
{
    int32_t level = 255;
    uint32_t above = h[255];
    while (level > kLowestUpperLevel && above < firstLimit)
        above += h[--level];
    *first = above >= firstLimit ? std::min(level + 1, 255) : kLowestUpperLevel;
    while (level > kLowestUpperLevel && above <= secondLimit)
        above += h[--level];
    *second = above > secondLimit ? std::min(level + 1, 255) : kLowestUpperLevel;
}

// The highest i in 0 .. highest with C(i) <= limit, C(i) the count at level i
// or below; 0 if none.
template <typename Count>
int32_t LowLevel(const Count* h, uint32_t limit, int32_t highest)
{
    uint32_t below = 0;
    for (int32_t i = 0; i <= highest; ++i) {
        below += h[i];
        if (below > limit)
            return std::max(i - 1, 0);
    }
    return highest;
}

template <typename Count>
int32_t WindowLevels(const Count* h, uint32_t n, uint8_t* maskCell)
{
    int32_t level = 0;
    int32_t top = 0;
    UpperLevels(h, n / 30, n / 10, &level, &top);
    const int32_t low = LowLevel(h, n / 40, kHighestWindowLow);
    *maskCell = (top - low < 40 && top > 80) ? 255 : 0;
    return level;
}

// Nearly flat picture between floor and floor + span.
void MapBlank(uint8_t* image, int32_t lo, int32_t mid, int32_t floor, int32_t span)
{
    uint8_t map[256];
    for (int32_t p = 0; p < 256; ++p) {
        int32_t v = p <= lo ? floor : p >= mid ? floor + span : (p - lo) * span / (mid - lo) + floor;
        map[p] = static_cast<uint8_t>(v);
    }
    for (int i = 0; i < kImageBytes; ++i)
        image[i] = map[image[i]];
}

void MapDarkBlank(uint8_t* image, int32_t lo, int32_t mid)
{
    MapBlank(image, lo, mid, 4, 11);
}

void MapLightBlank(uint8_t* image, int32_t lo, int32_t mid)
{
    MapBlank(image, lo, mid, 238, 13);
}

// Adds (sign 1) or removes (sign -1) image rows [yBegin, yEnd) to the strip
// histograms; strip s holds the counts of columns 4s .. 4s + 3.
void UpdateStrips(uint16_t* strips, const uint8_t* image, int32_t yBegin, int32_t yEnd, int sign)
{
    for (int32_t y = yBegin; y < yEnd; ++y) {
        const uint8_t* row = image + y * kImageWidth;
        for (int x = 0; x < kImageWidth; ++x)
            strips[(x / kBlockSide) * 256 + row[x]] += static_cast<uint16_t>(sign);
    }
}

// LocalPercentiles for every block. The windows of neighbouring blocks share
// all but one 4-pixel strip, so each window histogram is the previous one
// plus a strip histogram and minus another, and the strips slide down by
// four rows per block row.
void AllLocalLevels(const uint8_t* image, uint16_t* strips, uint8_t* levelGrid, uint8_t* maskGrid)
{
    std::memset(strips, 0, sizeof(uint16_t) * 256 * kStripCount);
    int32_t heldBegin = 0;
    int32_t heldEnd = 0;
    uint16_t window[256];
    for (int32_t bi = 0; bi < kGridHeight; ++bi) {
        const int32_t by = kBlockSide * bi - kWindowBefore;
        const int32_t y0 = std::max(by, 0);
        const int32_t y1 = std::min(by + kWindowSide, kImageHeight);
        UpdateStrips(strips, image, heldBegin, y0, -1);
        UpdateStrips(strips, image, std::max(heldEnd, y0), y1, 1);
        heldBegin = y0;
        heldEnd = y1;

        std::memset(window, 0, sizeof window);
        for (int32_t s = 0; s < kWindowSide / kBlockSide - kWindowBefore / kBlockSide; ++s) {
            for (int l = 0; l < 256; ++l)
                window[l] += strips[s * 256 + l];
        }
        for (int32_t bj = 0; bj < kGridWidth; ++bj) {
            const int32_t entering = bj + 3;
            const int32_t leaving = bj - 5;
            if (bj > 0 && entering < kStripCount) {
                for (int l = 0; l < 256; ++l)
                    window[l] += strips[entering * 256 + l];
            }
            if (bj > 0 && leaving >= 0) {
                for (int l = 0; l < 256; ++l)
                    window[l] -= strips[leaving * 256 + l];
            }
            const int32_t bx = kBlockSide * bj - kWindowBefore;
            const int32_t x0 = std::max(bx, 0);
            const int32_t x1 = std::min(bx + kWindowSide, kImageWidth);
            const uint32_t n = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
            const int32_t cell = bi * kGridWidth + bj;
            levelGrid[cell] = static_cast<uint8_t>(WindowLevels(window, n, &maskGrid[cell]));
        }
    }
}

// Each block value repeated over its 4 x 4 pixels.
void Enlarge(const uint8_t* grid, uint8_t* plane)
{
    for (int y = 0; y < kImageHeight; ++y) {
        const uint8_t* cells = grid + (y / kBlockSide) * kGridWidth;
        uint8_t* row = plane + y * kImageWidth;
        for (int x = 0; x < kImageWidth; ++x)
            row[x] = cells[x / kBlockSide];
    }
}

struct Reciprocals {
    uint32_t of[256];
};

Reciprocals MakeReciprocals()
{
    Reciprocals r{};
    for (uint32_t d = 1; d < 256; ++d)
        r.of[d] = ReciprocalOf(d);
    return r;
}

// Every pixel between the floor m * 220 / 255 (m the smoothed mask) and 250,
// stretched from lo up to the local level l.
void MapFinger(uint8_t* image, const uint8_t* maskPlane, const uint8_t* levelPlane, int32_t lo)
{
    static const Reciprocals reciprocals = MakeReciprocals();
    for (int i = 0; i < kImageBytes; ++i) {
        const int32_t p = image[i];
        const int32_t v = maskPlane[i] * 220 / 255;
        const int32_t l = levelPlane[i];
        if (p <= lo) {
            image[i] = static_cast<uint8_t>(v);
        } else if (p >= l) {
            image[i] = 250;
        } else {
            // lo < p < l, so 2 <= l - lo <= 255 and the product stays below 2^16.
            const uint32_t d = static_cast<uint32_t>(l - lo);
            const uint32_t n = static_cast<uint32_t>((p - lo) * (250 - v));
            image[i] = static_cast<uint8_t>(v + DivideByReciprocal(n, reciprocals.of[d], d));
        }
    }
}

// Scratch planes of one finger enhancement, in one block.
struct FingerWork {
    uint8_t levelGrid[kGridCells];
    uint8_t maskGrid[kGridCells];
    uint8_t maskPlane[kImageBytes];
    uint8_t levelPlane[kImageBytes];
    uint16_t strips[256 * kStripCount];
};

} // namespace

int32_t LocalPercentiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t* image, uint8_t* maskCell)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kImageWidth);
    y1 = std::min(y1, kImageHeight);
    uint32_t histogram[256] = {};
    uint32_t n = 0;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            ++histogram[image[y * kImageWidth + x]];
            ++n;
        }
    }
    return WindowLevels(histogram, n, maskCell);
}

void EnhanceImage(uint8_t* image, RemapCache* cache)
{
    uint32_t histogram[256] = {};
    for (int i = 0; i < kImageBytes; ++i)
        ++histogram[image[i]];
    int32_t hi = 0;
    int32_t mid = 0;
    UpperLevels(histogram, kHiLimit, kMidLimit, &hi, &mid);
    const int32_t lo = LowLevel(histogram, kLoLimit, kHighestGlobalLow);

    // The lo of two enhanced captures ago: a finger lifted off leaves a
    // brighter background than the finger before it.
    const int64_t prev = cache->previousLevel;
    const bool finger = prev - lo > 20 || (lo < 30 && hi > 50) || hi - lo > 50;
    cache->previousLevel = cache->lastLevel;
    cache->lastLevel = lo;
    if (!finger) {
        if (hi < 50)
            MapDarkBlank(image, lo, mid);
        else
            MapLightBlank(image, lo, mid);
        return;
    }

    // No result code reaches the caller: without scratch memory the image
    // stays as the pipeline made it.
    auto* work = static_cast<FingerWork*>(CaptureAlloc(sizeof(FingerWork)));
    if (!work)
        return;
    AllLocalLevels(image, work->strips, work->levelGrid, work->maskGrid);

    uint32_t maskSum = 0;
    for (uint8_t cell : work->maskGrid)
        maskSum += cell;
    const int32_t t = static_cast<int32_t>((kImageBytes + maskSum) / kGridHeight / kGridWidth);
    if (256 - t < 51) {
        MapLightBlank(image, lo, mid);
        CaptureFree(work);
        return;
    }

    DilateMask(kElementDiamond, work->maskGrid);
    DilateMaskBorder(work->maskGrid);
    DilateMaskBorder(work->maskGrid);
    ErodeMask(work->maskGrid);
    DilateMask(kElementRounded, work->maskGrid);
    Mean3x3(kGridWidth, work->maskGrid, kGridHeight);

    Enlarge(work->maskGrid, work->maskPlane);
    Enlarge(work->levelGrid, work->levelPlane);
    BoxMean(work->maskPlane, 20);
    BoxMean(work->levelPlane, 4);
    MapFinger(image, work->maskPlane, work->levelPlane, lo);
    CaptureFree(work);
}
