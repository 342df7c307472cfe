// Frame-sized smoothing, flat-field correction and the 3 x 3 mean.
#include <cstring>

#include "int_math.h"
#include "pipeline.h"

namespace {
bool IsIdentity(const uint8_t* table) {
    for (int i = 0; i < 256; ++i) {
        if (table[i] != i) return false;
    }
    return true;
}
}  // namespace

void Smooth2x2(uint8_t* frame, const uint8_t* toneTable) {
    // Brightness and contrast 128 give the identity table: skip the look-ups.
    if (toneTable && IsIdentity(toneTable)) toneTable = nullptr;
    // Each pixel reads only its right and lower neighbours, so a row can be
    // averaged into a scratch row from the unchanged frame and written back.
    uint8_t mean[kFrameWidth - 1];
    for (int y = 0; y < kFrameHeight - 1; ++y) {
        uint8_t* row = frame + y * kFrameWidth;
        const uint8_t* below = row + kFrameWidth;
        for (int x = 0; x < kFrameWidth - 1; ++x)
            mean[x] = static_cast<uint8_t>((row[x] + row[x + 1] + below[x] + below[x + 1] + 2) >> 2);
        if (toneTable) {
            for (int x = 0; x < kFrameWidth - 1; ++x) row[x] = toneTable[mean[x]];
        } else {
            std::memcpy(row, mean, sizeof mean);
        }
    }
}

namespace {
struct FlatFieldTables {
    uint64_t reciprocalOf[256];  // for the ranges 1 .. 255
};

FlatFieldTables MakeFlatFieldTables() {
    FlatFieldTables t{};
    for (uint32_t d = 1; d < 256; ++d) t.reciprocalOf[d] = ReciprocalOf(d);
    return t;
}
}  // namespace

void FlatFieldCorrect(const uint8_t* bright, const uint8_t* dark, uint8_t* frame) {
    static const FlatFieldTables tables = MakeFlatFieldTables();
    for (int i = 0; i < kFrameBytes; ++i) {
        const int32_t range = bright[i] - dark[i];
        if (range <= 0) {
            frame[i] = 0;
            continue;
        }
        // Truncating (p - d) * 245 / range + 5 is flooring wherever the sum is
        // positive; where it is not, both clamp to 0. |(p - d) * 245| < 2^16.
        const uint64_t reciprocal = tables.reciprocalOf[range];
        const int32_t scaled = (frame[i] - dark[i]) * 245;
        const int32_t quotient =
            scaled >= 0 ? static_cast<int32_t>(DivideByReciprocal(scaled, reciprocal))
                        : -static_cast<int32_t>(DivideByReciprocal(-scaled + range - 1, reciprocal));
        frame[i] = static_cast<uint8_t>(Clamp(quotient + 5, 0, 250));
    }
}

namespace {
constexpr int kMeanMaxSide = 1024;

// One output row from the column sums of its window rows (n rows each).
// Every output reads at most three column sums, so each costs the same
// whatever the image; the interior loop has no carried sum and vectorises.
template <int n>
void MeanRow(const uint16_t* colSum, int32_t width, uint8_t* out) {
    out[0] = static_cast<uint8_t>((colSum[0] + colSum[1]) / (2 * n));
    out[1] = static_cast<uint8_t>((colSum[0] + colSum[1] + colSum[2]) / (3 * n));
    for (int32_t x = 2; x <= width - 2; ++x) {
        const uint32_t s = colSum[x - 1] + colSum[x] + colSum[x + 1];
        // For a full 3 x 3 window the division by 9 is (S * 113 + 512) >> 10.
        out[x] = static_cast<uint8_t>(n == 3 ? (s * 113 + 512) >> 10 : s / 6);
    }
    out[width - 1] = static_cast<uint8_t>((colSum[width - 2] + colSum[width - 1]) / (2 * n));
}
}  // namespace

void Mean3x3(int32_t width, uint8_t* image, int32_t height) {
    if (!image || width < 3 || height < 2 || width > kMeanMaxSide || height > kMeanMaxSide) return;
    // Copies of the unchanged rows y - 1, y and y + 1, rotating as y advances.
    uint8_t rows[3][kMeanMaxSide];
    uint16_t colSum[kMeanMaxSide];
    uint8_t* above = rows[0];
    uint8_t* current = rows[1];
    uint8_t* below = rows[2];
    std::memcpy(current, image, width);
    for (int32_t y = 0; y < height; ++y) {
        const bool hasAbove = y > 0;
        const bool hasBelow = y + 1 < height;
        if (hasBelow) std::memcpy(below, image + (y + 1) * width, width);
        uint8_t* out = image + y * width;
        if (hasAbove && hasBelow) {
            for (int32_t x = 0; x < width; ++x)
                colSum[x] = static_cast<uint16_t>(above[x] + current[x] + below[x]);
            MeanRow<3>(colSum, width, out);
        } else {
            const uint8_t* other = hasAbove ? above : below;
            for (int32_t x = 0; x < width; ++x) colSum[x] = static_cast<uint16_t>(current[x] + other[x]);
            MeanRow<2>(colSum, width, out);
        }
        uint8_t* oldest = above;
        above = current;
        current = below;
        below = oldest;
    }
}
