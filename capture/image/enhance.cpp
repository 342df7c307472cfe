// Enhancement of the result image: a nearly flat picture when no finger is
// seen, otherwise a local contrast stretch between a floor that rises toward
// 220 in the background and the ceiling 250.
#include "enhance.h"

#include <algorithm>
#include <cstring>

#include "box_mean.h"
#include "capture_alloc.h"
#include "int_math.h"
#include "lanes.h"
#include "pipeline.h"

namespace {

constexpr int kBlockSide = 4;
constexpr int kWindowBefore = 16;  // a block's window starts 16 pixels before it
constexpr int kWindowSide = 32;
constexpr int kStripCount = kImageWidth / kBlockSide;  // one strip per block column

// Global thresholds: 1/15, 1/3 and 1/40 of the image's pixels.
constexpr uint32_t kHiLimit = 6144;
constexpr uint32_t kMidLimit = 30720;
constexpr uint32_t kLoLimit = 2304;
constexpr int32_t kLowestUpperLevel = 40;
constexpr int32_t kHighestGlobalLow = 192;
constexpr int32_t kHighestWindowLow = 249;

// Radii of the two box means.
constexpr int32_t kMaskRadius = 20;
constexpr int32_t kLevelRadius = 4;

// Every percentile is a rank: the lowest level i whose count at or below,
// C(i), reaches a target (256 when even C(255) falls short). A level L with
// S(L) < k, S counting at L or above, is one with C(L - 1) >= n - k + 1.

// Rank in a 256-level histogram: whole groups of 16 first, then one group.
int32_t RankOf(const uint32_t* histogram, uint32_t target) {
    uint32_t total = 0;
    for (int32_t group = 0; group < 16; ++group) {
        uint32_t groupTotal = total;
        for (int32_t i = 0; i < 16; ++i) groupTotal += histogram[16 * group + i];
        if (groupTotal >= target) {
            for (int32_t i = 16 * group;; ++i) {
                total += histogram[i];
                if (total >= target) return i;
            }
        }
        total = groupTotal;
    }
    return 256;
}

// The three ranks behind a window's levels, for a window of n pixels.
struct WindowTargets {
    uint32_t level;  // S(L) < n / 30
    uint32_t top;    // S(L) <= n / 10
    uint32_t low;    // C(i) <= n / 40
};

WindowTargets TargetsOf(uint32_t n) { return {n - n / 30 + 1, n - n / 10, n / 40 + 1}; }

WindowLevels LevelsFromRanks(int32_t levelRank, int32_t topRank, int32_t lowRank) {
    return {Clamp(levelRank + 1, kLowestUpperLevel, 255), Clamp(topRank + 1, kLowestUpperLevel, 255),
            Clamp(lowRank - 1, 0, kHighestWindowLow)};
}

// Histogram of the whole image in interleaved parts, so that runs of one
// level (the background) do not wait on one counter: eight measured fastest
// on x86_64, four (written out) on i686.
#if defined(__SSE2__)
void ImageHistogram(const uint8_t* image, uint32_t* histogram) {
    constexpr int kParts = 8;
    uint32_t parts[kParts][256] = {};
    for (int i = 0; i < kImageBytes; i += kParts) {
        for (int k = 0; k < kParts; ++k) ++parts[k][image[i + k]];
    }
    for (int level = 0; level < 256; ++level) {
        uint32_t total = 0;
        for (int k = 0; k < kParts; ++k) total += parts[k][level];
        histogram[level] = total;
    }
}
#else
void ImageHistogram(const uint8_t* image, uint32_t* histogram) {
    uint32_t parts[4][256] = {};
    for (int i = 0; i < kImageBytes; i += 4) {
        ++parts[0][image[i]];
        ++parts[1][image[i + 1]];
        ++parts[2][image[i + 2]];
        ++parts[3][image[i + 3]];
    }
    for (int level = 0; level < 256; ++level)
        histogram[level] = parts[0][level] + parts[1][level] + parts[2][level] + parts[3][level];
}
#endif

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

// Histogram of one 4-pixel column strip of the window rows (at most 128
// pixels, so bytes suffice): its levels, its 16 groups of 16 levels and the
// running totals of those.
struct Strip {
    uint8_t level[256];
    uint8_t group[16];
    uint8_t groupTotals[16];
};

#if defined(__SSE2__)
// Group counts from the level counts, one sum of absolute differences per
// group: cheaper than counting every pixel twice more.
constexpr bool kGroupsPerPixel = false;

void FillGroupTotals(Strip* strip) {
    const __m128i zero = _mm_setzero_si128();
    __m128i quads[4];
    for (int q = 0; q < 4; ++q) {
        __m128i halves[4];  // per group: the sums of its two halves
        for (int k = 0; k < 4; ++k)
            halves[k] = _mm_sad_epu8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(strip->level + 16 * (4 * q + k))), zero);
        const __m128i words =
            _mm_packs_epi32(_mm_packs_epi32(halves[0], halves[1]), _mm_packs_epi32(halves[2], halves[3]));
        quads[q] = _mm_madd_epi16(words, _mm_set1_epi16(1));  // four group counts
    }
    __m128i totals =
        _mm_packus_epi16(_mm_packs_epi32(quads[0], quads[1]), _mm_packs_epi32(quads[2], quads[3]));
    // Running totals in bytes: a strip holds at most 128 pixels.
    totals = _mm_add_epi8(totals, _mm_slli_si128(totals, 1));
    totals = _mm_add_epi8(totals, _mm_slli_si128(totals, 2));
    totals = _mm_add_epi8(totals, _mm_slli_si128(totals, 4));
    totals = _mm_add_epi8(totals, _mm_slli_si128(totals, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(strip->groupTotals), totals);
}
#else
// Without vector sums the group counts follow every pixel.
constexpr bool kGroupsPerPixel = true;

