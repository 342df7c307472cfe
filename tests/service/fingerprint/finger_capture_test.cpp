// Binding the two libraries, the capture's codes and call order, the
// extraction, the ready flag and the stop with fake libraries.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base64.h"
#include "fake_finger_libs.h"
#include "finger_capture.h"
#include "finger_codes.h"
#include "finger_image.h"

namespace {

using Calls = std::vector<std::string>;

// Fields start at -1 so a capture that never fills them shows it.
struct CaptureResult {
    int code = -1;
    std::string raw, jpeg;
    int32_t width = -1, height = -1;
    Calls calls;
};

// One capture on started fake devices; the start's own calls are left out.
CaptureResult CaptureOnce(FakeFingerprintRun&) {
    // Drops the calls the start made, so only the capture's own calls come back; the unused run
    // argument just requires started devices.
    Log().Take();
    CaptureResult r;
    FingerDevicesInUse devices;
    r.code = CaptureFingerprint(devices.get(), &r.raw, &r.jpeg, &r.width, &r.height);
    r.calls = Log().Take();
    return r;
}

// The calls of a successful open: count, open of sensor 0, then width (1), height (2) and size
// (106), each read with a 64-byte buffer.
const Calls kOpen = {"sensorInit",  "sensorGetCount", "sensorOpen(0)",
                     "param(1,64)", "param(2,64)",    "param(106,64)"};

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Calls Repeat(const std::string& call, int n) { return Calls(static_cast<size_t>(n), call); }

TEST(FingerCapture, CodesAndCallOrder) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        int expected;
        Calls calls;
    };
    const Calls closeFree = {"sensorClose", "sensorFree"};
    const Case cases[] = {
        {"no sensor library", [] { FakeSensor().present = false; }, FingerRet::SensorMissing, {}},
        {"sensor library lacking a name",
         [] { FakeSensor().missingName = "sensorGetDevList"; },
         FingerRet::SensorMissing,
         {}},
        {"no algorithm library", [] { FakeAlgorithm().present = false; }, FingerRet::AlgorithmNotReady, {}},
        {"algorithm not ready: FP_Begin once more",
         [] { FakeAlgorithm().beginResult.store(0); },
         FingerRet::AlgorithmNotReady,
         {"FP_Begin"}},
        {"sensorInit fails: nothing else, no sensorFree",
         [] { FakeSensor().initResult = -3; },
         FingerRet::SensorInitFailed,
         {"sensorInit"}},
        {"no sensor",
         [] { FakeSensor().count = 0; },
         FingerRet::NoSensor,
         {"sensorInit", "sensorGetCount", "sensorFree"}},
        {"open fails",
         [] { FakeSensor().openOk = false; },
         FingerRet::SensorOpenFailed,
         {"sensorInit", "sensorGetCount", "sensorOpen(0)", "sensorFree"}},
        {"image at once", [] {}, FingerRet::Ok, Join({kOpen, {"capture(92160)"}, closeFree})},
        {"image at the third try", [] { FakeSensor().failuresBefore = 2; }, FingerRet::Ok,
         Join({kOpen, Repeat("capture(92160)", 3), closeFree})},
        {"no image within 2000 ms",
         [] {
             // Failing forever at 100 ms per capture, the loop stops at the 2000 ms limit after 20
             // captures.
             FakeSensor().failuresBefore = -1;
             FakeSensor().msPerCapture = 100;
         },
         FingerRet::NoImage, Join({kOpen, Repeat("capture(92160)", 20), closeFree})},
        {"sensor reports no image, only a failure",
         [] {
             // Every capture returns 0 and costs 500 ms, so 4 captures reach the 2000 ms limit.
             FakeSensor().captureResult = 0;
             FakeSensor().msPerCapture = 500;
         },
         FingerRet::NoImage, Join({kOpen, Repeat("capture(92160)", 4), closeFree})},
        // The image came and was converted after the limit: still a capture.
        {"image whose capture ends after 2000 ms", [] { FakeSensor().msPerCapture = 2500; }, FingerRet::Ok,
         Join({kOpen, {"capture(92160)"}, closeFree})},
        {"size above the raw buffer: not captured", [] { FakeSensor().size = 307201; }, FingerRet::NoImage,
         Join({kOpen, closeFree})},
        {"negative size", [] { FakeSensor().size = -1; }, FingerRet::NoImage, Join({kOpen, closeFree})},
        {"negative width", [] { FakeSensor().width = -256; }, FingerRet::NoImage, Join({kOpen, closeFree})},
        {"size of the whole raw buffer",
         [] {
             // 640 x 480 = 307200 is the largest size the raw buffer takes; one byte more, as in
             // the 307201 case, means no capture call at all.
             FakeSensor().width = 640;
             FakeSensor().height = 480;
             FakeSensor().size = 307200;
         },
         FingerRet::Ok, Join({kOpen, {"capture(307200)"}, closeFree})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Configuration comes before the run because the start binds the libraries and calls
        // FP_Begin.
        ResetFakes();
        c.setup();
        FakeFingerprintRun run;
        const CaptureResult r = CaptureOnce(run);
        EXPECT_EQ(r.code, c.expected);
        EXPECT_EQ(r.calls, c.calls);
        // The raw text is filled on success and left empty on every failure.
        EXPECT_EQ(r.raw.empty(), c.expected != FingerRet::Ok);
    }
}

