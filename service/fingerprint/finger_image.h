// Fitting a sensor image into the fixed fingerprint image, and its JPEG.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kFingerImageWidth = 256;
constexpr int kFingerImageHeight = 360;
constexpr size_t kFingerImageBytes = 92160;  // FingerprintImage
constexpr size_t kSensorRawBytes = 307200;   // the raw buffer a sensor captures into
constexpr size_t kFingerJpegBytes = 92160;
constexpr int kFingerJpegQuality = 65;

// Fills `image` (kFingerImageBytes) with white and copies the middle of the
// width x height sensor image from `raw` into it, or the whole sensor image
// into its middle where the sensor is smaller. Sensor row r starts at byte
// r * width. A row part that would lie past `rawBytes`, and every row of a
// negative width or height, stays white: geometry comes from the sensor.
void CenterFingerImage(const uint8_t* raw, size_t rawBytes, int width, int height, uint8_t* image);

// Grey JPEG of a width x height image, baseline, at `quality`, into `out`.
// Returns its length, or 0 when the encoder failed or the JPEG would not fit
// into `capacity` bytes. Never ends the process on an encoder error.
size_t CompressGreyJpeg(const uint8_t* pixels, int width, int height, int quality, uint8_t* out,
                        size_t capacity);

// The fingerprint image (256 x 360) at quality 65 into `out` of `capacity`
// bytes; the length, or 0 on failure.
size_t EncodeFingerJpeg(const uint8_t* image, uint8_t* out, size_t capacity);