void FillGroupTotals(Strip* strip) {
    uint8_t total = 0;
    for (int g = 0; g < 16; ++g) {
        total = static_cast<uint8_t>(total + strip->group[g]);
        strip->groupTotals[g] = total;
    }
}
#endif

// Adds (step 1) or removes (step 255, wrapping) the pixels of one image row;
// strip s holds the counts of columns 4s .. 4s + 3.
inline void StripRow(Strip* strips, const uint8_t* row, uint8_t step) {
    for (int s = 0; s < kStripCount; ++s) {
        // One load for the strip's four pixels (their order does not
        // matter), so that no count written can force a pixel to be read again.
        uint32_t four;
        std::memcpy(&four, row + s * kBlockSide, sizeof four);
        uint8_t* level = strips[s].level;
        uint8_t* group = strips[s].group;
        for (int k = 0; k < kBlockSide; ++k, four >>= 8) {
            const uint8_t v = static_cast<uint8_t>(four);
            level[v] = static_cast<uint8_t>(level[v] + step);
            if (kGroupsPerPixel) group[v >> 4] = static_cast<uint8_t>(group[v >> 4] + step);
        }
    }
}

// Slides the strips from rows [heldBegin, heldEnd) to [y0, y1).
void SlideStrips(Strip* strips, const uint8_t* image, int32_t heldBegin, int32_t heldEnd, int32_t y0,
                 int32_t y1) {
    for (int32_t y = heldBegin; y < y0; ++y) StripRow(strips, image + y * kImageWidth, 255);
    for (int32_t y = std::max(heldEnd, y0); y < y1; ++y) StripRow(strips, image + y * kImageWidth, 1);
}

// The window's counts of levels 16 * group .. 16 * group + 15.
Counts16 LevelCounts(const Strip* strips, int32_t first, int32_t end, int32_t group) {
    Counts16 counts = ZeroCounts();
    for (int32_t s = first; s < end; ++s) counts = AddByteCounts(counts, strips[s].level + 16 * group);
    return counts;
}

