#pragma once
// Sixteen 16-bit counts: one group of 16 levels of a window histogram, or the
// 16 groups of a whole one. The percentile searches turn them into running
// totals and count the lanes still below a target. With SSE2 (every x86_64
// build) the sixteen counts are two registers; without it (the i686 build,
// which must run on processors that lack it) they are plain loops. The choice
// is made at build time.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

struct Counts16 {
    __m128i low;   // lanes 0 .. 7
    __m128i high;  // lanes 8 .. 15
};

inline Counts16 ZeroCounts() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }

inline Counts16 LoadCounts(const uint16_t* lanes) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 8))};
}

inline void StoreCounts(uint16_t* lanes, Counts16 c) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), c.low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 8), c.high);
}

// Adds (or subtracts) 16 byte counts.
inline Counts16 AddByteCounts(Counts16 c, const uint8_t* bytes) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i zero = _mm_setzero_si128();
    return {_mm_add_epi16(c.low, _mm_unpacklo_epi8(b, zero)),
            _mm_add_epi16(c.high, _mm_unpackhi_epi8(b, zero))};
}

inline Counts16 SubtractByteCounts(Counts16 c, const uint8_t* bytes) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i zero = _mm_setzero_si128();
    return {_mm_sub_epi16(c.low, _mm_unpacklo_epi8(b, zero)),
            _mm_sub_epi16(c.high, _mm_unpackhi_epi8(b, zero))};
}

// Lane i becomes base + lanes 0 .. i.
inline Counts16 RunningTotals(Counts16 c, uint16_t base) {
    __m128i low = c.low;
    __m128i high = c.high;
    low = _mm_add_epi16(low, _mm_slli_si128(low, 2));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 2));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 4));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 4));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 8));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 8));
    low = _mm_add_epi16(low, _mm_set1_epi16(static_cast<int16_t>(base)));
    // lane 7 of the low half carried into every lane of the high half
    const __m128i carry = _mm_shufflehi_epi16(low, 0xFF);
    high = _mm_add_epi16(high, _mm_unpackhi_epi64(carry, carry));
    return {low, high};
}

// How many lanes of rising totals (each below 32768) are below `target`.
inline int32_t LanesBelow(Counts16 totals, int32_t target) {
    const __m128i t = _mm_set1_epi16(static_cast<int16_t>(target));
    const __m128i below = _mm_packs_epi16(_mm_cmplt_epi16(totals.low, t), _mm_cmplt_epi16(totals.high, t));
    const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(below));
    // The lanes below form a prefix: its length is the first lane not below.
    return __builtin_ctz(~mask);
}

#else

struct Counts16 {
    uint16_t lane[16];
};

inline Counts16 ZeroCounts() { return Counts16{}; }

inline Counts16 LoadCounts(const uint16_t* lanes) {
    Counts16 c;
    for (int i = 0; i < 16; ++i) c.lane[i] = lanes[i];
    return c;
}

inline void StoreCounts(uint16_t* lanes, Counts16 c) {
    for (int i = 0; i < 16; ++i) lanes[i] = c.lane[i];
}

inline Counts16 AddByteCounts(Counts16 c, const uint8_t* bytes) {
    for (int i = 0; i < 16; ++i) c.lane[i] = static_cast<uint16_t>(c.lane[i] + bytes[i]);
    return c;
}

inline Counts16 SubtractByteCounts(Counts16 c, const uint8_t* bytes) {
    for (int i = 0; i < 16; ++i) c.lane[i] = static_cast<uint16_t>(c.lane[i] - bytes[i]);
    return c;
}

inline Counts16 RunningTotals(Counts16 c, uint16_t base) {
    uint16_t total = base;
    for (int i = 0; i < 16; ++i) {
        total = static_cast<uint16_t>(total + c.lane[i]);
        c.lane[i] = total;
    }
    return c;
}

inline int32_t LanesBelow(Counts16 totals, int32_t target) {
    int32_t below = 0;
    for (int i = 0; i < 16; ++i) below += totals.lane[i] < target;
    return below;
}

#endif
