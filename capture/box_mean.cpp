// Box mean over a 256 x 360 plane at a constant cost per pixel whatever the
// radius: running column sums over the window rows and a running window sum
// along each row.
#include <algorithm>
#include <cstring>

#include "capture_alloc.h"
#include "enhance.h"

namespace {

// floor(n / d) through a floating reciprocal, corrected to the exact quotient.
inline uint32_t DivideExact(uint32_t n, uint32_t d, double inverse)
{
    uint32_t q = static_cast<uint32_t>(n * inverse);
    if (q * d > n)
        --q;
    else if ((q + 1) * d <= n)
        ++q;
    return q;
}

} // namespace

void BoxMean(uint8_t* plane, int32_t radius)
{
    constexpr int32_t w = kImageWidth;
    constexpr int32_t h = kImageHeight;
    if (!plane || radius <= 0)
        return;
    // A window never spans more than the plane, whatever the radius.
    const int32_t r = std::min(radius, h);
    const int32_t keptRows = std::min(2 * r + 1, h);
    // The rows above the current one are already overwritten; their old
    // values leave the column sums from these copies.
    auto* kept = static_cast<uint8_t*>(CaptureAlloc(static_cast<size_t>(keptRows) * w));
    if (!kept)
        return;
    uint32_t colSum[w] = {};
    uint32_t divisor[w];
    double inverse[w];
    int32_t windowWidth[w];
    for (int32_t x = 0; x < w; ++x)
        windowWidth[x] = std::min(x + r, w - 1) - std::max(x - r, 0) + 1;

    auto addRow = [&](int32_t y) {
        const uint8_t* row = plane + y * w;
        std::memcpy(kept + (y % keptRows) * w, row, w);
        for (int32_t x = 0; x < w; ++x)
            colSum[x] += row[x];
    };
    for (int32_t y = 0; y < std::min(r, h); ++y)
        addRow(y);

    int32_t lastHeight = 0;
    for (int32_t y = 0; y < h; ++y) {
        if (y - r - 1 >= 0) {
            const uint8_t* old = kept + ((y - r - 1) % keptRows) * w;
            for (int32_t x = 0; x < w; ++x)
                colSum[x] -= old[x];
        }
        if (y + r < h)
            addRow(y + r);
        const int32_t windowHeight = std::min(y + r, h - 1) - std::max(y - r, 0) + 1;
        if (windowHeight != lastHeight) {
            for (int32_t x = 0; x < w; ++x) {
                divisor[x] = static_cast<uint32_t>(windowWidth[x] * windowHeight);
                inverse[x] = 1.0 / divisor[x];
            }
            lastHeight = windowHeight;
        }
        uint32_t sum = 0;
        for (int32_t x = 0; x <= std::min(r, w - 1); ++x)
            sum += colSum[x];
        uint8_t* out = plane + y * w;
        for (int32_t x = 0; x < w; ++x) {
            out[x] = static_cast<uint8_t>(DivideExact(sum, divisor[x], inverse[x]));
            if (x + r + 1 < w)
                sum += colSum[x + r + 1];
            if (x - r >= 0)
                sum -= colSum[x - r];
        }
    }
    CaptureFree(kept);
}
