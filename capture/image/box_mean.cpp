// Box means at a constant cost per pixel whatever the radius: running column
// sums over the window rows and window sums along each row taken as
// differences of prefix sums.
#include "box_mean.h"

#include <algorithm>
#include <cstring>

#include "capture_alloc.h"
#include "enhance.h"

namespace {

constexpr int32_t kWidth = kImageWidth;
constexpr int32_t kHeight = kImageHeight;
constexpr int32_t kCellSide = kImageWidth / kGridWidth;  // 4

// Window sums of one row: columns x - r .. x + r of `values`, clipped, as
// differences of prefix sums, so that only the prefix is a serial chain.
// `padded` has r + 1 places before the prefix and r after it.
void RowWindowSums(const uint32_t* values, int32_t r, uint32_t* padded, uint32_t* sums) {
    uint32_t* prefix = padded + r + 1;  // prefix[x]: columns 0 .. x - 1
    uint32_t total = 0;
    for (int32_t x = 0; x < kWidth; ++x) {
        prefix[x] = total;
        total += values[x];
    }
    for (int32_t x = kWidth; x <= kWidth + r; ++x) prefix[x] = total;
    for (int32_t x = 0; x < kWidth; ++x) sums[x] = prefix[x + r + 1] - prefix[x - r];
}

// The prefix sums of a row of 64 cells each repeated over 4 columns, laid
// out for PrefixDifferences: taken per cell, four columns at a time.
void CellRowPrefix(const uint8_t* cells, int32_t r, uint32_t* padded) {
    uint32_t* prefix = padded + r + 1;  // prefix[x]: columns 0 .. x - 1
    for (int32_t x = -r - 1; x < 0; ++x) prefix[x] = 0;
    // The running sum over cells first: the only serial chain, and a short one.
    uint32_t before[kGridWidth + 1];
    before[0] = 0;
    for (int32_t c = 0; c < kGridWidth; ++c) before[c + 1] = before[c] + cells[c];
    for (int32_t c = 0; c < kGridWidth; ++c) {
        const uint32_t cell = cells[c];
        const uint32_t base = kCellSide * before[c];
        uint32_t* four = prefix + kCellSide * c;
        four[0] = base;
        four[1] = base + cell;
        four[2] = base + 2 * cell;
        four[3] = base + 3 * cell;
    }
    const uint32_t total = kCellSide * before[kGridWidth];
    for (int32_t x = kWidth; x <= kWidth + r; ++x) prefix[x] = total;
}

#if defined(__SSE2__)
KV_WIDE void PrefixDifferencesWide(const uint32_t* prefix, int32_t r, uint16_t* sums) {
    for (int32_t x = 0; x < kWidth; x += 16) {
        __m256i d[2];
        for (int k = 0; k < 2; ++k) {
            const int32_t at = x + 8 * k;
            d[k] = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + at + r + 1)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + at - r)));
        }
        // Every sum is below 65536; the pack works within each 128-bit half.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(d[0], d[1]), 0xD8));
    }
}

KV_WIDE void SlideRowsWide(uint32_t* columnSums, const uint16_t* in, const uint16_t* out) {
    for (int32_t x = 0; x < kWidth; x += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(columnSums + x);
        const __m256i entering =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
        const __m256i leaving =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x)));
        _mm256_storeu_si256(at,
                            _mm256_sub_epi32(_mm256_add_epi32(_mm256_loadu_si256(at), entering), leaving));
    }
}
#endif

// Window sums of columns x - r .. x + r from the prefix sums.
void PrefixDifferences(const uint32_t* padded, int32_t r, uint16_t* sums) {
    const uint32_t* prefix = padded + r + 1;
#if defined(__SSE2__)
    if (WideVectors()) {
        PrefixDifferencesWide(prefix, r, sums);
        return;
    }
#endif
    for (int32_t x = 0; x < kWidth; ++x) sums[x] = static_cast<uint16_t>(prefix[x + r + 1] - prefix[x - r]);
}

int32_t WindowSide(int32_t at, int32_t r, int32_t size) {
    return std::min(at + r, size - 1) - std::max(at - r, 0) + 1;
}

// Moves the column sums down one row: `in` enters the window, `out` leaves it.
void SlideRows(uint32_t* columnSums, const uint16_t* in, const uint16_t* out) {
#if defined(__SSE2__)
    if (WideVectors()) {
        SlideRowsWide(columnSums, in, out);
        return;
    }
#endif
    for (int32_t x = 0; x < kWidth; ++x) columnSums[x] = columnSums[x] + in[x] - out[x];
}

const uint16_t kNoRow[kWidth] = {};

bool wideAllowed = true;

#if defined(__SSE2__)
// WindowMeans thirty-two at a time; returns how many it took.
KV_WIDE int32_t WindowMeansWide(const uint32_t* sums, const float* inverses, uint8_t* means, int32_t count) {
    int32_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i first = WindowMeansOfSixteen(sums + x, inverses + x);
        const __m256i second = WindowMeansOfSixteen(sums + x + 16, inverses + x + 16);
        // Packed within each half: put the four quarters back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(means + x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8));
    }
    return x;
}
#endif

}  // namespace

void AllowWideVectors(bool allowed) { wideAllowed = allowed; }