// The level counts of the group the level search lands in, slid along the
// block row with the window while the search stays in that group (it mostly
// does: the bright end of neighbouring windows is much the same).
class LevelGroup {
  public:
    explicit LevelGroup(const Strip* strips) : strips_(strips) {}

    Counts16 CountsFor(int32_t group, int32_t first, int32_t end) {
        const int32_t offset = 16 * group;
        if (group == group_) {
            if (end > end_) counts_ = AddByteCounts(counts_, strips_[end - 1].level + offset);
            if (first > first_) counts_ = SubtractByteCounts(counts_, strips_[first - 1].level + offset);
        } else {
            counts_ = LevelCounts(strips_, first, end, group);
            group_ = group;
        }
        first_ = first;
        end_ = end;
        return counts_;
    }

  private:
    const Strip* strips_;
    int32_t group_ = -1;
    int32_t first_ = 0;
    int32_t end_ = 0;
    Counts16 counts_ = ZeroCounts();
};

// Whether the mask rule gives one cell for every top in [top0, top1] and low
// in [low0, low1], and which. Background needs top - low < 40 and top > 80:
// certain when both hold at the largest span with the smallest and with the
// largest top; impossible when they fail at the largest low and the smallest
// top above 80.
bool MaskOfRanges(int32_t top0, int32_t top1, int32_t low0, int32_t low1, uint8_t* cell) {
    if (MaskCellOf({0, top0, low0}) != 0 && MaskCellOf({0, top1, low0}) != 0) {
        *cell = 255;
        return true;
    }
    const int32_t likeliest = std::min(std::max(top0, kBackgroundTop + 1), top1);
    if (MaskCellOf({0, likeliest, low1}) == 0) {
        *cell = 0;
        return true;
    }
    return false;
}

// The mask cell as far as the groups of the top and low searches decide it:
// group g holds ranks 16g .. 16g + 15, group 16 rank 256.
constexpr uint8_t kMaskOpen = 1;

struct MaskByGroups {
    uint8_t cell[17][17];  // [top group][low group]: 0, 255 or kMaskOpen
};

MaskByGroups MakeMaskByGroups() {
    MaskByGroups t{};
    for (int32_t top = 0; top <= 16; ++top) {
        for (int32_t low = 0; low <= 16; ++low) {
            const WindowLevels least = LevelsFromRanks(0, 16 * top, 16 * low);
            const WindowLevels most =
                LevelsFromRanks(0, std::min(16 * top + 15, 256), std::min(16 * low + 15, 256));
            uint8_t cell = kMaskOpen;
            t.cell[top][low] =
                MaskOfRanges(least.top, most.top, least.low, most.low, &cell) ? cell : kMaskOpen;
        }
    }
    return t;
}

struct BlockWindow {
    int32_t first;  // strips [first, end)
    int32_t end;
    WindowTargets targets;
    const uint16_t* groupTotals;  // running totals of the window's 16 group counts
};

// The lowest level whose running total reaches `target`, inside `group`.
int32_t RankInGroup(const Strip* strips, const BlockWindow& w, int32_t group, uint32_t target) {
    const uint16_t before = group > 0 ? w.groupTotals[group - 1] : 0;
    const Counts16 totals = RunningTotals(LevelCounts(strips, w.first, w.end, group), before);
    return 16 * group + LanesBelow(totals, static_cast<int32_t>(target));
}

