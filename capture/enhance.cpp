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
constexpr int kWindowBefore = 16;  // a block's window starts 16 pixels before it
constexpr int kWindowSide = 32;
constexpr int kStripCount = kImageWidth / kBlockSide;  // one histogram per block column

// Global thresholds: 1/15, 1/3 and 1/40 of the image's pixels.
constexpr uint32_t kHiLimit = 6144;
constexpr uint32_t kMidLimit = 30720;
constexpr uint32_t kLoLimit = 2304;
constexpr int32_t kLowestUpperLevel = 40;
constexpr int32_t kHighestGlobalLow = 192;
constexpr int32_t kHighestWindowLow = 249;

// Histograms are kept at two resolutions: 256 levels and 16 groups of 16,
// so that a percentile search skips whole groups and walks at most one.
constexpr int kGroups = 16;

template <typename Count>
struct Histogram {
    Count level[256];
    Count group[kGroups];
};

// The searches count how many running sums pass the target instead of
// stopping at the first: S is monotonic, so the count is the position, and
// the loops have no data-dependent exit to mispredict.

// The highest L with S(L) >= target, S(L) the count at level L or above;
// -1 when even S(0) falls short.
template <typename Count>
int32_t HighestReaching(const Histogram<Count>& h, uint32_t target) {
    uint32_t suffix[kGroups + 1];
    suffix[kGroups] = 0;
    for (int32_t g = kGroups - 1; g >= 0; --g) suffix[g] = suffix[g + 1] + h.group[g];
    int32_t groups = 0;
    for (int32_t g = 0; g < kGroups; ++g) groups += suffix[g] >= target;
    if (groups == 0) return -1;
    const int32_t g = groups - 1;
    const Count* fine = h.level + 16 * g;
    uint32_t running = suffix[g + 1];
    int32_t levels = 0;
    for (int32_t i = 15; i >= 0; --i) {
        running += fine[i];
        levels += running >= target;
    }
    return 16 * g + levels - 1;
}

// The lowest i with C(i) >= target, C(i) the count at level i or below; 256
// when even C(255) falls short.
template <typename Count>
int32_t LowestReaching(const Histogram<Count>& h, uint32_t target) {
    uint32_t running = 0;
    int32_t groups = 0;  // groups whose running count is still short
    uint32_t before[kGroups];
    for (int32_t g = 0; g < kGroups; ++g) {
        before[g] = running;
        running += h.group[g];
        groups += running < target;
    }
    if (groups == kGroups) return 256;
    const Count* fine = h.level + 16 * groups;
    running = before[groups];
    int32_t levels = 0;
    for (int32_t i = 0; i < 16; ++i) {
        running += fine[i];
        levels += running < target;
    }
    return 16 * groups + levels;
}

// The lowest L from 40 to 255 with S(L) below `target` (255 if none): one
// above the highest level whose S reaches it.
template <typename Count>
int32_t LowestLevelUnder(const Histogram<Count>& h, uint32_t target) {
    const int32_t reaching = HighestReaching(h, target);
    return reaching < kLowestUpperLevel ? kLowestUpperLevel : std::min(reaching + 1, 255);
}

// The highest i from 0 to `highest` with C(i) <= limit (0 if none): one
// below the lowest level whose C passes it.
template <typename Count>
int32_t HighestLevelUpTo(const Histogram<Count>& h, uint32_t limit, int32_t highest) {
    const int32_t passing = LowestReaching(h, limit + 1);
    return std::min(std::max(passing - 1, 0), highest);
}

template <typename Count>
WindowLevels LevelsOf(const Histogram<Count>& h, uint32_t n) {
    WindowLevels w;
    w.level = LowestLevelUnder(h, n / 30);    // S(L) < n / 30
    w.top = LowestLevelUnder(h, n / 10 + 1);  // S(L) <= n / 10
    w.low = HighestLevelUpTo(h, n / 40, kHighestWindowLow);
    return w;
}

template <typename Count>
void FillGroups(Histogram<Count>& h) {
    for (int g = 0; g < kGroups; ++g) {
        uint32_t sum = 0;
        for (int l = 0; l < 16; ++l) sum += h.level[16 * g + l];
        h.group[g] = static_cast<Count>(sum);
    }
}

// Nearly flat picture between floor and floor + span.
void MapBlank(uint8_t* image, int32_t lo, int32_t mid, int32_t floor, int32_t span) {
    uint8_t map[256];
    for (int32_t p = 0; p < 256; ++p) {
        int32_t v = p <= lo ? floor : p >= mid ? floor + span : (p - lo) * span / (mid - lo) + floor;
        map[p] = static_cast<uint8_t>(v);
    }
    for (int i = 0; i < kImageBytes; ++i) image[i] = map[image[i]];
}

