#pragma once
// Integer helpers with the rounding the image steps are defined by.
#include <cstdint>

// floor(v / 2^shift): an arithmetic right shift without relying on how the
// compiler shifts negative values.
inline int64_t FloorShift(int64_t v, int shift) {
    return v >= 0 ? v >> shift : -((-v + (int64_t{1} << shift) - 1) >> shift);
}

inline int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : static_cast<int32_t>(v));
}

// Exact n / d for 0 <= n < 2^20 and 1 <= d < 2^11 by one multiply:
// with m = ceil(2^32 / d) the error n * (m * d - 2^32) stays below 2^32.
inline uint64_t ReciprocalOf(uint32_t d) { return ((uint64_t{1} << 32) + d - 1) / d; }

inline uint32_t DivideByReciprocal(uint32_t n, uint64_t reciprocal) {
    return static_cast<uint32_t>((n * reciprocal) >> 32);
}