bool WideVectors() {
#if defined(__SSE2__)
    static const bool present = __builtin_cpu_supports("avx2");
    return present && wideAllowed;
#else
    return false;
#endif
}

void WindowMeans(const uint32_t* sums, const float* inverses, uint8_t* means, int32_t count) {
    int32_t x = 0;
#if defined(__SSE2__)
    if (WideVectors()) x = WindowMeansWide(sums, inverses, means, count);
    for (; x + 16 <= count; x += 16) {
        const __m128i first = WindowMeansOfEight(sums + x, inverses + x);
        const __m128i second = WindowMeansOfEight(sums + x + 8, inverses + x + 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(means + x), _mm_packus_epi16(first, second));
    }
#endif
    for (; x < count; ++x) means[x] = WindowMean(sums[x], inverses[x]);
}

BoxMeanRows::BoxMeanRows(const uint8_t* grid, int32_t radius, BlockBoxSums* rowSums)
    : rowSums_(rowSums), radius_(radius) {
    // A batch of rows' prefixes is written before any is read back: a wide
    // read of values just written one by one would wait for every write.
    constexpr int32_t kBatch = 6;  // divides the 90 grid rows
    static_assert(kGridHeight % kBatch == 0, "whole batches");
    uint32_t padded[kBatch][kWidth + 2 * kMaxGridRadius + 2];
    for (int32_t row = 0; row < kGridHeight; row += kBatch) {
        for (int32_t k = 0; k < kBatch; ++k) CellRowPrefix(grid + (row + k) * kGridWidth, radius, padded[k]);
        for (int32_t k = 0; k < kBatch; ++k) PrefixDifferences(padded[k], radius, rowSums->row[row + k]);
    }
    std::memset(columnSums_, 0, sizeof columnSums_);
    for (int32_t x = 0; x < kWidth; ++x) windowWidth_[x] = WindowSide(x, radius, kWidth);
    for (int32_t y = 0; y < std::min(radius, kHeight); ++y)
        SlideRows(columnSums_, rowSums->row[y / kCellSide], kNoRow);
}

void BoxMeanRows::Row(int32_t y, uint8_t* means) {
    Slide(y);
    WindowMeans(columnSums_, inverses_, means, kWidth);
}

void BoxMeanRows::Slide(int32_t y) {
    const int32_t r = radius_;
    SlideRows(columnSums_, y + r < kHeight ? rowSums_->row[(y + r) / kCellSide] : kNoRow,
              y - r - 1 >= 0 ? rowSums_->row[(y - r - 1) / kCellSide] : kNoRow);
    const int32_t windowHeight = WindowSide(y, r, kHeight);
    if (windowHeight != lastHeight_) {
        for (int32_t x = 0; x < kWidth; ++x)
            inverses_[x] = WindowInverse(static_cast<uint32_t>(windowWidth_[x] * windowHeight));
        lastHeight_ = windowHeight;
    }
}

void BoxMean(uint8_t* plane, int32_t radius) {
    if (!plane || radius <= 0) return;
    // A window never spans more than the plane, whatever the radius.
    const int32_t r = std::min(radius, kHeight);
    const int32_t keptRows = std::min(2 * r + 1, kHeight);
    // The rows above the current one are already overwritten; their old
    // values leave the column sums from these copies.
    auto* kept = static_cast<uint8_t*>(CaptureAlloc(static_cast<size_t>(keptRows) * kWidth));
    if (!kept) return;
    uint32_t colSum[kWidth] = {};
    // Prefix sums with zeros before and the total after, so no index is clipped.
    uint32_t padded[kWidth + 2 * kHeight + 2] = {};
    uint32_t sums[kWidth];
    int32_t windowWidth[kWidth];
    float inverse[kWidth];
    double wideInverse[kWidth];
    for (int32_t x = 0; x < kWidth; ++x) windowWidth[x] = WindowSide(x, r, kWidth);
    const bool byFloat = static_cast<uint32_t>((2 * r + 1) * (2 * r + 1)) < kFloatWindowLimit;

    auto addRow = [&](int32_t y) {
        const uint8_t* row = plane + y * kWidth;
        std::memcpy(kept + (y % keptRows) * kWidth, row, kWidth);
        for (int32_t x = 0; x < kWidth; ++x) colSum[x] += row[x];
    };
    for (int32_t y = 0; y < std::min(r, kHeight); ++y) addRow(y);

    int32_t lastHeight = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        if (y - r - 1 >= 0) {
            const uint8_t* old = kept + ((y - r - 1) % keptRows) * kWidth;
            for (int32_t x = 0; x < kWidth; ++x) colSum[x] -= old[x];
        }
        if (y + r < kHeight) addRow(y + r);
        const int32_t windowHeight = WindowSide(y, r, kHeight);
        if (windowHeight != lastHeight) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint32_t count = static_cast<uint32_t>(windowWidth[x] * windowHeight);
                inverse[x] = WindowInverse(count);
                wideInverse[x] = 1.0 / count;
            }
            lastHeight = windowHeight;
        }
        RowWindowSums(colSum, r, padded, sums);
        uint8_t* out = plane + y * kWidth;
        if (byFloat) {
            WindowMeans(sums, inverse, out, kWidth);
        } else {
            for (int32_t x = 0; x < kWidth; ++x) out[x] = WideWindowMean(sums[x], wideInverse[x]);
        }
    }
    CaptureFree(kept);
}