void MapDarkBlank(uint8_t* image, int32_t lo, int32_t mid) { MapBlank(image, lo, mid, 4, 11); }

void MapLightBlank(uint8_t* image, int32_t lo, int32_t mid) { MapBlank(image, lo, mid, 238, 13); }

using StripHistogram = Histogram<uint16_t>;  // at most 32 x 4 pixels a strip

// Adds (sign 1) or removes (sign -1) image rows [yBegin, yEnd) to the strip
// histograms; strip s holds the counts of columns 4s .. 4s + 3.
void UpdateStrips(StripHistogram* strips, const uint8_t* image, int32_t yBegin, int32_t yEnd, int sign) {
    const uint16_t step = static_cast<uint16_t>(sign);
    for (int32_t y = yBegin; y < yEnd; ++y) {
        const uint8_t* row = image + y * kImageWidth;
        // Neighbouring pixels often share a level; visiting one column of
        // every strip in turn keeps back-to-back increments on different counts.
        for (int column = 0; column < kBlockSide; ++column) {
            for (int s = 0; s < kStripCount; ++s) {
                const uint8_t v = row[s * kBlockSide + column];
                strips[s].level[v] += step;
                strips[s].group[v >> 4] += step;
            }
        }
    }
}

void AddStrip(StripHistogram& window, const StripHistogram& strip) {
    for (int i = 0; i < 256; ++i) window.level[i] = static_cast<uint16_t>(window.level[i] + strip.level[i]);
    for (int g = 0; g < kGroups; ++g)
        window.group[g] = static_cast<uint16_t>(window.group[g] + strip.group[g]);
}

void SubtractStrip(StripHistogram& window, const StripHistogram& strip) {
    for (int i = 0; i < 256; ++i) window.level[i] = static_cast<uint16_t>(window.level[i] - strip.level[i]);
    for (int g = 0; g < kGroups; ++g)
        window.group[g] = static_cast<uint16_t>(window.group[g] - strip.group[g]);
}

// One pass over the window for a strip coming in and another going out.
void ReplaceStrip(StripHistogram& window, const StripHistogram& in, const StripHistogram& out) {
    for (int i = 0; i < 256; ++i)
        window.level[i] = static_cast<uint16_t>(window.level[i] + in.level[i] - out.level[i]);
    for (int g = 0; g < kGroups; ++g)
        window.group[g] = static_cast<uint16_t>(window.group[g] + in.group[g] - out.group[g]);
}

// LocalPercentiles for every block. The windows of neighbouring blocks share
// all but one 4-pixel strip, so each window histogram is the previous one
// plus a strip histogram and minus another, and the strips slide down by
// four rows per block row.
void AllLocalLevels(const uint8_t* image, StripHistogram* strips, uint8_t* levelGrid, uint8_t* maskGrid) {
    std::memset(strips, 0, sizeof(StripHistogram) * kStripCount);
    int32_t heldBegin = 0;
    int32_t heldEnd = 0;
    StripHistogram window;
    for (int32_t bi = 0; bi < kGridHeight; ++bi) {
        const int32_t by = kBlockSide * bi - kWindowBefore;
        const int32_t y0 = std::max(by, 0);
        const int32_t y1 = std::min(by + kWindowSide, kImageHeight);
        UpdateStrips(strips, image, heldBegin, y0, -1);
        UpdateStrips(strips, image, std::max(heldEnd, y0), y1, 1);
        heldBegin = y0;
        heldEnd = y1;

        std::memset(&window, 0, sizeof window);
        for (int32_t s = 0; s < (kWindowSide - kWindowBefore) / kBlockSide; ++s) AddStrip(window, strips[s]);
        for (int32_t bj = 0; bj < kGridWidth; ++bj) {
            const int32_t entering = bj + 3;
            const int32_t leaving = bj - 5;
            if (bj > 0 && entering < kStripCount && leaving >= 0)
                ReplaceStrip(window, strips[entering], strips[leaving]);
            else if (bj > 0 && entering < kStripCount)
                AddStrip(window, strips[entering]);
            else if (bj > 0 && leaving >= 0)
                SubtractStrip(window, strips[leaving]);
            const int32_t bx = kBlockSide * bj - kWindowBefore;
            const int32_t x0 = std::max(bx, 0);
            const int32_t x1 = std::min(bx + kWindowSide, kImageWidth);
            const uint32_t n = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
            const int32_t cell = bi * kGridWidth + bj;
            const WindowLevels levels = LevelsOf(window, n);
            levelGrid[cell] = static_cast<uint8_t>(levels.level);
            maskGrid[cell] = MaskCellOf(levels);
        }
    }
}

