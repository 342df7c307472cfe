// Speed of the capture core's image steps, each against a plain copy of one
// 640 x 480 frame (scripts/bench-capture.sh prints the ratios).
#include <benchmark/benchmark.h>

#include <cstring>

#include "capture_state.h"
#include "enhance.h"
#include "pipeline.h"
#include "synthetic_frame.h"

namespace {

Bytes FingerFrame() { return SyntheticFingerFrame(77); }

struct Channel {
    ChannelRecord record{};
    Bytes bright = Bytes(kFrameBytes, 230);
    Bytes dark = Bytes(kFrameBytes, 20);
    Channel() {
        record.brightness = 128;
        record.contrast = 128;
        BuildToneTable(128, 128, &record);
        record.brightReference = bright.data();
        record.darkReference = dark.data();
        // top edge at row 12 from column 40 to 520, bottom at row 430 from 0 to 560
        record.geometry = SensorGeometry{40, 20, 560, 440, 300, 400, {0, 430, 560, 7, 40, 12, 520, 9}};
    }
    ~Channel() { FreeRemapTables(&record.remap); }
};

void PlainCopy(benchmark::State& state) {
    const Bytes source = FingerFrame();
    Bytes target(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PlainCopy);

// One capture's processing, the frame copied in first (the copy is the floor).
void ProcessFrame(benchmark::State& state, int options, bool rebuild) {
    const Bytes source = FingerFrame();
    Bytes frame(kFrameBytes), work(kFrameBytes), bmp(kBmpFileBytes);
    Channel channel;
    ImageOptions = options;
    for (auto _ : state) {
        if (rebuild) FreeRemapTables(&channel.record.remap);
        std::memcpy(frame.data(), source.data(), kFrameBytes);
        ProcessCapturedFrame(&channel.record, frame.data(), work.data(), nullptr);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK_CAPTURE(ProcessFrame, cached_plain, 0, false);
BENCHMARK_CAPTURE(ProcessFrame, cached_enhanced, kOptionEnhance, false);
BENCHMARK_CAPTURE(ProcessFrame, cached_flat_enhanced, kOptionFlatField | kOptionEnhance, false);
BENCHMARK_CAPTURE(ProcessFrame, rebuild_plain, 0, true);
BENCHMARK_CAPTURE(ProcessFrame, rebuild_enhanced, kOptionEnhance, true);

Bytes ResultImage() {
    Channel channel;
    ImageOptions = 0;
    Bytes frame = FingerFrame(), work(kFrameBytes);
    ProcessCapturedFrame(&channel.record, frame.data(), work.data(), nullptr);
    return Bytes(work.begin(), work.begin() + kImageBytes);
}

void Enhance(benchmark::State& state) {
    const Bytes source = ResultImage();
    Bytes image(kImageBytes);
    RemapCache cache{};
    for (auto _ : state) {
        std::memcpy(image.data(), source.data(), kImageBytes);
        EnhanceImage(image.data(), &cache);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(Enhance);

void BoxMeanRadius(benchmark::State& state) {
    Bytes plane = ResultImage();
    const int radius = static_cast<int>(state.range(0));
    for (auto _ : state) {
        BoxMean(plane.data(), radius);
        benchmark::DoNotOptimize(plane.data());
    }
}
BENCHMARK(BoxMeanRadius)->Arg(1)->Arg(4)->Arg(20)->Arg(100);

void CalibrationMeans(benchmark::State& state) {
    Bytes frame = FingerFrame();
    for (auto _ : state) {
        for (int i = 0; i < 35; ++i) Mean3x3(kFrameWidth, frame.data(), kFrameHeight);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(CalibrationMeans);

void Smooth(benchmark::State& state) {
    Bytes frame = FingerFrame();
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    for (auto _ : state) {
        Smooth2x2(frame.data(), table);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(Smooth);

}  // namespace

BENCHMARK_MAIN();