TEST(FingerCapture, TextsAreTheFittedImageAndItsJpeg) {
    ResetFakes();
    // A 300 x 400 image is cropped about its centre to 256 x 360: rows from (400-360)/2 = 20 and
    // columns from (300-256)/2 = 22, so the first pixel is FakePixel(20, 22) and the last
    // FakePixel(379, 277).
    FakeSensor().width = 300;
    FakeSensor().height = 400;
    FakeSensor().size = 120000;
    FakeFingerprintRun run;
    const CaptureResult r = CaptureOnce(run);
    ASSERT_EQ(r.code, FingerRet::Ok);
    // The reported size is the sensor's, not the fitted image's.
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 400);
    // 122880 characters is the base64 of 92160 bytes: 92160 / 3 * 4.
    ASSERT_EQ(r.raw.size(), 122880u);
    std::vector<uint8_t> image(92160);
    ASSERT_EQ(Base64Decode(r.raw.c_str(), image.data()), 92160);
    EXPECT_EQ(image[0], FakePixel(20, 22));
    EXPECT_EQ(image[92159], FakePixel(379, 277));
    std::vector<uint8_t> jpeg(r.jpeg.size());
    const int jpegBytes = Base64Decode(r.jpeg.c_str(), jpeg.data());
    ASSERT_GT(jpegBytes, 100);
    // A JPEG begins with the FF D8 marker and ends with FF D9.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[static_cast<size_t>(jpegBytes) - 1], 0xD9);
}

TEST(FingerCapture, AFailedParameterReadCountsAsZero) {
    ResetFakes();
    // Failing code 1 makes the width read fail; with width 0 the fake fills nothing, and the
    // fitted image comes out all 255.
    FakeSensor().failedParams = {1};
    FakeFingerprintRun run;
    const CaptureResult r = CaptureOnce(run);
    ASSERT_EQ(r.code, FingerRet::Ok);
    EXPECT_EQ(r.width, 0);
    std::vector<uint8_t> image(92160);
    ASSERT_EQ(Base64Decode(r.raw.c_str(), image.data()), 92160);
    EXPECT_EQ(image, std::vector<uint8_t>(92160, 255)) << "width 0 gives an all-white image";
}

