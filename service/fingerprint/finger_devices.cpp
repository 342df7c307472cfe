/*
 * Owns the process-wide fingerprint devices: it loads the sensor and algorithm libraries from the
 * program folder, binds their entry points through the platform table, starts the algorithm,
 * allocates the shared buffers once and tears them down on stop. Route handlers reach Devices only
 * through FingerDevicesInUse, which counts itself in DevicesUsers before it reads DevicesStarted.
 * StopFingerprint clears the flag first and then waits up to kFingerStopWaitMs for that count to
 * reach zero, so libraries and buffers are freed only while no holder is counted.
 */
#include "finger_devices.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "finger_image.h"
#include "service_state.h"

const char kSensorLibraryName[] = "QVFPCap.dll";
const char kAlgorithmLibraryName[] = "ID_Fpr.dll";

namespace {

#define KV_ONE(name) +1
// Each table entry expands to "+1", so the sum is the entry count; editing a table without its
// count fails to compile.
static_assert(0 QVFPCAP_ENTRY_POINTS(KV_ONE) == QVFPCAP_ENTRY_POINT_COUNT, "sensor table and count differ");
static_assert(0 ID_FPR_REQUIRED_ENTRY_POINTS(KV_ONE) == ID_FPR_REQUIRED_ENTRY_POINT_COUNT,
              "algorithm table and count differ");
#undef KV_ONE

FingerprintDevices Devices;
std::atomic<bool> DevicesStarted{false};
std::atomic<int> DevicesUsers{0};

void* LoadFromProgramFolder(const ServicePlatform& platform, const char* name) {
    const std::string path = ProgramFolder + name;
    // The folder is passed along so the library's own dependencies are searched there too.
    return platform.loadLibrary(ProgramFolder.c_str(), path.c_str());
}

template <typename T>
void Bind(const ServicePlatform& platform, void* library, const char* name, T* slot, bool* complete,
          bool required) {
    void* symbol = platform.findSymbol(library, name);
    // A missing optional symbol leaves its slot null; a missing required one marks the module
    // incomplete, and binding goes on through the rest of the table.
    if (symbol == nullptr && required) *complete = false;
    *slot = reinterpret_cast<T>(symbol);
}

void LoadSensorModule(const ServicePlatform& platform, SensorModule& m) {
    if (m.loaded) return;
    void* library = LoadFromProgramFolder(platform, kSensorLibraryName);
    if (library == nullptr) return;
    bool complete = true;
#define KV_BIND(name) Bind(platform, library, #name, &m.fn.name, &complete, true);
    QVFPCAP_ENTRY_POINTS(KV_BIND)
#undef KV_BIND
    if (!complete) {
        platform.freeLibrary(library);
        // Clearing the table leaves no pointer into the freed library.
        m.fn = SensorEntryPoints{};
        return;
    }
    m.library = library;
    m.loaded = true;
}

void LoadAlgorithmModule(const ServicePlatform& platform, AlgorithmModule& m) {
    if (m.loaded) return;
    void* library = LoadFromProgramFolder(platform, kAlgorithmLibraryName);
    if (library == nullptr) return;
    bool complete = true;
#define KV_BIND_REQUIRED(name) Bind(platform, library, #name, &m.fn.name, &complete, true);
#define KV_BIND_OPTIONAL(name) Bind(platform, library, #name, &m.fn.name, &complete, false);
    ID_FPR_REQUIRED_ENTRY_POINTS(KV_BIND_REQUIRED)
    ID_FPR_OPTIONAL_ENTRY_POINTS(KV_BIND_OPTIONAL)
#undef KV_BIND_REQUIRED
#undef KV_BIND_OPTIONAL
    if (!complete) {
        platform.freeLibrary(library);
        m.fn = AlgorithmEntryPoints{};
        return;
    }
    m.library = library;
    m.loaded = true;
}

void UnloadFingerModules(const ServicePlatform& platform, FingerprintDevices& d) {
    if (d.sensor.loaded) platform.freeLibrary(d.sensor.library);
    d.sensor.library = nullptr;
    d.sensor.loaded = false;
    d.sensor.fn = SensorEntryPoints{};
    d.sensor.handle = nullptr;
    if (d.algorithm.loaded) platform.freeLibrary(d.algorithm.library);
    d.algorithm.library = nullptr;
    d.algorithm.loaded = false;
    d.algorithm.fn = AlgorithmEntryPoints{};
}

void FreeBuffers(FingerprintBuffers& b) {
    std::free(b.raw);
    std::free(b.image);
    std::free(b.rawText);
    std::free(b.jpeg);
    std::free(b.jpegText);
    std::free(b.feature);
    std::free(b.featureText);
    b = FingerprintBuffers{};
}

// All seven or none: without them the route serves as if no library loaded.
bool AllocateBuffers(FingerprintBuffers& b) {
    b.raw = static_cast<uint8_t*>(std::calloc(kSensorRawBytes, 1));
    b.image = static_cast<uint8_t*>(std::calloc(kFingerImageBytes, 1));
    b.rawText = static_cast<char*>(std::calloc(kFingerRawTextBytes, 1));
    b.jpeg = static_cast<uint8_t*>(std::calloc(kFingerJpegBytes, 1));
    b.jpegText = static_cast<char*>(std::calloc(kFingerJpegTextBytes, 1));
    b.feature = static_cast<uint8_t*>(std::calloc(kFingerFeatureBytes, 1));
    b.featureText = static_cast<char*>(std::calloc(kFingerFeatureTextBytes, 1));
    b.captured = 0;
    if (b.raw && b.image && b.rawText && b.jpeg && b.jpegText && b.feature && b.featureText) return true;
    FreeBuffers(b);
    return false;
}

}  // namespace

