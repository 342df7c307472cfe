// Feeds arbitrary geometry, options and frames to ProcessCapturedFrame. The
// geometry comes from a parameter block the way the sensor loads it, or raw
// when the first byte asks for it. Beyond the sanitizers it checks that a
// second frame served from the remap tables equals a fresh rebuild.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture_state.h"
#include "pipeline.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() { return Take(1); }
    uint16_t Word() { return static_cast<uint16_t>(Take(2)); }
    uint32_t Dword() { return Take(4); }

    uint32_t Take(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<uint32_t>(size ? *data : 0) << (8 * i);
            if (size) {
                ++data;
                --size;
            }
        }
        return v;
    }
};

SensorGeometry ReadGeometry(Reader& in, bool raw) {
    SensorGeometry g{};
    if (raw) {
        int32_t* fields = &g.cropX;
        for (int i = 0; i < 6; ++i) fields[i] = static_cast<int32_t>(in.Dword());
        for (int32_t& c : g.c) c = static_cast<int32_t>(in.Dword());
        return g;
    }
    // Words 0..3 crop (unsigned), 4..11 coefficients (signed), 12 and 13 the
    // output size in their low 12 bits.
    g.cropX = in.Word();
    g.cropY = in.Word();
    g.cropWidth = in.Word() % 1024;  // mostly near the frame, sometimes past it
    g.cropHeight = in.Word() % 1024;
    for (int32_t& c : g.c) c = static_cast<int16_t>(in.Word());
    g.outputWidth = in.Word() & 0xFFF;
    g.outputHeight = in.Word() & 0xFFF;
    return g;
}

// The per-pixel loops of the harness are not what is being explored: keep
// the fuzzer's comparison tracing out of them.
#define KV_NO_COVERAGE __attribute__((no_sanitize("coverage")))

// The rest of the input, repeated over the frame; the bright reference from it.
KV_NO_COVERAGE void FillFrames(Reader& in, std::vector<uint8_t>& frame, std::vector<uint8_t>& bright) {
    if (in.size == 0) std::memset(frame.data(), 128, frame.size());
    for (size_t i = 0; in.size && i < frame.size(); i += in.size)
        std::memcpy(frame.data() + i, in.data, std::min(in.size, frame.size() - i));
    for (size_t i = 0; i < frame.size(); ++i)
        bright[i] = static_cast<uint8_t>(frame[(i * 7) % frame.size()] | 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t mode = in.Byte();
    const int32_t options = in.Byte() & 3;
    auto* record = new ChannelRecord{};
    record->geometry = ReadGeometry(in, mode & 1);
    record->rotate = mode & 2;
    ToneInvertFlag = (mode & 4) != 0;
    record->remap.lastLevel = static_cast<int32_t>(in.Dword());
    record->remap.previousLevel = static_cast<int32_t>(in.Dword());
    SetChannelBrightness(record, static_cast<int16_t>(in.Word()));
    SetChannelContrast(record, static_cast<int16_t>(in.Word()));
    ImageOptions = options;

    std::vector<uint8_t> input(kFrameBytes), bright(kFrameBytes), dark(kFrameBytes, 20);
    FillFrames(in, input, bright);
    record->brightReference = (mode & 8) ? nullptr : bright.data();
    record->darkReference = dark.data();

    std::vector<uint8_t> frame = input, work(kFrameBytes), bmp(kBmpFileBytes);
    ProcessCapturedFrame(record, frame.data(), work.data(), (mode & 16) ? bmp.data() : nullptr);

    // Without the enhancement's history the result depends only on the frame:
    // served from the tables it must equal the first, rebuilt one.
    if (!(options & kOptionEnhance)) {
        std::vector<uint8_t> again = input, work2(kFrameBytes);
        ProcessCapturedFrame(record, again.data(), work2.data(), nullptr);
        if (std::memcmp(work.data(), work2.data(), kImageBytes) != 0) std::abort();
    }
    FreeRemapTables(&record->remap);
    delete record;
    return 0;
}