TEST(FingerExtract, FollowsTheLastSuccessfulCapture) {
    ResetFakes();
    FakeFingerprintRun run;
    FingerDevicesInUse devices;
    std::string feature;
    EXPECT_EQ(ExtractFingerFeature(devices.get(), &feature), FingerRet::NoImage) << "no capture since start";

    ASSERT_EQ(CaptureOnce(run).code, FingerRet::Ok);
    Log().Take();
    ASSERT_EQ(ExtractFingerFeature(devices.get(), &feature), FingerRet::Ok);
    // One library call, with scanner type 255 and finger code 99.
    EXPECT_EQ(Log().Take(), Calls{"FP_FeatureExtract(255,99)"});
    std::vector<uint8_t> expected(512);
    for (int i = 0; i < 512; ++i) expected[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 11 + 5);
    std::string text(Base64EncodedSize(512), '\0');
    text.resize(static_cast<size_t>(Base64Encode(expected.data(), 512, &text[0])));
    EXPECT_EQ(feature, text);
    // 684 is the base64 length of 512 bytes: 171 groups of up to 3 bytes, the last padded, times
    // 4.
    EXPECT_EQ(feature.size(), 684u);
    // A 256 x 360 capture reaches the library unchanged, so its first byte is FakePixel(0, 0) = 1.
    EXPECT_EQ(Log().extractImage[0], FakePixel(0, 0)) << "the captured image goes to the library";

    // A capture that fails before opening keeps the last image.
    FakeSensor().initResult = 1;
    // initResult 1 is non-zero, so sensorInit counts as failed before the sensor opens.
    ASSERT_EQ(CaptureOnce(run).code, FingerRet::SensorInitFailed);
    EXPECT_EQ(ExtractFingerFeature(devices.get(), &feature), FingerRet::Ok);

    // One that opened and got no image clears it.
    FakeSensor().initResult = 0;
    FakeSensor().failuresBefore = -1;
    // At 1000 ms per capture, two failing captures reach the limit.
    FakeSensor().msPerCapture = 1000;
    ASSERT_EQ(CaptureOnce(run).code, FingerRet::NoImage);
    EXPECT_EQ(ExtractFingerFeature(devices.get(), &feature), FingerRet::NoImage);
    EXPECT_TRUE(feature.empty());

    FakeSensor().failuresBefore = 0;
    ASSERT_EQ(CaptureOnce(run).code, FingerRet::Ok);
    // The capture succeeds again, so ExtractFailed comes from the library's 0, not from a missing
    // image.
    FakeAlgorithm().extractResult = 0;
    EXPECT_EQ(ExtractFingerFeature(devices.get(), &feature), FingerRet::ExtractFailed);
}

TEST(FingerExtract, CodesWithoutAReadyAlgorithm) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        int expected;
    };
    // With no algorithm library extraction answers AlgorithmMissing where a capture answers
    // AlgorithmNotReady; lacking any export, even FP_GenFeatureFromEmpty2, counts as missing too.
    const Case cases[] = {
        {"no algorithm library", [] { FakeAlgorithm().present = false; }, FingerRet::AlgorithmMissing},
        {"algorithm lacking a name", [] { FakeAlgorithm().missingName = "FP_GenFeatureFromEmpty2"; },
         FingerRet::AlgorithmMissing},
        {"FP_Begin fails", [] { FakeAlgorithm().beginResult.store(0); }, FingerRet::AlgorithmNotReady},
        {"stopped", [] {}, FingerRet::AlgorithmMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFakes();
        c.setup();
        std::string feature;
        // The stopped case must not create a run, so it is handled before the run below.
        if (std::string(c.name) == "stopped") {
            FingerDevicesInUse devices;  // nothing started
            EXPECT_EQ(ExtractFingerFeature(devices.get(), &feature), c.expected);
            continue;
        }
        FakeFingerprintRun run;
        FingerDevicesInUse devices;
        EXPECT_EQ(ExtractFingerFeature(devices.get(), &feature), c.expected);
    }
}

