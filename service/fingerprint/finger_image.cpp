/*
 * Crops or pads a sensor frame around its centre into the fixed white image, and encodes that
 * image as a JPEG.
 */
#include "finger_image.h"

#include <cstring>

void CenterFingerImage(const uint8_t* raw, size_t rawBytes, int width, int height, uint8_t* image) {
    std::memset(image, 255, kFingerImageBytes);
    if (width < 0 || height < 0) return;
    // Truncated toward zero, as the sensor's frame is centred.
    const int top = (height - kFingerImageHeight) / 2;
    const int left = (width - kFingerImageWidth) / 2;
    // Sensor 300 x 400 gives top 20 and left 22, so sensor rows 20 to 379, columns 22 to 277, are
    // copied. Sensor 200 x 300 gives top -30 and left -28, so all 300 rows land from image row 30,
    // each 200 bytes at column 28.
    const int firstRow = top >= 0 ? 0 : -top;
    const int rows = top >= 0 ? kFingerImageHeight : height;
    const int destColumn = left >= 0 ? 0 : -left;
    const size_t count = left >= 0 ? kFingerImageWidth : static_cast<size_t>(width);
    const uint64_t sourceColumn = left >= 0 ? static_cast<uint64_t>(left) : 0;
    for (int i = 0; i < rows; ++i) {
        const int imageRow = firstRow + i;
        const uint64_t sensorRow = static_cast<uint64_t>(top >= 0 ? top + i : i);
        const uint64_t from = sensorRow * static_cast<uint64_t>(width) + sourceColumn;
        if (from > rawBytes || rawBytes - from < count) break;  // later rows start further on
        std::memcpy(image + static_cast<size_t>(imageRow) * kFingerImageWidth + destColumn, raw + from,
                    count);
    }
}

size_t EncodeFingerJpeg(const uint8_t* image, uint8_t* out, size_t capacity) {
    return CompressGreyJpeg(image, kFingerImageWidth, kFingerImageHeight, kFingerJpegQuality, out, capacity);
}
