#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ref {

namespace {
constexpr int W = 256, H = 360;

int64_t FloorDiv(int64_t n, int64_t d) {
    int64_t q = n / d;
    return (n % d != 0 && ((n < 0) != (d < 0))) ? q - 1 : q;
}

int64_t ClampTo(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }
}  // namespace

std::array<uint8_t, 256> ToneTable(int brightness, int contrast, bool invert) {
    std::array<uint8_t, 256> t{};
    // floor((2b - 128) * 127 / 128), then floor((c / 128)^n * k), n = 1 or 3.
    const int64_t base = FloorDiv((2 * brightness - 128) * 127, 128);
    for (int i = 0; i < 256; ++i) {
        const int64_t k = base + i - 127;
        const int64_t v = contrast <= 99
                              ? FloorDiv(contrast * k, 128)
                              : FloorDiv(int64_t{contrast} * contrast * contrast * k, 128 * 128 * 128);
        const int64_t c = ClampTo(v, 0, 255);
        t[i] = static_cast<uint8_t>(invert ? 255 - c : c);
    }
    return t;
}

void Smooth2x2(uint8_t* frame, const uint8_t* table) {
    Image orig(frame, frame + kFrameBytes);
    for (int y = 0; y < 479; ++y) {
        for (int x = 0; x < 639; ++x) {
            const int s = orig[y * 640 + x] + orig[y * 640 + x + 1] + orig[(y + 1) * 640 + x] +
                          orig[(y + 1) * 640 + x + 1];
            const int v = (s + 2) / 4;
            frame[y * 640 + x] = static_cast<uint8_t>(table ? table[v] : v);
        }
    }
}

void FlatFieldCorrect(const uint8_t* bright, const uint8_t* dark, uint8_t* frame) {
    for (int i = 0; i < kFrameBytes; ++i) {
        const int b = bright[i], d = dark[i], p = frame[i];
        if (b - d <= 0) {
            frame[i] = 0;
            continue;
        }
        const double v = std::trunc(static_cast<double>(p - d) * 245.0 / (b - d) + 5.0);
        frame[i] = static_cast<uint8_t>(std::min(std::max(v, 0.0), 250.0));
    }
}

void Remap(uint8_t* dst, const uint8_t* src, int sw, int sh, int ow, int oh, const int32_t c[8]) {
    const int64_t A = int64_t{c[0]} - c[2];
    const int64_t D = int64_t{c[6]} - c[4];
    for (int64_t j = 0; j < oh; ++j) {
        const int64_t U = (A + D) * j - A * oh;
        const int64_t N = (D * c[1] + A * c[5]) * j + U / 32 - A * oh * c[5];
        uint8_t* row = dst + j * ow;
        if (U / 16 == 0) {  // no source row: outside
            std::fill_n(row, ow, uint8_t{255});
            continue;
        }
        const int64_t V = N / (U / 16);
        if (V < 0 || V >= 16 * int64_t{sh}) {
            std::fill_n(row, ow, uint8_t{255});
            continue;
        }
        const int64_t r = FloorDiv(V, 16), f = V - 16 * r;
        int64_t t = ow / 2;
        for (int i = 0; i < ow; ++i, t += D) {
            const int64_t u = t / ow + c[4];
            const int64_t X = (U / 2 - u * A * oh + (int64_t{c[0]} * c[6] - int64_t{c[2]} * c[4]) * j) / U;
            if (X < 0 || X >= sw) {
                row[i] = 255;
                continue;
            }
            const int64_t p = r * sw + X;
            row[i] = (f == 0 || r + 1 >= sh)
                         ? src[p]
                         : static_cast<uint8_t>((src[p] * (16 - f) + src[p + sw] * f + 8) / 16);
        }
    }
}

void Mean3x3(int width, uint8_t* image, int height) {
    Image orig(image, image + width * height);
    for (int y = 0; y < height; ++y) {
        const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, height - 1);
        const int n = y1 - y0 + 1;
        auto sum = [&](int xa, int xb) {
            int s = 0;
            for (int yy = y0; yy <= y1; ++yy)
                for (int xx = xa; xx <= xb; ++xx) s += orig[yy * width + xx];
            return s;
        };
        for (int x = 0; x < width; ++x) {
            int v;
            if (x == 0)
                v = sum(0, 1) / (2 * n);
            else if (x == 1)
                v = sum(0, 2) / (3 * n);
            else if (x == width - 1)
                v = sum(width - 2, width - 1) / (2 * n);
            else
                v = n == 2 ? sum(x - 1, x + 1) / 6 : (sum(x - 1, x + 1) * 113 + 512) >> 10;
            image[y * width + x] = static_cast<uint8_t>(v);
        }
    }
}

