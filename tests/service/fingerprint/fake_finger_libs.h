// Fake QVFPCap and ID_Fpr libraries behind a fake ServicePlatform, for the
// platform-free fingerprint code. Each test configures them through
// FakeSensor() and FakeAlgorithm() after ResetFakes().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "finger_devices.h"

struct FakeSensorConfig {
    bool present = true;
    std::string missingName;  // a required export left out
    int initResult = 0;
    int count = 1;
    bool openOk = true;
    int32_t width = 256, height = 360, size = 256 * 360;
    std::set<int> failedParams;
    int failuresBefore = 0;  // -1: never an image
    int captureResult = 1;
    uint32_t msPerCapture = 0;  // the fake clock moves this much per capture call
    bool blockCapture = false;  // the capture waits for ReleaseCapture()
};

struct FakeAlgorithmConfig {
    bool present = true;
    std::string missingName;
    bool hasEnd = true;
    std::atomic<int> beginResult{1};
    int extractResult = 1;
    int matchResult = 1;
    float score = 0.8765f;
};

// Calls seen, in order, with their arguments where they matter:
// "sensorOpen(0)", "param(106,64)", "capture(92160)", "FP_FeatureExtract(255,99)".
struct FakeLog {
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<uint8_t> matchLarge, matchSmall;  // buffers the last match got
    std::vector<uint8_t> extractImage;
    int freed = 0;  // libraries released
    void Add(const std::string& call);
    std::vector<std::string> Take();
    bool Has(const std::string& call);
};

FakeSensorConfig& FakeSensor();
FakeAlgorithmConfig& FakeAlgorithm();
FakeLog& Log();
void ResetFakes();
// Pixel (r, c) of the fake sensor's image.
uint8_t FakePixel(int r, int c);
// Releases a capture held by blockCapture; true once a capture is waiting.
bool WaitForBlockedCapture(int timeoutMs);
void ReleaseCapture();

extern std::atomic<uint32_t> FakeNow;
const ServicePlatform& FakeFingerPlatform();

// Starts the devices on the fakes with ProgramFolder set; stops them at the end.
struct FakeFingerprintRun {
    FakeFingerprintRun();
    ~FakeFingerprintRun();
};