// The window's level and mask cell. Each search finds its group from the
// group totals first. The level is always needed exactly; top and low only
// when their groups leave the mask cell open.
void LevelAndMask(const Strip* strips, const BlockWindow& w, LevelGroup* levelGroup, uint8_t* level,
                  uint8_t* cell) {
    static const MaskByGroups maskByGroups = MakeMaskByGroups();
    const Counts16 groupTotals = LoadCounts(w.groupTotals);
    const int32_t levelGroupIndex = LanesBelow(groupTotals, static_cast<int32_t>(w.targets.level));
    const int32_t topGroup = LanesBelow(groupTotals, static_cast<int32_t>(w.targets.top));
    const int32_t lowGroup = LanesBelow(groupTotals, static_cast<int32_t>(w.targets.low));
    int32_t levelRank = 256;
    Counts16 levelTotals = ZeroCounts();
    if (levelGroupIndex < 16) {
        const uint16_t before = levelGroupIndex > 0 ? w.groupTotals[levelGroupIndex - 1] : 0;
        levelTotals = RunningTotals(levelGroup->CountsFor(levelGroupIndex, w.first, w.end), before);
        levelRank = 16 * levelGroupIndex + LanesBelow(levelTotals, static_cast<int32_t>(w.targets.level));
    }
    *level = static_cast<uint8_t>(Clamp(levelRank + 1, kLowestUpperLevel, 255));
    const uint8_t known = maskByGroups.cell[topGroup][lowGroup];
    if (known != kMaskOpen) {
        *cell = known;
        return;
    }
    int32_t topRank = 256;
    if (topGroup == levelGroupIndex && topGroup < 16)
        topRank = 16 * topGroup + LanesBelow(levelTotals, static_cast<int32_t>(w.targets.top));
    else if (topGroup < 16)
        topRank = RankInGroup(strips, w, topGroup, w.targets.top);
    const int32_t lowRank = lowGroup < 16 ? RankInGroup(strips, w, lowGroup, w.targets.low) : 256;
    *cell = MaskCellOf(LevelsFromRanks(levelRank, topRank, lowRank));
}

// LocalPercentiles for every block. The strips slide down by four rows per
// block row; along a block row each window is the previous one with one
// strip more on the right and one less on the left.
void AllLocalLevels(const uint8_t* image, Strip* strips, uint8_t* levelGrid, uint8_t* maskGrid) {
    std::memset(strips, 0, sizeof(Strip) * kStripCount);
    int32_t heldBegin = 0;
    int32_t heldEnd = 0;
    BlockWindow windows[kGridWidth];
    uint32_t widths[kGridWidth];
    alignas(16) uint16_t groupTotals[kGridWidth][16];
    for (int32_t bj = 0; bj < kGridWidth; ++bj) {
        windows[bj].first = std::max(bj - kWindowBefore / kBlockSide, 0);
        windows[bj].end = std::min(bj + (kWindowSide - kWindowBefore) / kBlockSide, kStripCount);
        windows[bj].groupTotals = groupTotals[bj];
        const int32_t bx = kBlockSide * bj - kWindowBefore;
        widths[bj] = static_cast<uint32_t>(std::min(bx + kWindowSide, kImageWidth) - std::max(bx, 0));
    }
    int32_t lastHeight = 0;
    for (int32_t bi = 0; bi < kGridHeight; ++bi) {
        const int32_t by = kBlockSide * bi - kWindowBefore;
        const int32_t y0 = std::max(by, 0);
        const int32_t y1 = std::min(by + kWindowSide, kImageHeight);
        SlideStrips(strips, image, heldBegin, heldEnd, y0, y1);
        heldBegin = y0;
        heldEnd = y1;
        for (int32_t s = 0; s < kStripCount; ++s) FillGroupTotals(&strips[s]);
        if (y1 - y0 != lastHeight) {
            for (int32_t bj = 0; bj < kGridWidth; ++bj)
                windows[bj].targets = TargetsOf(widths[bj] * static_cast<uint32_t>(y1 - y0));
            lastHeight = y1 - y0;
        }

        // The window's running group totals are the sum of its strips' and
        // slide along the row.
        Counts16 totals = ZeroCounts();
        for (int32_t bj = 0; bj < kGridWidth; ++bj) {
            const BlockWindow& w = windows[bj];
            if (bj == 0) {
                for (int32_t s = w.first; s < w.end; ++s)
                    totals = AddByteCounts(totals, strips[s].groupTotals);
            } else {
                if (w.end > windows[bj - 1].end)
                    totals = AddByteCounts(totals, strips[w.end - 1].groupTotals);
                if (w.first > windows[bj - 1].first)
                    totals = SubtractByteCounts(totals, strips[w.first - 1].groupTotals);
            }
            StoreCounts(groupTotals[bj], totals);
        }
        LevelGroup levelGroup(strips);
        for (int32_t bj = 0; bj < kGridWidth; ++bj) {
            const int32_t cell = bi * kGridWidth + bj;
            LevelAndMask(strips, windows[bj], &levelGroup, &levelGrid[cell], &maskGrid[cell]);
        }
    }
}

