// Box mean over a 256 x 360 plane at a constant cost per pixel whatever the
// radius: running column sums over the window rows and a running window sum
// along each row.
#include <algorithm>
#include <cstring>

#include "box_mean.h"
#include "capture_alloc.h"
#include "enhance.h"

namespace {

constexpr int32_t kWidth = kImageWidth;
constexpr int32_t kHeight = kImageHeight;

// Window sums of one row: columns x - r .. x + r of the column sums, clipped,
// as differences of prefix sums, so that only the prefix is a serial chain.
// `padded` has r + 1 places before the prefix and r after it.
void RowWindowSums(const uint32_t* colSum, int32_t r, uint32_t* padded, uint32_t* sums) {
    uint32_t* prefix = padded + r + 1;  // prefix[x]: columns 0 .. x - 1
    uint32_t total = 0;
    for (int32_t x = 0; x < kWidth; ++x) {
        prefix[x] = total;
        total += colSum[x];
    }
    for (int32_t x = kWidth; x <= kWidth + r; ++x) prefix[x] = total;
    for (int32_t x = 0; x < kWidth; ++x) sums[x] = prefix[x + r + 1] - prefix[x - r];
}

}  // namespace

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
    uint32_t divisor[kWidth];
    float inverse[kWidth];
    double wideInverse[kWidth];
    for (int32_t x = 0; x < kWidth; ++x)
        windowWidth[x] = std::min(x + r, kWidth - 1) - std::max(x - r, 0) + 1;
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
        const int32_t windowHeight = std::min(y + r, kHeight - 1) - std::max(y - r, 0) + 1;
        if (windowHeight != lastHeight) {
            for (int32_t x = 0; x < kWidth; ++x) {
                divisor[x] = static_cast<uint32_t>(windowWidth[x] * windowHeight);
                inverse[x] = WindowInverse(divisor[x]);
                wideInverse[x] = 1.0 / divisor[x];
            }
            lastHeight = windowHeight;
        }
        RowWindowSums(colSum, r, padded, sums);
        uint8_t* out = plane + y * kWidth;
        if (byFloat) {
            for (int32_t x = 0; x < kWidth; ++x) out[x] = WindowMean(sums[x], inverse[x]);
        } else {
            for (int32_t x = 0; x < kWidth; ++x) out[x] = WideWindowMean(sums[x], wideInverse[x]);
        }
    }
    CaptureFree(kept);
}