namespace {
int LowestWith(const std::vector<int64_t>& h, bool strict, int64_t limit) {
    int64_t s[257] = {};
    for (int L = 255; L >= 0; --L) s[L] = s[L + 1] + h[L];  // S(L)
    for (int L = 40; L <= 255; ++L)
        if (strict ? s[L] < limit : s[L] <= limit) return L;
    return 255;
}

int HighestWith(const std::vector<int64_t>& h, int highest, int64_t limit) {
    int64_t c[256];
    for (int i = 0; i < 256; ++i) c[i] = (i ? c[i - 1] : 0) + h[i];  // C(i)
    for (int i = highest; i >= 0; --i)
        if (c[i] <= limit) return i;
    return 0;
}

void Blank(uint8_t* image, int lo, int mid, int floor, int span) {
    for (int i = 0; i < W * H; ++i) {
        const int p = image[i];
        image[i] = static_cast<uint8_t>(p <= lo    ? floor
                                        : p >= mid ? floor + span
                                                   : (p - lo) * span / (mid - lo) + floor);
    }
}
}  // namespace

GlobalLevels Levels(const uint8_t* image) {
    std::vector<int64_t> h(256);
    for (int i = 0; i < W * H; ++i) ++h[image[i]];
    return {LowestWith(h, true, 6144), LowestWith(h, false, 30720), HighestWith(h, 192, 2304)};
}

WindowLevels LocalLevels(int x0, int y0, int x1, int y1, const uint8_t* image) {
    std::vector<int64_t> h(256);
    int64_t n = 0;
    for (int y = y0; y < std::min(y1, H); ++y)
        for (int x = x0; x < std::min(x1, W); ++x, ++n) ++h[image[y * W + x]];
    return {LowestWith(h, true, n / 30), LowestWith(h, false, n / 10), HighestWith(h, 249, n / 40)};
}

int LocalPercentiles(int x0, int y0, int x1, int y1, const uint8_t* image, uint8_t* maskCell) {
    const WindowLevels w = LocalLevels(x0, y0, x1, y1, image);
    *maskCell = (w.top - w.low < 40 && w.top > 80) ? 255 : 0;
    return w.level;
}

std::vector<uint8_t> Element(int id, int d, int* size) {
    std::vector<uint8_t> e;
    if (id == 0) {
        const int r = d / 2;
        *size = d;
        for (int dy = -r; dy <= d - 1 - r; ++dy)
            for (int dx = -r; dx <= d - 1 - r; ++dx) e.push_back(dx * dx + dy * dy <= r * r);
    } else {
        *size = 5;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                e.push_back(id == 103 ? std::abs(dx) + std::abs(dy) <= 2
                                      : !(std::abs(dx) == 2 && std::abs(dy) == 2));
    }
    return e;
}

namespace {
// from 0 cells to 255 (dilate) or 255 cells to 0 (erode), member by member.
void Morph(int id, int d, bool erode, bool borderFires, uint8_t* grid) {
    int size = 0;
    const std::vector<uint8_t> e = Element(id, d, &size);
    const int r = size / 2;
    const Image copy(grid, grid + 5760);
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (copy[y * 64 + x] != (erode ? 255 : 0)) continue;
            bool fire = false;
            for (int k = 0; k < size * size; ++k) {
                if (!e[k]) continue;
                const int xx = x + k % size - r, yy = y + k / size - r;
                if (xx < 0 || yy < 0 || xx >= 64 || yy >= 90) {
                    fire = fire || borderFires;
                    continue;
                }
                const uint8_t v = copy[yy * 64 + xx];
                fire = fire || (erode ? v == 0 : v != 0);
            }
            if (fire) grid[y * 64 + x] = erode ? 0 : 255;
        }
    }
}
}  // namespace

void DilateMask(int id, uint8_t* grid) { Morph(id, 0, false, false, grid); }

void DilateMaskBorder(uint8_t* grid) { Morph(104, 0, false, true, grid); }

void ErodeMask(uint8_t* grid) { Morph(0, 15, true, false, grid); }

