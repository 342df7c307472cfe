#pragma once
// Parsing of what a USB sensor sends: the framed frame transfer, the
// parameter block and the device key. No device access, so a fuzzer and the
// unit tests reach every byte case.
#include <cstddef>
#include <cstdint>

#include "capture_state.h"

constexpr int kFramedTransferBytes = 308224;  // what a framed read asks for
constexpr uint32_t kFrameHeaderWord = 0x55AAF00F;
constexpr uint32_t kFrameTrailerWord = 0x0FF0AA55;
constexpr int kHeaderSearchEnd = 1024;  // the header starts at offset 0 .. 1023

constexpr int kParameterBlockBytes = 30;
constexpr int kParameterBlockAddress = 59;
constexpr int kSerialBytes = 11;
constexpr int kSerialAddress = 14;

// Offset of the frame inside the first `received` bytes of a framed
// transfer, or -1 when they hold no valid frame. Only received bytes are
// searched. A transfer of exactly one frame's size without a header is taken
// as an unframed frame at offset 0.
int32_t FindFramedFrame(const uint8_t* transfer, size_t received);

// Whether the 30-byte block's check word matches: (1 + the sum of words
// 0 to 13) AND 0x7FFF, compared in all 16 bits.
bool ParameterBlockValid(const uint8_t* block);

struct ParsedGeometry {
    SensorGeometry geometry;
    bool toneInvert;
};
// The geometry words of a valid block, without range checks.
ParsedGeometry ParseParameterBlock(const uint8_t* block);

// Bus location x 10000 + device number. Locations beyond what fits are taken
// modulo 214748, so the key stays a positive 32-bit value.
int32_t MakeDeviceKey(uint32_t busLocation, uint8_t deviceNumber);
