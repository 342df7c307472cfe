#pragma once
// Image enhancement of the 256 x 360 result image: finger or blank decision,
// then a local contrast stretch driven by a 64 x 90 grid of 4 x 4 blocks.
#include <cstdint>

#include "capture_state.h"

constexpr int kGridWidth = 64;
constexpr int kGridHeight = 90;
constexpr int kGridCells = kGridWidth * kGridHeight;  // 5760

// Element ids: 0 a disk of a given diameter, 103 a 5 x 5 diamond,
// 104 a 5 x 5 square without its corners.
constexpr int kElementDisk = 0;
constexpr int kElementDiamond = 103;
constexpr int kElementRounded = 104;
constexpr int kMaxElementSide = 31;

struct StructuringElement {
    int32_t size;                                      // side of the square; 0 for an unknown id or diameter
    uint8_t flags[kMaxElementSide * kMaxElementSide];  // row by row, 1 = member
};

// In place on R; updates the history levels kept in `cache`. False, with the
// image and the history as they were, when its scratch block could not be
// allocated.
bool EnhanceImage(uint8_t* image, RemapCache* cache);

// Window [x0, x1) x [y0, y1), clipped to the image. Returns the window's bright
// level and writes 255 (background) or 0 (finger) into *maskCell.
int32_t LocalPercentiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t* image,
                         uint8_t* maskCell);

// The percentile levels behind LocalPercentiles, for a window of n pixels:
// level, the lowest L from 40 with fewer than n / 30 pixels at L or above;
// top, the lowest L from 40 with at most n / 10 there; low, the highest i
// up to 249 with at most n / 40 pixels at i or below.
struct WindowLevels {
    int32_t level;
    int32_t top;
    int32_t low;
};
WindowLevels LocalLevels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t* image);

// 255 (background) when top - low < 40 and top > 80, else 0 (finger).
constexpr int32_t kBackgroundSpan = 40;
constexpr int32_t kBackgroundTop = 80;
inline uint8_t MaskCellOf(const WindowLevels& w) {
    return (w.top - w.low < kBackgroundSpan && w.top > kBackgroundTop) ? 255 : 0;
}

StructuringElement MakeStructuringElement(int32_t id, int32_t diameter);

// Morphology on the 64 x 90 mask grid.
void DilateMask(int32_t elementId, uint8_t* grid);
void DilateMaskBorder(uint8_t* grid);
void ErodeMask(uint8_t* grid);

// The five steps that clean the enhancement's two-valued mask grid (0 finger,
// 255 background), in their order: DilateMask with the diamond,
// DilateMaskBorder twice, ErodeMask, DilateMask with element 104.
void CleanMask(uint8_t* grid);

// Box mean of radius `radius` over a 256 x 360 plane, in place. An allocation
// failure leaves the plane unchanged.
void BoxMean(uint8_t* plane, int32_t radius);

// The finger mapping of `count` pixels, each with the means of the enlarged
// mask (m) and level (l) grids at its place: the floor m * 220 / 255 at or
// below lo, 250 at or above l, a linear stretch between.
void MapFingerRow(uint8_t* pixels, const uint8_t* maskMeans, const uint8_t* levelMeans, int32_t lo,
                  int32_t count);