// Tables of the finger mapping without vector instructions: the floor for
// each smoothed mask value, and reciprocals for the stretch's divisors.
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

// Scratch of one finger enhancement, in one block.
struct FingerWork {
    uint8_t levelGrid[kGridCells];
    uint8_t maskGrid[kGridCells];
    Strip strips[kStripCount];
    BlockBoxSums maskSums;
    BlockBoxSums levelSums;
};

#if defined(__SSE2__)
// The finger mapping of eight pixels p with mask means m and levels l (all
// 16-bit lanes of 0 .. 255) above the global lo.
inline __m128i StretchEight(__m128i p, __m128i m, __m128i l, __m128i low) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i ceiling = _mm_set1_epi16(250);
    // v = m * 220 / 255: m * 220 < 2^16, and x / 255 = (x * 32897) >> 23 for x < 66052
    const __m128i v = _mm_srli_epi16(
        _mm_mulhi_epu16(_mm_mullo_epi16(m, _mm_set1_epi16(220)), _mm_set1_epi16(static_cast<int16_t>(32897))),
        7);
    const __m128i top = _mm_max_epi16(l, low);
    const __m128i clamped = _mm_min_epi16(_mm_max_epi16(p, low), top);
    // (clamped - lo) * (250 - v) <= 63750: unsigned 16 bits
    const __m128i n = _mm_mullo_epi16(_mm_sub_epi16(clamped, low), _mm_sub_epi16(ceiling, v));
    const __m128i d = _mm_max_epi16(_mm_sub_epi16(l, low), one);
    // One correctly rounded division of two exact integers: the quotient
    // is at most 250 and, when not whole, at least 1 / 255 from the next
    // whole number, far more than single precision loses. It truncates exactly.
    const __m128i qLow = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(n, zero)),
                                                     _mm_cvtepi32_ps(_mm_unpacklo_epi16(d, zero))));
    const __m128i qHigh = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(n, zero)),
                                                      _mm_cvtepi32_ps(_mm_unpackhi_epi16(d, zero))));
    const __m128i stretched = _mm_add_epi16(v, _mm_packs_epi32(qLow, qHigh));
    // An empty stretch: 250 above lo.
    const __m128i full = _mm_andnot_si128(_mm_cmpgt_epi16(l, p), _mm_cmpgt_epi16(p, low));
    const __m128i out = _mm_or_si128(_mm_and_si128(full, ceiling), _mm_andnot_si128(full, stretched));
    return out;
}

// StretchEight on sixteen lanes; the steps and their bounds are the same.
KV_WIDE inline __m256i StretchSixteen(__m256i p, __m256i m, __m256i l, __m256i low) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ceiling = _mm256_set1_epi16(250);
    const __m256i v = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(m, _mm256_set1_epi16(220)),
                                                           _mm256_set1_epi16(static_cast<int16_t>(32897))),
                                        7);
    const __m256i top = _mm256_max_epi16(l, low);
    const __m256i clamped = _mm256_min_epi16(_mm256_max_epi16(p, low), top);
    const __m256i n = _mm256_mullo_epi16(_mm256_sub_epi16(clamped, low), _mm256_sub_epi16(ceiling, v));
    const __m256i d = _mm256_max_epi16(_mm256_sub_epi16(l, low), _mm256_set1_epi16(1));
    // Widened and packed within each half: the lanes come back in order.
    const __m256i qLow =
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(n, zero)),
                                          _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(d, zero))));
    const __m256i qHigh =
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(n, zero)),
                                          _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(d, zero))));
    const __m256i stretched = _mm256_add_epi16(v, _mm256_packs_epi32(qLow, qHigh));
    const __m256i full = _mm256_andnot_si256(_mm256_cmpgt_epi16(l, p), _mm256_cmpgt_epi16(p, low));
    return _mm256_blendv_epi8(stretched, ceiling, full);
}

