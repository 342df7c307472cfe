#pragma once
// The division of the box means: a window sum of byte values over its count,
// truncated, by one multiplication with the count's reciprocal.
#include <cstdint>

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
