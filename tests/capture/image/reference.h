#pragma once
// Straightforward forms of the capture image steps, written from their
// definitions with no shortcut (whole-window sums, per-member morphology,
// plain divisions, remap without tables). The library's optimised steps are
// checked against these.
#include <array>
#include <cstdint>
#include <vector>

#include "capture_state.h"

namespace ref {

using Image = std::vector<uint8_t>;

std::array<uint8_t, 256> ToneTable(int brightness, int contrast, bool invert);
void Smooth2x2(uint8_t* frame, const uint8_t* table);
void FlatFieldCorrect(const uint8_t* bright, const uint8_t* dark, uint8_t* frame);
// Steps 1 to 3 of the remap, output computed directly while mapping.
void Remap(uint8_t* dst, const uint8_t* src, int sw, int sh, int ow, int oh, const int32_t c[8]);
void Mean3x3(int width, uint8_t* image, int height);

struct GlobalLevels {
    int hi, mid, lo;
};
GlobalLevels Levels(const uint8_t* image);
struct WindowLevels {
    int level, top, low;
};
WindowLevels LocalLevels(int x0, int y0, int x1, int y1, const uint8_t* image);
int LocalPercentiles(int x0, int y0, int x1, int y1, const uint8_t* image, uint8_t* maskCell);
std::vector<uint8_t> Element(int id, int diameter, int* size);
void DilateMask(int id, uint8_t* grid);
void DilateMaskBorder(uint8_t* grid);
void ErodeMask(uint8_t* grid);
void BoxMean(uint8_t* plane, int radius);
void EnhanceImage(uint8_t* image, int* lastLevel, int* previousLevel);

// The whole pipeline on one frame; `work` receives R (92160 bytes).
struct Channel {
    std::array<uint8_t, 256> tone;
    int rotate;
    const uint8_t* bright;
    const uint8_t* dark;
    SensorGeometry geometry;
    int lastLevel, previousLevel;
};
void ProcessFrame(Channel& channel, int options, uint8_t* frame, uint8_t* result);

}  // namespace ref
