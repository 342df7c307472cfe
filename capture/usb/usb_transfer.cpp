#include "usb_transfer.h"

namespace {

uint32_t WordAt(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t Word16(const uint8_t* block, int index) {
    return static_cast<uint16_t>(block[2 * index] | block[2 * index + 1] << 8);
}

// Largest location whose key location * 10000 + 255 still fits in int32.
constexpr uint32_t kLocationLimit = 214748;

}  // namespace

int32_t FindFramedFrame(const uint8_t* transfer, size_t received) {
    if (received > static_cast<size_t>(kFramedTransferBytes)) received = kFramedTransferBytes;
    int32_t start = 0;
    bool header = false;
    for (int32_t i = 0; i < kHeaderSearchEnd && static_cast<size_t>(i) + 4 <= received; ++i) {
        if (WordAt(transfer + i) == kFrameHeaderWord) {
            start = i + 4;
            header = true;
            break;
        }
    }
    // Exactly one frame without a header cannot hold a trailer behind the
    // frame: it is the frame itself, as the direct kind sends it.
    if (!header && received == static_cast<size_t>(kFrameBytes)) return 0;
    for (int64_t t = static_cast<int64_t>(received) - 4; t >= start; --t) {
        if (WordAt(transfer + t) != kFrameTrailerWord) continue;
        return t - start == kFrameBytes ? start : -1;
    }
    return -1;
}

bool ParameterBlockValid(const uint8_t* block) {
    uint32_t sum = 1;
    for (int i = 0; i < 14; ++i) sum += Word16(block, i);
    return (sum & 0x7FFF) == Word16(block, 14);
}

ParsedGeometry ParseParameterBlock(const uint8_t* block) {
    ParsedGeometry parsed{};
    SensorGeometry& g = parsed.geometry;
    g.cropX = Word16(block, 0);
    g.cropY = Word16(block, 1);
    g.cropWidth = Word16(block, 2);
    g.cropHeight = Word16(block, 3);
    for (int i = 0; i < 8; ++i) g.c[i] = static_cast<int16_t>(Word16(block, 4 + i));
    g.outputWidth = Word16(block, 12) & 0xFFF;
    g.outputHeight = Word16(block, 13) & 0xFFF;
    parsed.toneInvert = (Word16(block, 12) >> 12 & 1) != 0;
    return parsed;
}

int32_t MakeDeviceKey(uint32_t busLocation, uint8_t deviceNumber) {
    const uint32_t location = busLocation < kLocationLimit ? busLocation : busLocation % kLocationLimit;
    return static_cast<int32_t>(location * 10000u + deviceNumber);
}
