// Box means at a constant cost per pixel whatever the radius: running column
// sums over the window rows and window sums along each row taken as
// differences of prefix sums.
#include "box_mean.h"

#include <algorithm>
#include <cstring>

#include "capture_alloc.h"
#include "enhance.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The same for a row of 64 cells each repeated over 4 columns: the prefix
// sums are taken per cell, four columns at a time.
void CellRowWindowSums(const uint8_t* cells, int32_t r, uint32_t* padded, uint16_t* sums) {
    uint32_t* prefix = padded + r + 1;
    uint32_t total = 0;
    for (int32_t c = 0; c < kGridWidth; ++c) {
        const uint32_t cell = cells[c];
        prefix[kCellSide * c] = total;
        prefix[kCellSide * c + 1] = total + cell;
        prefix[kCellSide * c + 2] = total + 2 * cell;
        prefix[kCellSide * c + 3] = total + 3 * cell;
        total += kCellSide * cell;
    }
    for (int32_t x = kWidth; x <= kWidth + r; ++x) prefix[x] = total;
    for (int32_t x = 0; x < kWidth; ++x) sums[x] = static_cast<uint16_t>(prefix[x + r + 1] - prefix[x - r]);
}

int32_t WindowSide(int32_t at, int32_t r, int32_t size) {
    return std::min(at + r, size - 1) - std::max(at - r, 0) + 1;
}

// Adds (or subtracts) 256 row sums to the column sums.
void AddRow(uint32_t* columnSums, const uint16_t* row) {
    for (int32_t x = 0; x < kWidth; ++x) columnSums[x] += row[x];
}

void SubtractRow(uint32_t* columnSums, const uint16_t* row) {
    for (int32_t x = 0; x < kWidth; ++x) columnSums[x] -= row[x];
}

}  // namespace

void WindowMeans(const uint32_t* sums, const float* inverses, uint8_t* means, int32_t count) {
    int32_t x = 0;
#if defined(__SSE2__)
    // Sixteen at a time; the sums stay below 2^31, so the signed conversion holds.
    const __m128 half = _mm_set1_ps(0.5f);
    for (; x + 16 <= count; x += 16) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 sum =
                _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 4 * k)));
            q[k] = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(sum, half), _mm_loadu_ps(inverses + x + 4 * k)));
        }
        const __m128i words = _mm_packs_epi32(q[0], q[1]);
        const __m128i words2 = _mm_packs_epi32(q[2], q[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(means + x), _mm_packus_epi16(words, words2));
    }
#endif
    for (; x < count; ++x) means[x] = WindowMean(sums[x], inverses[x]);
}

BoxMeanRows::BoxMeanRows(const uint8_t* grid, int32_t radius, BlockBoxSums* rowSums)
    : rowSums_(rowSums), radius_(radius) {
    uint32_t padded[kWidth + 2 * kMaxGridRadius + 2] = {};
    for (int32_t row = 0; row < kGridHeight; ++row)
        CellRowWindowSums(grid + row * kGridWidth, radius, padded, rowSums->row[row]);
    std::memset(columnSums_, 0, sizeof columnSums_);
    for (int32_t x = 0; x < kWidth; ++x) windowWidth_[x] = WindowSide(x, radius, kWidth);
    for (int32_t y = 0; y < std::min(radius, kHeight); ++y) AddRow(columnSums_, rowSums->row[y / kCellSide]);
}

void BoxMeanRows::Row(int32_t y, uint8_t* means) {
    const int32_t r = radius_;
    if (y - r - 1 >= 0) SubtractRow(columnSums_, rowSums_->row[(y - r - 1) / kCellSide]);
    if (y + r < kHeight) AddRow(columnSums_, rowSums_->row[(y + r) / kCellSide]);
    const int32_t windowHeight = WindowSide(y, r, kHeight);
    if (windowHeight != lastHeight_) {
        for (int32_t x = 0; x < kWidth; ++x)
            inverses_[x] = WindowInverse(static_cast<uint32_t>(windowWidth_[x] * windowHeight));
        lastHeight_ = windowHeight;
    }
    WindowMeans(columnSums_, inverses_, means, kWidth);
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