TEST(FingerDevices, StartAndStopCallsOfTheAlgorithm) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        Calls calls;  // start, then stop
    };
    // Each list is the start's calls then the stop's: FP_Begin at start, FP_End at stop only if
    // the algorithm became ready and has it, then QVFPCap freed before ID_Fpr. A missing required
    // export frees ID_Fpr during the start, with no FP_Begin.
    const Case cases[] = {
        {"ready: FP_End at stop", [] {}, {"FP_Begin", "FP_End", "free QVFPCap", "free ID_Fpr"}},
        {"without FP_End: nothing in its place",
         [] { FakeAlgorithm().hasEnd = false; },
         {"FP_Begin", "free QVFPCap", "free ID_Fpr"}},
        {"never ready: no FP_End",
         [] { FakeAlgorithm().beginResult.store(0); },
         {"FP_Begin", "free QVFPCap", "free ID_Fpr"}},
        {"algorithm lacking a required name: released at once",
         [] { FakeAlgorithm().missingName = "FP_ImageMatch"; },
         {"free ID_Fpr", "free QVFPCap"}},
        {"no libraries",
         [] {
             FakeSensor().present = false;
             FakeAlgorithm().present = false;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFakes();
        c.setup();
        { FakeFingerprintRun run; }
        // The braces end the run before the log is read, so the list holds both start and stop.
        EXPECT_EQ(Log().Take(), c.calls);
    }
}

TEST(FingerDevices, ReadyFlagSetFromBothSidesAtOnce) {
    ResetFakes();
    // FP_Begin fails at start and succeeds from here on, so any later BeginFingerAlgorithm call
    // can mark the algorithm ready.
    FakeAlgorithm().beginResult.store(0);
    FakeFingerprintRun run;
    FakeAlgorithm().beginResult.store(1);
    FingerDevicesInUse devices;
    std::vector<std::future<bool>> sides;
    // Eight threads call BeginFingerAlgorithm 200 times each at once; all must see success and the
    // flag must end as exactly 1.
    for (int i = 0; i < 8; ++i) {
        sides.push_back(std::async(std::launch::async, [&devices] {
            bool ready = true;
            for (int n = 0; n < 200; ++n) ready = BeginFingerAlgorithm(devices.get()->algorithm) && ready;
            return ready;
        }));
    }
    for (auto& s : sides) EXPECT_TRUE(s.get());
    EXPECT_EQ(devices.get()->algorithm.ready.load(), 1);
}

TEST(FingerDevices, StopWaitsForARunningRequest) {
    ResetFakes();
    FakeSensor().blockCapture = true;
    // Held by pointer so its destructor, which stops the devices, can run on another thread while
    // the capture is blocked.
    FakeFingerprintRun* run = new FakeFingerprintRun;
    auto capture = std::async(std::launch::async, [] {
        FingerDevicesInUse devices;
        std::string raw, jpeg;
        int32_t w = 0, h = 0;
        const int code = CaptureFingerprint(devices.get(), &raw, &jpeg, &w, &h);
        Log().Add("capture returned");
        return code;
    });
    // The capture is inside the sensor library before the stop begins.
    ASSERT_TRUE(WaitForBlockedCapture(5000));
    auto stop = std::async(std::launch::async, [run] { delete run; });
    // A stop still pending after 200 ms is taken as waiting for the capture.
    EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "stop took the libraries while a capture ran";
    ReleaseCapture();
    EXPECT_EQ(capture.get(), FingerRet::Ok);
    stop.get();
    const Calls calls = Log().Take();
    // Index of a call in the log; a missing call gives the log's size.
    auto at = [&calls](const std::string& c) {
        return std::find(calls.begin(), calls.end(), c) - calls.begin();
    };
    // The libraries are freed only after the capture returned, and the sensor is freed before the
    // algorithm is ended.
    EXPECT_LT(at("capture returned"), at("free QVFPCap"));
    EXPECT_LT(at("sensorFree"), at("FP_End"));

    // After the stop, requests find nothing.
    FingerDevicesInUse devices;
    // Once stopped, the holder yields null and a capture answers SensorMissing.
    EXPECT_EQ(devices.get(), nullptr);
    std::string raw, jpeg;
    int32_t w = 0, h = 0;
    EXPECT_EQ(CaptureFingerprint(devices.get(), &raw, &jpeg, &w, &h), FingerRet::SensorMissing);
}

}  // namespace