// ready latches at 1 once FP_Begin returns 1, so FP_Begin is not called again until
// StopFingerprint stores 0; after a failure, each call tries FP_Begin again.
bool BeginFingerAlgorithm(AlgorithmModule& algorithm) {
    if (algorithm.ready.load() == 1) return true;
    if (algorithm.loaded && algorithm.fn.FP_Begin() == 1) algorithm.ready.store(1);
    return algorithm.ready.load() == 1;
}

void StartFingerprintOn(const ServicePlatform& platform) {
    if (DevicesStarted.load()) return;
    FingerprintDevices& d = Devices;
    d.platform = &platform;
    LoadSensorModule(platform, d.sensor);
    LoadAlgorithmModule(platform, d.algorithm);
    // FP_Begin runs once at start; a failure stores 0, and BeginFingerAlgorithm retries it on
    // first use.
    d.algorithm.ready.store(d.algorithm.loaded && d.algorithm.fn.FP_Begin() == 1 ? 1 : 0);
    // When the buffers cannot be allocated, both libraries are unloaded, so requests get the "not
    // loaded" codes.
    if (!AllocateBuffers(d.buffers)) UnloadFingerModules(platform, d);
    // The flag is set even when nothing loaded, so a second start does nothing and a stop still
    // tears down.
    DevicesStarted.store(true);
}

void StartFingerprint() {
    const ServicePlatform* platform = GetServicePlatform();
    if (platform != nullptr) StartFingerprintOn(*platform);
}

void StopFingerprint() {
    // The exchange lets only one caller tear down; holders created afterwards see false and never
    // touch Devices.
    if (!DevicesStarted.exchange(false)) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFingerStopWaitMs);
    while (DevicesUsers.load() != 0) {
        // On timeout the libraries and buffers are left as they are, because a holder may still be
        // using them.
        if (std::chrono::steady_clock::now() >= deadline) return;  // leave it all in place
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FingerprintDevices& d = Devices;
    if (d.algorithm.loaded && d.algorithm.ready.load() == 1) {
        // FP_End is an optional entry point and is called only for an algorithm that FP_Begin
        // started.
        if (d.algorithm.fn.FP_End != nullptr) d.algorithm.fn.FP_End();
    }
    d.algorithm.ready.store(0);
    // d.platform was set by StartFingerprintOn, which must have run for DevicesStarted to be true.
    UnloadFingerModules(*d.platform, d);
    FreeBuffers(d.buffers);
}

FingerDevicesInUse::FingerDevicesInUse() : devices_(nullptr) {
    // Counted before the start flag is read: a stop that clears the flag
    // afterwards sees this holder and waits for it.
    DevicesUsers.fetch_add(1);
    // devices_ stays null when the devices are not started; the capture functions then answer as
    // if nothing were loaded.
    if (DevicesStarted.load()) devices_ = &Devices;
}

// The count is decremented unconditionally because the constructor always incremented it.
FingerDevicesInUse::~FingerDevicesInUse() { DevicesUsers.fetch_sub(1); }
