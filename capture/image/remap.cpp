// Keystone remap: the output rectangle is mapped onto a trapezoid of the crop.
// The two divisions per pixel are paid once per geometry; frames after that
// cost one table look-up and one blend per pixel.
#include <climits>
#include <cstring>

#include "capture_alloc.h"
#include "pipeline.h"

namespace {

bool CoefficientsInRange(const int32_t c[8]) {
    for (int i = 0; i < 8; ++i) {
        if (c[i] < kMinCoefficient || c[i] > kMaxCoefficient) return false;
    }
    return true;
}

// Output pixels from the tables. A pixel whose next row lies past the source
// blends with itself, which gives S[p] as the unblended rule asks.
void ApplyRemapTables(const RemapCache* cache, uint8_t* dst, const uint8_t* src, int32_t sw, int32_t sh,
                      int64_t count) {
    const int64_t sourceBytes = int64_t{sw} * sh;
    for (int64_t k = 0; k < count; ++k) {
        const int32_t offset = cache->offsets[k];
        if (offset == kRemapOutside) {
            dst[k] = 255;
            continue;
        }
        const int32_t weight = cache->weights[k];
        const int32_t here = src[offset];
        const int32_t below = offset + int64_t{sw} < sourceBytes ? src[offset + sw] : here;
        dst[k] = static_cast<uint8_t>((here * (16 - weight) + below * weight + 8) >> 4);
    }
}

// The offset and weight of every output pixel. All products are taken in 64
// bits: with 16-bit coefficients and 12-bit sizes they reach about 2^45.
void BuildRemapTables(RemapCache* cache, int32_t sw, int32_t sh, int32_t ow, int32_t oh, const int32_t c[8]) {
    const int64_t c0 = c[0], c1 = c[1], c2 = c[2], c4 = c[4], c5 = c[5], c6 = c[6];
    const int64_t a = c0 - c2;
    const int64_t d = c6 - c4;
    const int64_t cross = c0 * c6 - c2 * c4;
    for (int64_t j = 0; j < oh; ++j) {
        int32_t* offsets = cache->offsets + j * ow;
        uint8_t* weights = cache->weights + j * ow;
        const int64_t u = (a + d) * j - a * oh;
        const int64_t rowDivisor = u / 16;
        // A row whose divisor vanishes has no defined source row: outside.
        const int64_t v = rowDivisor == 0 ? -1 : ((d * c1 + a * c5) * j + u / 32 - a * oh * c5) / rowDivisor;
        if (v < 0 || v >= 16 * int64_t{sh}) {
            for (int32_t i = 0; i < ow; ++i) {
                offsets[i] = kRemapOutside;
                weights[i] = 0;
            }
            continue;
        }
        const int64_t r = v >> 4;
        const uint8_t f = static_cast<uint8_t>(v & 15);
        int64_t t = ow / 2;
        for (int32_t i = 0; i < ow; ++i, t += d) {
            const int64_t column = t / ow + c4;
            const int64_t x = (u / 2 - column * a * oh + cross * j) / u;
            if (x < 0 || x >= sw) {
                offsets[i] = kRemapOutside;
                weights[i] = 0;
            } else {
                offsets[i] = static_cast<int32_t>(r * sw + x);
                weights[i] = f;
            }
        }
    }
}

}  // namespace

void FreeRemapTables(RemapCache* cache) {
    CaptureFree(cache->offsets);
    CaptureFree(cache->weights);
    cache->offsets = nullptr;
    cache->weights = nullptr;
}

bool RemapKeystone(RemapCache* cache, uint8_t* dst, const uint8_t* src, int32_t sw, int32_t sh, int32_t ow,
                   int32_t oh, const int32_t coefficients[8]) {
    // Offsets are 32-bit, so the source must be addressable with them.
    if (sw < 0 || sh < 0 || ow < 0 || oh < 0 || ow > kMaxOutputSide || oh > kMaxOutputSide ||
        int64_t{sw} * sh > INT32_MAX)
        return true;
    const int64_t count = int64_t{ow} * oh;
    if (!CoefficientsInRange(coefficients)) {
        std::memset(dst, 255, count);
        return true;
    }
    int32_t keys[12] = {sw, sh, ow, oh};
    std::memcpy(keys + 4, coefficients, 8 * sizeof(int32_t));
    const bool hit = cache->offsets && cache->weights && std::memcmp(keys, cache->keys, sizeof keys) == 0;
    if (!hit) {
        FreeRemapTables(cache);
        // One extra entry keeps an empty output from asking for zero bytes.
        cache->offsets = static_cast<int32_t*>(CaptureAlloc((count + 1) * sizeof(int32_t)));
        cache->weights = static_cast<uint8_t*>(CaptureAlloc(count + 1));
        if (!cache->offsets || !cache->weights) {
            // Without tables nothing can be mapped; the next frame tries again.
            FreeRemapTables(cache);
            return false;
        }
        std::memcpy(cache->keys, keys, sizeof keys);
        BuildRemapTables(cache, sw, sh, ow, oh, coefficients);
    }
    ApplyRemapTables(cache, dst, src, sw, sh, count);
    return true;
}