// The rows of StretchFinger sixteen pixels at a time.
KV_WIDE void StretchRowsWide(uint8_t* image, BoxMeanRows* maskMeans, BoxMeanRows* levelMeans, int32_t lo) {
    const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(lo));
    for (int32_t y = 0; y < kImageHeight; ++y) {
        maskMeans->Slide(y);
        levelMeans->Slide(y);
        uint8_t* row = image + y * kImageWidth;
        for (int32_t x = 0; x < kImageWidth; x += 16) {
            const __m256i p = Widened(row + x);
            const __m256i m = WindowMeansOfSixteen(maskMeans->Sums() + x, maskMeans->Inverses() + x);
            const __m256i l = WindowMeansOfSixteen(levelMeans->Sums() + x, levelMeans->Inverses() + x);
            const __m256i out = StretchSixteen(p, m, l, low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                             _mm_packus_epi16(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1)));
        }
    }
}

// MapFingerRow sixteen pixels at a time; returns how many it mapped.
KV_WIDE int32_t MapFingerRowWide(uint8_t* pixels, const uint8_t* maskMeans, const uint8_t* levelMeans,
                                 int32_t lo, int32_t count) {
    const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(lo));
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i out =
            StretchSixteen(Widened(pixels + i), Widened(maskMeans + i), Widened(levelMeans + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i),
                         _mm_packus_epi16(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1)));
    }
    return i;
}
#endif

// Enlarging, both box means and the finger mapping in one pass of rows: the
// box means of the enlarged mask and level grids come from box sums taken on
// the grids, and each row is mapped as soon as its two means are known.
void StretchFinger(uint8_t* image, FingerWork* work, int32_t lo) {
    BoxMeanRows maskMeans(work->maskGrid, kMaskRadius, &work->maskSums);
    BoxMeanRows levelMeans(work->levelGrid, kLevelRadius, &work->levelSums);
#if defined(__SSE2__)
    if (WideVectors()) {
        StretchRowsWide(image, &maskMeans, &levelMeans, lo);
        return;
    }
    // Eight pixels at a time from the column sums on, the means kept in registers.
    const __m128i low = _mm_set1_epi16(static_cast<int16_t>(lo));
    for (int32_t y = 0; y < kImageHeight; ++y) {
        maskMeans.Slide(y);
        levelMeans.Slide(y);
        uint8_t* row = image + y * kImageWidth;
        for (int32_t x = 0; x < kImageWidth; x += 8) {
            const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)),
                                                _mm_setzero_si128());
            const __m128i m = WindowMeansOfEight(maskMeans.Sums() + x, maskMeans.Inverses() + x);
            const __m128i l = WindowMeansOfEight(levelMeans.Sums() + x, levelMeans.Inverses() + x);
            const __m128i out = StretchEight(p, m, l, low);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(out, out));
        }
    }
#else
    uint8_t mask[kImageWidth];
    uint8_t level[kImageWidth];
    for (int32_t y = 0; y < kImageHeight; ++y) {
        maskMeans.Row(y, mask);
        levelMeans.Row(y, level);
        MapFingerRow(image + y * kImageWidth, mask, level, lo, kImageWidth);
    }
#endif
}

}  // namespace