void BoxMean(uint8_t* plane, int radius) {
    // The window sum as the sum of its rows' sums, each taken whole.
    std::vector<int64_t> rowSum(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, W - 1); ++xx)
                rowSum[y * W + x] += plane[y * W + xx];
    for (int y = 0; y < H; ++y) {
        const int y0 = std::max(y - radius, 0), y1 = std::min(y + radius, H - 1);
        for (int x = 0; x < W; ++x) {
            int64_t s = 0;
            for (int yy = y0; yy <= y1; ++yy) s += rowSum[yy * W + x];
            const int64_t n =
                int64_t{y1 - y0 + 1} * (std::min(x + radius, W - 1) - std::max(x - radius, 0) + 1);
            plane[y * W + x] = static_cast<uint8_t>(s / n);
        }
    }
}

void EnhanceImage(uint8_t* image, int* lastLevel, int* previousLevel) {
    const GlobalLevels g = Levels(image);
    const int prev = *previousLevel;
    const bool finger = int64_t{prev} - g.lo > 20 || (g.lo < 30 && g.hi > 50) || g.hi - g.lo > 50;
    *previousLevel = *lastLevel;
    *lastLevel = g.lo;
    if (!finger) {
        if (g.hi < 50)
            Blank(image, g.lo, g.mid, 4, 11);
        else
            Blank(image, g.lo, g.mid, 238, 13);
        return;
    }
    Image level(5760), mask(5760);
    for (int bi = 0; bi < 90; ++bi) {
        for (int bj = 0; bj < 64; ++bj) {
            const int bx = 4 * bj - 16, by = 4 * bi - 16;
            level[bi * 64 + bj] = static_cast<uint8_t>(LocalPercentiles(
                std::max(bx, 0), std::max(by, 0), bx + 32, by + 32, image, &mask[bi * 64 + bj]));
        }
    }
    int64_t sum = 92160;
    for (uint8_t m : mask) sum += m;
    if (256 - sum / 90 / 64 < 51) {
        Blank(image, g.lo, g.mid, 238, 13);
        return;
    }
    DilateMask(103, mask.data());
    DilateMaskBorder(mask.data());
    DilateMaskBorder(mask.data());
    ErodeMask(mask.data());
    DilateMask(104, mask.data());
    Mean3x3(64, mask.data(), 90);
    Image M(W * H), L(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            M[y * W + x] = mask[(y / 4) * 64 + x / 4];
            L[y * W + x] = level[(y / 4) * 64 + x / 4];
        }
    BoxMean(M.data(), 20);
    BoxMean(L.data(), 4);
    for (int i = 0; i < W * H; ++i) {
        const int p = image[i], m = M[i], l = L[i];
        const int v = m * 220 / 255;
        image[i] = static_cast<uint8_t>(p <= g.lo ? v
                                        : p >= l  ? 250
                                                  : v + (p - g.lo) * (250 - v) / (l - g.lo));
    }
}

void ProcessFrame(Channel& ch, int options, uint8_t* frame, uint8_t* result) {
    Smooth2x2(frame, ch.tone.data());
    if (options & 1) FlatFieldCorrect(ch.bright, ch.dark, frame);
    const SensorGeometry& g = ch.geometry;
    const int sw = g.cropWidth, sh = g.cropHeight, ow = g.outputWidth, oh = g.outputHeight;
    // Crop, with pixels off the frame undefined (255).
    Image crop(static_cast<size_t>(sw) * sh);
    for (int r = 0; r < sh; ++r)
        for (int s = 0; s < sw; ++s) {
            const int y = g.cropY + r, x = g.cropX + s;
            crop[r * sw + s] = (x < 640 && y < 480) ? frame[y * 640 + x] : 255;
        }
    Image remapped(static_cast<size_t>(ow) * oh);
    Remap(remapped.data(), crop.data(), sw, sh, ow, oh, g.c);
    if (ch.rotate) std::reverse(remapped.begin(), remapped.end());
    const int x0 = (ow - 256) / 2;
    const int y0 = oh - 360 - (oh - 360) / 2;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 256; ++x) {
            const int sy = y0 + y, sx = x0 + x;
            result[y * 256 + x] = (sy >= 0 && sy < oh && sx >= 0 && sx < ow) ? remapped[sy * ow + sx] : 255;
        }
    if (options & 2) EnhanceImage(result, &ch.lastLevel, &ch.previousLevel);
}

}  // namespace ref
