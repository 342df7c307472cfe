#pragma once
// The frame pipeline: a 640 x 480 sensor frame becomes the 256 x 360
// fingerprint image, with the tone table, keystone remap and output forms.
//
// This folder is the image side of the capture library, platform-free and
// without device access: pipeline.cpp (crop, cut, raw and BMP forms, the
// order of the steps), tone.cpp (tone table, brightness, contrast),
// filters.cpp (2 x 2 smoothing, 3 x 3 mean, flat-field correction), remap.cpp
// (keystone remap and its cache), enhance.cpp (finger or blank, local
// percentiles, contrast stretch) with its helpers box_mean.cpp (box means over
// the block grid) and morphology.cpp (masks, dilation, erosion), and the
// arithmetic helpers int_math.h and lanes.h.
#include <cstdint>

#include "capture_state.h"

// Offset-table entry of an output pixel whose source lies outside the crop.
constexpr int32_t kRemapOutside = -1;

// Largest output side a parameter block can describe (12-bit field), and the
// coefficient range (signed 16-bit words); the remap rejects anything beyond.
constexpr int32_t kMaxOutputSide = 0xFFF;
constexpr int32_t kMinCoefficient = -32768;
constexpr int32_t kMaxCoefficient = 32767;

// Mirrored (255 - v) when the channel's sensor sets its tone inversion bit.
void BuildToneTable(int32_t brightness, int32_t contrast, ChannelRecord* channel);
void SetChannelBrightness(ChannelRecord* channel, int32_t value);
void SetChannelContrast(ChannelRecord* channel, int32_t value);

// ProcessCapturedFrame's result when the remap tables or the enhancement's
// scratch block could not be allocated: no image was made, `bmp` is untouched.
constexpr int kPipelineNoMemory = -2;

// Leaves the 256 x 360 result in the first 92160 bytes of `work` (307200 bytes).
// With `bmp` (93238 bytes) also writes the BMP form and returns 1078; else 1.
// kPipelineNoMemory when a block it needs could not be allocated.
int ProcessCapturedFrame(ChannelRecord* channel, uint8_t* frame, uint8_t* work, uint8_t* bmp);

// 2 x 2 mean of a 640 x 480 frame in place, through `toneTable` when given.
void Smooth2x2(uint8_t* frame, const uint8_t* toneTable);
void FlatFieldCorrect(const uint8_t* bright, const uint8_t* dark, uint8_t* frame);

// Writes ow * oh bytes to `dst` from the sw x sh source. Sizes must lie in
// 0..4095; coefficients outside signed 16 bits give an all-255 output. False,
// with nothing written and no tables kept, when the tables could not be allocated.
bool RemapKeystone(RemapCache* cache, uint8_t* dst, const uint8_t* src, int32_t sw, int32_t sh, int32_t ow,
                   int32_t oh, const int32_t coefficients[8]);
void FreeRemapTables(RemapCache* cache);

// 3 x 3 mean in place; widths 3..1024 and heights 2..1024, others untouched.
void Mean3x3(int32_t width, uint8_t* image, int32_t height);

int WriteBmpHeader(uint8_t* buffer);
// The raw form: the result image with its rows in reverse order.
void WriteRawImage(const uint8_t* result, uint8_t* raw);