// Ridges make the two end tests unpredictable, so the pixel is clamped into
// [lo, l] and the stretch of the clamped value is taken: it gives v and 250
// at the two ends exactly. Only an empty stretch (l <= lo) needs its own rule.
void MapFingerRow(uint8_t* pixels, const uint8_t* maskMeans, const uint8_t* levelMeans, int32_t lo,
                  int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__)
    if (WideVectors()) i = MapFingerRowWide(pixels, maskMeans, levelMeans, lo, count);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(static_cast<int16_t>(lo));
    for (; i + 8 <= count; i += 8) {
        const auto load8 = [&](const uint8_t* p) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)), zero);
        };
        const __m128i out = StretchEight(load8(pixels), load8(maskMeans), load8(levelMeans), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels + i), _mm_packus_epi16(out, out));
    }
#endif
    static const FingerTables tables = MakeFingerTables();
    for (; i < count; ++i) {
        const int32_t p = pixels[i];
        const int32_t v = tables.floorOf[maskMeans[i]];
        const int32_t l = levelMeans[i];
        if (l <= lo) {
            pixels[i] = static_cast<uint8_t>(p <= lo ? v : 250);
            continue;
        }
        const int32_t clamped = std::min(std::max(p, lo), l);
        // (clamped - lo) * (250 - v) < 2^16 and 1 <= l - lo <= 255.
        const uint32_t n = static_cast<uint32_t>((clamped - lo) * (250 - v));
        pixels[i] = static_cast<uint8_t>(v + DivideByReciprocal(n, tables.reciprocalOf[l - lo]));
    }
}

WindowLevels LocalLevels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t* image) {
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
    const WindowTargets t = TargetsOf(n);
    return LevelsFromRanks(RankOf(histogram, t.level), RankOf(histogram, t.top), RankOf(histogram, t.low));
}

int32_t LocalPercentiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t* image,
                         uint8_t* maskCell) {
    const WindowLevels levels = LocalLevels(x0, y0, x1, y1, image);
    *maskCell = MaskCellOf(levels);
    return levels.level;
}

bool EnhanceImage(uint8_t* image, RemapCache* cache) {
    uint32_t histogram[256];
    ImageHistogram(image, histogram);
    const int32_t hi = Clamp(RankOf(histogram, kImageBytes - kHiLimit + 1) + 1, kLowestUpperLevel, 255);
    const int32_t mid = Clamp(RankOf(histogram, kImageBytes - kMidLimit) + 1, kLowestUpperLevel, 255);
    const int32_t lo = Clamp(RankOf(histogram, kLoLimit + 1) - 1, 0, kHighestGlobalLow);

    // The lo of two enhanced captures ago: a finger lifted off leaves a
    // brighter background than the finger before it.
    const int64_t prev = cache->previousLevel;
    const bool finger = prev - lo > 20 || (lo < 30 && hi > 50) || hi - lo > 50;
    // Taken before the history moves: a capture that fails for want of it is
    // no enhanced capture, and its retry must decide against the same levels.
    FingerWork* work = nullptr;
    if (finger) {
        work = static_cast<FingerWork*>(CaptureAlloc(sizeof(FingerWork)));
        if (!work) return false;
    }
    cache->previousLevel = cache->lastLevel;
    cache->lastLevel = lo;
    if (!finger) {
        if (hi < 50)
            MapDarkBlank(image, lo, mid);
        else
            MapLightBlank(image, lo, mid);
        return true;
    }

    AllLocalLevels(image, work->strips, work->levelGrid, work->maskGrid);

    uint32_t maskSum = 0;
    for (uint8_t cell : work->maskGrid) maskSum += cell;
    const int32_t t = static_cast<int32_t>((kImageBytes + maskSum) / kGridHeight / kGridWidth);
    if (256 - t < 51) {
        MapLightBlank(image, lo, mid);
        CaptureFree(work);
        return true;
    }

    CleanMask(work->maskGrid);
    Mean3x3(kGridWidth, work->maskGrid, kGridHeight);
    StretchFinger(image, work, lo);
    CaptureFree(work);
    return true;
}
