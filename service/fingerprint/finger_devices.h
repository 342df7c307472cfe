// The fingerprint devices of the card service: the sensor library QVFPCap
// and the algorithm library ID_Fpr, bound by name from the program folder,
// and the buffers of the last capture. StartFingerprint and StopFingerprint
// own them; requests reach them through FingerDevicesInUse.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ID_Fpr.h"
#include "QVFPCap.h"
#include "platform.h"

extern const char kSensorLibraryName[];     // "QVFPCap.dll"
extern const char kAlgorithmLibraryName[];  // "ID_Fpr.dll"

struct SensorEntryPoints {
#define KV_SENSOR_ENTRY(name) QVFPCAP_FN(name) name;
    QVFPCAP_ENTRY_POINTS(KV_SENSOR_ENTRY)
#undef KV_SENSOR_ENTRY
};

struct AlgorithmEntryPoints {
#define KV_ALGORITHM_ENTRY(name) ID_FPR_FN(name) name;
    ID_FPR_REQUIRED_ENTRY_POINTS(KV_ALGORITHM_ENTRY)
    ID_FPR_OPTIONAL_ENTRY_POINTS(KV_ALGORITHM_ENTRY)  // null when absent
#undef KV_ALGORITHM_ENTRY
};

struct SensorModule {
    void* library = nullptr;
    bool loaded = false;
    SensorEntryPoints fn{};
    void* handle = nullptr;  // the open sensor, during a capture
};

struct AlgorithmModule {
    void* library = nullptr;
    bool loaded = false;
    AlgorithmEntryPoints fn{};
    // 1 once FP_Begin returned 1. Both sides of the route may set it at the
    // same time, so it is an atomic word.
    std::atomic<int> ready{0};
};

// Sizes of the buffers, terminating zeros of the texts included.
constexpr size_t kFingerRawTextBytes = 184320;   // base64 of the image
constexpr size_t kFingerJpegTextBytes = 184320;  // base64 of the JPEG
constexpr size_t kFingerFeatureBytes = 512;
constexpr size_t kFingerFeatureTextBytes = 1024;

// Allocated and zeroed once at start, released at stop.
struct FingerprintBuffers {
    uint8_t* raw = nullptr;  // kSensorRawBytes
    uint8_t* image = nullptr;
    char* rawText = nullptr;
    uint8_t* jpeg = nullptr;
    char* jpegText = nullptr;
    uint8_t* feature = nullptr;
    char* featureText = nullptr;
    int captured = 0;  // 1 once a capture took and converted an image
};

struct FingerprintDevices {
    const ServicePlatform* platform = nullptr;
    SensorModule sensor;
    AlgorithmModule algorithm;
    FingerprintBuffers buffers;
};

// Binds both libraries, begins the algorithm and allocates the buffers.
void StartFingerprintOn(const ServicePlatform& platform);
// The same with the platform installed for the whole service.
void StartFingerprint();
// Waits for requests that use the devices, then ends the algorithm (FP_End
// when the library has it), releases both libraries and the buffers. A
// request still running after kFingerStopWaitMs keeps them: they are left
// in place rather than taken from under it.
void StopFingerprint();
constexpr uint32_t kFingerStopWaitMs = 10000;

// The devices for one request: null before start and after stop. While a
// holder exists, StopFingerprint waits before it takes anything away.
class FingerDevicesInUse {
  public:
    FingerDevicesInUse();
    ~FingerDevicesInUse();
    FingerDevicesInUse(const FingerDevicesInUse&) = delete;
    FingerDevicesInUse& operator=(const FingerDevicesInUse&) = delete;
    FingerprintDevices* get() const { return devices_; }

  private:
    FingerprintDevices* devices_;
};

// BeginFingerAlgorithm: FP_Begin once more while the algorithm is loaded
// but not ready. The readiness check is its result: whether it is ready.
bool BeginFingerAlgorithm(AlgorithmModule& algorithm);
