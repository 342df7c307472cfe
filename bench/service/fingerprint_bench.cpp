// The service's share of a capture (fitting, JPEG, two base64 texts) and of
// a full-size image match (JSON parse, checks, two decodes), with fake
// libraries that answer at once. p50 and p99 over the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base64.h"
#include "fake_finger_libs.h"
#include "finger_capture.h"
#include "finger_match.h"

namespace {

double Percentile(const std::vector<double>& v, double p) {
    std::vector<double> s(v);
    std::sort(s.begin(), s.end());
    return s[static_cast<size_t>(p / 100.0 * static_cast<double>(s.size() - 1) + 0.5)];
}

std::string Encode(const std::vector<uint8_t>& bytes) {
    std::string text(Base64EncodedSize(static_cast<uint32_t>(bytes.size())), '\0');
    text.resize(
        static_cast<size_t>(Base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()), &text[0])));
    return text;
}

void Capture(benchmark::State& state) {
    ResetFakes();
    FakeFingerprintRun run;
    FingerDevicesInUse devices;
    std::string raw, jpeg;
    int32_t w = 0, h = 0;
    for (auto _ : state) {
        if (CaptureFingerprint(devices.get(), &raw, &jpeg, &w, &h) != 0)
            state.SkipWithError("capture failed");
        Log().Take();
    }
}

void FullSizeMatch(benchmark::State& state) {
    ResetFakes();
    FakeFingerprintRun run;
    FingerDevicesInUse devices;
    std::vector<uint8_t> image(92160), feature(512);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < feature.size(); ++i) feature[i] = static_cast<uint8_t>(i * 11 + 5);
    const std::string body =
        "{\"rawBase64\":\"" + Encode(image) + "\",\"feature\":\"" + Encode(feature) + "\"}";
    float score = 0;
    for (auto _ : state) {
        if (MatchFingerprint(&devices.get()->algorithm, body, MatchMode::Image, &score) != 0)
            state.SkipWithError("match failed");
        Log().Take();
    }
}

}  // namespace

BENCHMARK(Capture)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(500)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return Percentile(v, 50); })
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return Percentile(v, 99); })
    ->ReportAggregatesOnly(true);
BENCHMARK(FullSizeMatch)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(500)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return Percentile(v, 50); })
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return Percentile(v, 99); })
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
