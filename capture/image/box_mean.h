#pragma once
// Box means: the division of a window sum of byte values over its count,
// truncated, by one multiplication with the count's reciprocal; and the box
// means of a block grid enlarged to the image, taken row by row.
#include <cstdint>

#include "enhance.h"

// Counts below this take the single-precision form; larger windows the double one.
constexpr uint32_t kFloatWindowLimit = 16384;

inline float WindowInverse(uint32_t count) { return 1.0f / static_cast<float>(count); }

// floor(sum / count) = floor((sum + 0.5) / count), and the half keeps the
// quotient at least 0.5 / count from a whole number: more than single
// precision loses on quotients up to 255 while count < kFloatWindowLimit.
inline uint8_t WindowMean(uint32_t sum, float inverse) {
    return static_cast<uint8_t>(
        static_cast<int32_t>((static_cast<float>(static_cast<int32_t>(sum)) + 0.5f) * inverse));
}

// The same for any window of the plane; far more than double precision loses.
inline uint8_t WideWindowMean(uint32_t sum, double inverse) {
    return static_cast<uint8_t>(static_cast<int32_t>((static_cast<double>(sum) + 0.5) * inverse));
}

// Where the processor has 256-bit integer vectors the box means and the
// finger mapping use them (x86_64 builds, chosen at run time); false keeps
// them to the 128-bit form, so that one machine can check both.
void AllowWideVectors(bool allowed);
bool WideVectors();

// WindowMean for `count` sums, each with its own inverse (all from counts
// below kFloatWindowLimit); vectorised where the target allows.
void WindowMeans(const uint32_t* sums, const float* inverses, uint8_t* means, int32_t count);

#if defined(__SSE2__)
#include <emmintrin.h>

// WindowMean of eight sums (below 2^31) as eight 16-bit lanes.
inline __m128i WindowMeansOfEight(const uint32_t* sums, const float* inverses) {
    const __m128 half = _mm_set1_ps(0.5f);
    __m128i q[2];
    for (int k = 0; k < 2; ++k) {
        const __m128 sum = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * k)));
        q[k] = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(sum, half), _mm_loadu_ps(inverses + 4 * k)));
    }
    return _mm_packs_epi32(q[0], q[1]);
}

#include <immintrin.h>

// Functions for processors with 256-bit integer vectors, which x86_64 does
// not promise: call them only where WideVectors() holds.
#define KV_WIDE __attribute__((target("avx2")))

// Sixteen bytes as sixteen 16-bit lanes.
KV_WIDE inline __m256i Widened(const uint8_t* sixteen) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

// WindowMean of sixteen sums, as sixteen 16-bit lanes in order.
KV_WIDE inline __m256i WindowMeansOfSixteen(const uint32_t* sums, const float* inverses) {
    const __m256 half = _mm256_set1_ps(0.5f);
    __m256i q[2];
    for (int k = 0; k < 2; ++k) {
        const __m256 sum =
            _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 8 * k)));
        q[k] =
            _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(sum, half), _mm256_loadu_ps(inverses + 8 * k)));
    }
    // The pack works within each 128-bit half: put the four quarters back in order.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(q[0], q[1]), 0xD8);
}
#endif

// Largest radius the grid box means take; its windows stay below kFloatWindowLimit.
constexpr int32_t kMaxGridRadius = 63;

// The window sums along each row of a 64 x 90 grid enlarged to 256 x 360
// (each cell repeated over 4 x 4 pixels), one row per grid row: a row sum
// stays below 65536 whatever the radius.
struct BlockBoxSums {
    uint16_t row[kGridHeight][kImageWidth];
};

// BoxMean of the enlarged grid without enlarging it: the row sums are taken
// once per grid row, and the rows of the means come out in order, each from
// running column sums over the window rows. Call Row for y = 0, 1, ... 359.
class BoxMeanRows {
  public:
    // radius 1 .. kMaxGridRadius
    BoxMeanRows(const uint8_t* grid, int32_t radius, BlockBoxSums* rowSums);
    void Row(int32_t y, uint8_t* means);
    // Row without the division: the means of row y are WindowMeans of Sums()
    // and Inverses().
    void Slide(int32_t y);
    const uint32_t* Sums() const { return columnSums_; }
    const float* Inverses() const { return inverses_; }

  private:
    const BlockBoxSums* rowSums_;
    int32_t radius_;
    int32_t lastHeight_ = 0;
    uint32_t columnSums_[kImageWidth];
    int32_t windowWidth_[kImageWidth];
    float inverses_[kImageWidth];
};
