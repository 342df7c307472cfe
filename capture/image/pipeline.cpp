// ProcessCapturedFrame and the two output forms of the fingerprint image.
#include <algorithm>
#include <cstring>

#include "enhance.h"
#include "pipeline.h"

namespace {

constexpr uint8_t kUndefined = 255;  // what a pixel without a source shows

void PutLE(uint8_t* p, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The sensor's parameter block is outside input: only a geometry inside the
// ranges its words can carry, and whose remap fits the frame buffer, is used.
bool GeometryUsable(const SensorGeometry& g) {
    const int32_t sides[4] = {g.cropX, g.cropY, g.cropWidth, g.cropHeight};
    for (int32_t side : sides) {
        if (side < 0 || side > 0xFFFF) return false;
    }
    if (g.outputWidth < 0 || g.outputHeight < 0 || g.outputWidth > kMaxOutputSide ||
        g.outputHeight > kMaxOutputSide)
        return false;
    if (int64_t{g.outputWidth} * g.outputHeight > kFrameBytes) return false;
    for (int32_t c : g.c) {
        if (c < kMinCoefficient || c > kMaxCoefficient) return false;
    }
    return true;
}

// Packs the crop at the start of `work`; pixels outside the frame read 255.
void CropFrame(const uint8_t* frame, int32_t cropX, int32_t cropY, int32_t sw, int32_t sh, uint8_t* work) {
    const int32_t inside = std::max(0, std::min(sw, kFrameWidth - cropX));
    for (int32_t r = 0; r < sh; ++r) {
        uint8_t* out = work + r * sw;
        const int32_t y = cropY + r;
        if (y >= kFrameHeight) {
            std::memset(out, kUndefined, sw);
            continue;
        }
        if (inside > 0) std::memcpy(out, frame + y * kFrameWidth + cropX, inside);
        std::memset(out + inside, kUndefined, sw - inside);
    }
}

// Centred 256 x 360 cut of the ow x oh remapped image; when that image is
// smaller the uncovered pixels read 255.
void CutCentre(const uint8_t* remapped, int32_t ow, int32_t oh, uint8_t* result) {
    const int32_t x0 = (ow - kImageWidth) / 2;
    const int32_t y0 = oh - kImageHeight - (oh - kImageHeight) / 2;
    const int32_t xBegin = std::max(0, -x0);
    const int32_t xEnd = std::max(xBegin, std::min(kImageWidth, ow - x0));
    for (int32_t y = 0; y < kImageHeight; ++y) {
        uint8_t* out = result + y * kImageWidth;
        const int32_t sy = y0 + y;
        if (sy < 0 || sy >= oh) {
            std::memset(out, kUndefined, kImageWidth);
            continue;
        }
        std::memset(out, kUndefined, xBegin);
        if (xEnd > xBegin) std::memcpy(out + xBegin, remapped + sy * ow + x0 + xBegin, xEnd - xBegin);
        std::memset(out + xEnd, kUndefined, kImageWidth - xEnd);
    }
}

}  // namespace

int WriteBmpHeader(uint8_t* buffer) {
    std::memset(buffer, 0, kBmpHeaderBytes);
    buffer[0] = 'B';
    buffer[1] = 'M';
    PutLE(buffer + 2, kBmpFileBytes, 4);
    PutLE(buffer + 10, kBmpHeaderBytes, 4);
    PutLE(buffer + 14, 40, 4);
    PutLE(buffer + 18, kImageWidth, 4);
    PutLE(buffer + 22, kImageHeight, 4);  // positive: rows stored bottom-up
    PutLE(buffer + 26, 1, 2);
    PutLE(buffer + 28, 8, 2);
    PutLE(buffer + 34, kImageBytes, 4);
    uint8_t* palette = buffer + 54;
    for (int i = 0; i < 256; ++i) {
        palette[4 * i + 0] = static_cast<uint8_t>(i);
        palette[4 * i + 1] = static_cast<uint8_t>(i);
        palette[4 * i + 2] = static_cast<uint8_t>(i);
    }
    return kBmpHeaderBytes;
}

void WriteRawImage(const uint8_t* result, uint8_t* raw) {
    for (int i = 0; i < kImageHeight; ++i)
        std::memcpy(raw + i * kImageWidth, result + (kImageHeight - 1 - i) * kImageWidth, kImageWidth);
}

int ProcessCapturedFrame(ChannelRecord* channel, uint8_t* frame, uint8_t* work, uint8_t* bmp) {
    const int32_t options = ImageOptions.load();
    Smooth2x2(frame, channel->toneTable);
    // A record without reference frames has nothing to correct against.
    if ((options & kOptionFlatField) && channel->brightReference && channel->darkReference)
        FlatFieldCorrect(channel->brightReference, channel->darkReference, frame);

    const SensorGeometry& g = channel->geometry;
    if (GeometryUsable(g)) {
        // A crop reaching past the frame's edges only adds undefined pixels,
        // which the remap treats as outside anyway: clamp it to the frame.
        const int32_t sw = std::min(g.cropWidth, kFrameWidth);
        const int32_t sh = std::min(g.cropHeight, kFrameHeight);
        CropFrame(frame, g.cropX, g.cropY, sw, sh, work);
        if (!RemapKeystone(&channel->remap, frame, work, sw, sh, g.outputWidth, g.outputHeight, g.c))
            return kPipelineNoMemory;
        if (channel->rotate) std::reverse(frame, frame + g.outputWidth * g.outputHeight);
        CutCentre(frame, g.outputWidth, g.outputHeight, work);
    } else {
        std::memset(work, kUndefined, kImageBytes);
    }

    if ((options & kOptionEnhance) && !EnhanceImage(work, &channel->remap)) return kPipelineNoMemory;
    if (!bmp) return 1;
    WriteBmpHeader(bmp);
    std::memcpy(bmp + kBmpHeaderBytes, work, kImageBytes);
    return kBmpHeaderBytes;
}
