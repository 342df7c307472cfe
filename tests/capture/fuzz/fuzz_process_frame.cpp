// Feeds arbitrary geometry, options and frames to ProcessCapturedFrame and
// holds every result to the straightforward implementation (reference.cpp),
// pixel for pixel, for two frames in a row: the first rebuilds the remap
// tables, the second is served from them and sees the first's history. The
// geometry comes from a parameter block the way the sensor loads it, or raw
// when the first byte asks for it. Another mode hands the input straight to
// the enhancement as its 256 x 360 image, so that the fuzzer shapes the
// histograms the decisions and windows look at.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "box_mean.h"
#include "capture_state.h"
#include "enhance.h"
#include "pipeline.h"
#include "reference.h"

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

// Where both implementations define the result: a crop inside the frame
// (the sensor path guarantees its height), a remap that fits the frame
// buffer and coefficients a parameter block can carry. Beyond that the
// library makes choices of its own (an all-255 image).
bool Comparable(const SensorGeometry& g) {
    if (g.cropX < 0 || g.cropY < 0 || g.cropWidth < 0 || g.cropHeight < 0) return false;
    if (g.cropX + int64_t{g.cropWidth} > kFrameWidth || g.cropY + int64_t{g.cropHeight} > kFrameHeight)
        return false;
    if (g.outputWidth < 0 || g.outputHeight < 0 || g.outputWidth > kMaxOutputSide ||
        g.outputHeight > kMaxOutputSide || int64_t{g.outputWidth} * g.outputHeight > kFrameBytes)
        return false;
    for (int32_t c : g.c) {
        if (c < kMinCoefficient || c > kMaxCoefficient) return false;
    }
    return true;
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

// The second frame: the first one turned upside down, so that the history and
// the tables meet a different picture.
KV_NO_COVERAGE std::vector<uint8_t> SecondFrame(const std::vector<uint8_t>& first) {
    return std::vector<uint8_t>(first.rbegin(), first.rend());
}

KV_NO_COVERAGE void ExpectSame(const uint8_t* got, const uint8_t* want, size_t n) {
    if (std::memcmp(got, want, n) != 0) std::abort();
}

// Input repeated over the image: short inputs give exact level counts that
// divide 92160, which is where the thresholds lie.
KV_NO_COVERAGE std::vector<uint8_t> RepeatedImage(const Reader& in) {
    std::vector<uint8_t> image(kImageBytes, 128);
    for (size_t i = 0; in.size && i < image.size(); ++i) image[i] = in.data[i % in.size];
    return image;
}

// The enhancement alone, on two images in a row (the second one upside down)
// with the history taken from the input.
int EnhanceOnly(Reader& in) {
    RemapCache cache{};
    cache.lastLevel = static_cast<int32_t>(in.Dword());
    cache.previousLevel = static_cast<int32_t>(in.Dword());
    int refLast = cache.lastLevel, refPrevious = cache.previousLevel;
    const std::vector<uint8_t> first = RepeatedImage(in);
    const std::vector<uint8_t> images[2] = {first, std::vector<uint8_t>(first.rbegin(), first.rend())};
    for (const auto& image : images) {
        std::vector<uint8_t> got = image, want = image;
        EnhanceImage(got.data(), &cache);
        ref::EnhanceImage(want.data(), &refLast, &refPrevious);
        ExpectSame(got.data(), want.data(), kImageBytes);
        if (cache.lastLevel != refLast || cache.previousLevel != refPrevious) std::abort();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t mode = in.Byte();
    // Both widths of the vector mapping, where the processor has the wider one.
    AllowWideVectors(!(mode & 64));
    if (mode & 32) return EnhanceOnly(in);
    const int32_t options = in.Byte() & 3;
    auto* record = new ChannelRecord{};
    record->geometry = ReadGeometry(in, mode & 1);
    record->rotate = mode & 2;
    record->toneInvert = (mode & 4) != 0;
    record->remap.lastLevel = static_cast<int32_t>(in.Dword());
    record->remap.previousLevel = static_cast<int32_t>(in.Dword());
    SetChannelBrightness(record, static_cast<int16_t>(in.Word()));
    SetChannelContrast(record, static_cast<int16_t>(in.Word()));
    ImageOptions = options;

    std::vector<uint8_t> input(kFrameBytes), bright(kFrameBytes), dark(kFrameBytes, 20);
    FillFrames(in, input, bright);
    record->brightReference = (mode & 8) ? nullptr : bright.data();
    record->darkReference = dark.data();

    ref::Channel refChannel{};
    std::memcpy(refChannel.tone.data(), record->toneTable, 256);
    refChannel.rotate = record->rotate;
    refChannel.bright = bright.data();
    refChannel.dark = dark.data();
    refChannel.geometry = record->geometry;
    refChannel.lastLevel = record->remap.lastLevel;
    refChannel.previousLevel = record->remap.previousLevel;
    // Without a bright reference the library skips the correction.
    const int refOptions = record->brightReference ? options : options & ~kOptionFlatField;
    const bool compare = Comparable(record->geometry);

    const std::vector<uint8_t> frames[2] = {input, SecondFrame(input)};
    std::vector<uint8_t> results[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> frame = frames[k], work(kFrameBytes), bmp(kBmpFileBytes);
        const bool withBmp = (mode & 16) && k == 0;
        const int ret =
            ProcessCapturedFrame(record, frame.data(), work.data(), withBmp ? bmp.data() : nullptr);
        if (ret != (withBmp ? kBmpHeaderBytes : 1)) std::abort();
        if (withBmp) ExpectSame(bmp.data() + kBmpHeaderBytes, work.data(), kImageBytes);
        results[k].assign(work.begin(), work.begin() + kImageBytes);
        if (compare) {
            std::vector<uint8_t> refFrame = frames[k], expected(kImageBytes);
            ref::ProcessFrame(refChannel, refOptions, refFrame.data(), expected.data());
            ExpectSame(results[k].data(), expected.data(), kImageBytes);
            if (record->remap.lastLevel != refChannel.lastLevel ||
                record->remap.previousLevel != refChannel.previousLevel)
                std::abort();
        }
    }
    // Without the enhancement's history the result depends only on the frame:
    // served from the tables it must equal a fresh rebuild of the same frame.
    if (!(options & kOptionEnhance)) {
        std::vector<uint8_t> again = frames[1], work(kFrameBytes);
        FreeRemapTables(&record->remap);
        ProcessCapturedFrame(record, again.data(), work.data(), nullptr);
        ExpectSame(work.data(), results[1].data(), kImageBytes);
    }
    FreeRemapTables(&record->remap);
    delete record;
    return 0;
}