// Each block value repeated over its 4 x 4 pixels: one row per block row,
// copied to the three below it.
void Enlarge(const uint8_t* grid, uint8_t* plane) {
    for (int bi = 0; bi < kGridHeight; ++bi) {
        const uint8_t* cells = grid + bi * kGridWidth;
        uint8_t* row = plane + bi * kBlockSide * kImageWidth;
        for (int x = 0; x < kImageWidth; ++x) row[x] = cells[x / kBlockSide];
        for (int k = 1; k < kBlockSide; ++k) std::memcpy(row + k * kImageWidth, row, kImageWidth);
    }
}

// Tables of MapFinger: the floor for each smoothed mask value, and
// reciprocals for the stretch's divisors 1 .. 255.
struct FingerTables {
    uint8_t floorOf[256];
    uint64_t reciprocalOf[256];
};

FingerTables MakeFingerTables() {
    FingerTables t{};
    for (uint32_t m = 0; m < 256; ++m) t.floorOf[m] = static_cast<uint8_t>(m * 220 / 255);
    for (uint32_t d = 1; d < 256; ++d) t.reciprocalOf[d] = ReciprocalOf(d);
    return t;
}

// Every pixel between the floor m * 220 / 255 (m the smoothed mask) and 250,
// stretched from lo up to the local level l: v at or below lo, 250 at or
// above l. Ridges make those tests unpredictable, so the pixel is clamped
// into [lo, l] and the stretch of the clamped value is taken: it gives v and
// 250 at the two ends exactly.
void MapFinger(uint8_t* image, const uint8_t* maskPlane, const uint8_t* levelPlane, int32_t lo) {
    static const FingerTables tables = MakeFingerTables();
    for (int i = 0; i < kImageBytes; ++i) {
        const int32_t p = image[i];
        const int32_t v = tables.floorOf[maskPlane[i]];
        const int32_t l = levelPlane[i];
        if (l <= lo) {
            // An empty stretch: only the two ends remain.
            image[i] = static_cast<uint8_t>(p <= lo ? v : 250);
            continue;
        }
        const int32_t clamped = std::min(std::max(p, lo), l);
        // (clamped - lo) * (250 - v) < 2^16 and 1 <= l - lo <= 255.
        const uint32_t n = static_cast<uint32_t>((clamped - lo) * (250 - v));
        image[i] = static_cast<uint8_t>(v + DivideByReciprocal(n, tables.reciprocalOf[l - lo]));
    }
}

// Scratch planes of one finger enhancement, in one block.
struct FingerWork {
    uint8_t levelGrid[kGridCells];
    uint8_t maskGrid[kGridCells];
    uint8_t maskPlane[kImageBytes];
    uint8_t levelPlane[kImageBytes];
    StripHistogram strips[kStripCount];
};

}  // namespace

WindowLevels LocalLevels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t* image) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kImageWidth);
    y1 = std::min(y1, kImageHeight);
    Histogram<uint32_t> histogram{};
    uint32_t n = 0;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            ++histogram.level[image[y * kImageWidth + x]];
            ++n;
        }
    }
    FillGroups(histogram);
    return LevelsOf(histogram, n);
}

int32_t LocalPercentiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t* image,
                         uint8_t* maskCell) {
    const WindowLevels levels = LocalLevels(x0, y0, x1, y1, image);
    *maskCell = MaskCellOf(levels);
    return levels.level;
}

void EnhanceImage(uint8_t* image, RemapCache* cache) {
    Histogram<uint32_t> histogram{};
    for (int i = 0; i < kImageBytes; ++i) ++histogram.level[image[i]];
    FillGroups(histogram);
    const int32_t hi = LowestLevelUnder(histogram, kHiLimit);        // S(L) < 6144
    const int32_t mid = LowestLevelUnder(histogram, kMidLimit + 1);  // S(L) <= 30720
    const int32_t lo = HighestLevelUpTo(histogram, kLoLimit, kHighestGlobalLow);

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
    if (!work) return;
    AllLocalLevels(image, work->strips, work->levelGrid, work->maskGrid);

    uint32_t maskSum = 0;
    for (uint8_t cell : work->maskGrid) maskSum += cell;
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
