/*
 * Stands in for the sensor and algorithm libraries behind a ServicePlatform whose load, lookup,
 * free and tick entries are fakes, so the fingerprint code runs with no device. FakeLoad hands out
 * the address of a token for each library, FakeFind builds that library's export table afresh on
 * each lookup, and every fake entry records its call in the shared FakeLog. The configuration
 * globals are read at each call, so a test sets them after ResetFakes and before
 * FakeFingerprintRun binds the libraries. A capture can be held on a condition variable until
 * ReleaseCapture, so tests can act while a request is in flight.
 */
#include "fake_finger_libs.h"

#include <chrono>
#include <cstring>
#include <map>

#include "service_state.h"

// The fake millisecond clock behind the platform's tick entry; within this file only SensorCapture
// and ResetFakes move it, so time spent in a capture loop is msPerCapture times the number of
// captures.
std::atomic<uint32_t> FakeNow{0};

namespace {

FakeSensorConfig g_sensor;
FakeAlgorithmConfig g_algorithm;
FakeLog g_log;
std::mutex g_blockLock;
std::condition_variable g_blockChanged;
// Both flags stay raised until ResetFakes: after one ReleaseCapture every later blocked capture
// passes straight through.
bool g_captureWaiting = false;
bool g_captureReleased = false;
// Captures still to fail before an image comes; a negative value is never counted down, so every
// capture fails.
int g_failuresLeft = 0;
// Only the addresses of these are used, as handles that tell the fakes which sensor or library a
// call is for.
int g_sensorToken;
int g_sensorLibrary, g_algorithmLibrary;

int QVFPCAP_API SensorInit() {
    Log().Add("sensorInit");
    return g_sensor.initResult;
}
int QVFPCAP_API SensorFree() {
    Log().Add("sensorFree");
    return 0;
}
int QVFPCAP_API SensorGetCount() {
    Log().Add("sensorGetCount");
    return g_sensor.count;
}
void* QVFPCAP_API SensorOpen(int index) {
    Log().Add("sensorOpen(" + std::to_string(index) + ")");
    // Reloading the countdown here makes each request, which opens the sensor anew, see
    // failuresBefore failures again.
    g_failuresLeft = g_sensor.failuresBefore;
    return g_sensor.openOk ? &g_sensorToken : nullptr;
}
int QVFPCAP_API SensorClose(void* handle) {
    Log().Add(handle == &g_sensorToken ? "sensorClose" : "sensorClose(bad handle)");
    return 0;
}
int QVFPCAP_API SensorParam(void* handle, int code, unsigned char* value, int* length) {
    Log().Add("param(" + std::to_string(code) + "," + std::to_string(*length) + ")");
    // Fails with -1 for a handle SensorOpen did not give or for a code the test marked as failing.
    if (handle != &g_sensorToken || g_sensor.failedParams.count(code) != 0) return -1;
    // Code 1 reads the width, 2 the height and any other code the size; the value goes out as four
    // little-endian bytes, e.g. width 256 becomes 00 01 00 00.
    const int32_t v = code == 1 ? g_sensor.width : code == 2 ? g_sensor.height : g_sensor.size;
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) value[i] = static_cast<unsigned char>(u >> (8 * i));
    return 1;
}
int QVFPCAP_API SensorCapture(void* handle, unsigned char* image, int size) {
    Log().Add("capture(" + std::to_string(size) + ")");
    // The clock moves before the block and the failure check, so failed and successful captures
    // alike use up time.
    FakeNow.fetch_add(g_sensor.msPerCapture);
    if (g_sensor.blockCapture) {
        std::unique_lock<std::mutex> hold(g_blockLock);
        g_captureWaiting = true;
        g_blockChanged.notify_all();
        g_blockChanged.wait(hold, [] { return g_captureReleased; });
    }
    if (g_failuresLeft != 0) {
        if (g_failuresLeft > 0) --g_failuresLeft;
        return 0;
    }
    // At most width*height bytes and at most the requested size are filled; a zero or negative
    // width fills nothing and leaves the caller's buffer as it was.
    const int64_t pixels = static_cast<int64_t>(g_sensor.width) * g_sensor.height;
    for (int64_t i = 0; i < size && i < pixels; ++i) {
        image[i] = FakePixel(static_cast<int>(i / g_sensor.width), static_cast<int>(i % g_sensor.width));
    }
    return g_sensor.captureResult;
}
int QVFPCAP_API SensorUnused() {
    Log().Add("sensor unused entry");
    return 0;
}

int ID_FPR_API AlgBegin() {
    Log().Add("FP_Begin");
    return g_algorithm.beginResult.load();
}
int ID_FPR_API AlgEnd() {
    Log().Add("FP_End");
    return 1;
}
int ID_FPR_API AlgExtract(int scannerType, int fingerCode, const unsigned char* image,
                          unsigned char* feature) {
    Log().Add("FP_FeatureExtract(" + std::to_string(scannerType) + "," + std::to_string(fingerCode) + ")");
    {
        std::lock_guard<std::mutex> hold(Log().lock);
        // A fixed 92160 bytes, the 256 x 360 image size, are copied whatever size the capture had.
        Log().extractImage.assign(image, image + 92160);
    }
    if (g_algorithm.extractResult == 1) {
        // Byte i is i*11+5 cut to a byte, so tests can rebuild the feature: bytes 0, 1, 2 are 5,
        // 16, 27.
        for (int i = 0; i < 512; ++i) feature[i] = static_cast<unsigned char>(i * 11 + 5);
    }
    return g_algorithm.extractResult;
}
// Shared by both match entries: copies the large buffer with the given length and the small one as
// 512 bytes, then reports the configured score and result.
int Match(const char* name, const unsigned char* large, size_t largeBytes, const unsigned char* small,
          float* score) {
    Log().Add(name);
    {
        std::lock_guard<std::mutex> hold(Log().lock);
        Log().matchLarge.assign(large, large + largeBytes);
        Log().matchSmall.assign(small, small + 512);
    }
    *score = g_algorithm.score;
    return g_algorithm.matchResult;
}
int ID_FPR_API AlgImageMatch(const unsigned char* image, const unsigned char* feature, float* score) {
    return Match("FP_ImageMatch", image, 92160, feature, score);
}
int ID_FPR_API AlgFeatureMatch(const unsigned char* f1, const unsigned char* f2, float* score) {
    // The first buffer is the match's large one; all of it is compared here
    // so that a test sees what was decoded into it.
    return Match("FP_FeatureMatch", f1, 92160, f2, score);
}
int ID_FPR_API AlgUnused() {
    Log().Add("algorithm unused entry");
    return 0;
}

// Entries the service never calls must still exist: dropping one through missingName makes the
// library count as lacking a name.
std::map<std::string, void*> SensorExports() {
    std::map<std::string, void*> m;
    auto put = [&m](const char* name, auto fn) { m[name] = reinterpret_cast<void*>(fn); };
    for (const char* name : {"sensorGetVersion", "sensorGetParameter", "sensorSetParameter",
                             "sensorSetParameterEx", "sensorGetDevList"})
        put(name, SensorUnused);
    put("sensorInit", SensorInit);
    put("sensorFree", SensorFree);
    put("sensorOpen", SensorOpen);
    put("sensorClose", SensorClose);
    put("sensorGetCount", SensorGetCount);
    put("sensorCapture", SensorCapture);
    put("sensorGetParameterEx", SensorParam);
    m.erase(g_sensor.missingName);
    return m;
}

std::map<std::string, void*> AlgorithmExports() {
    std::map<std::string, void*> m;
    auto put = [&m](const char* name, auto fn) { m[name] = reinterpret_cast<void*>(fn); };
    for (const char* name : {"FP_GetVersion", "FP_Compress", "FP_Decompress", "FP_GetQualityScore",
                             "FP_GenFeatureFromEmpty1", "FP_GenFeatureFromEmpty2"})
        put(name, AlgUnused);
    put("FP_Begin", AlgBegin);
    put("FP_FeatureExtract", AlgExtract);
    put("FP_FeatureMatch", AlgFeatureMatch);
    put("FP_ImageMatch", AlgImageMatch);
    // Without hasEnd FP_End is simply absent from the table.
    if (g_algorithm.hasEnd) put("FP_End", AlgEnd);
    m.erase(g_algorithm.missingName);
    return m;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Only an exact folder-plus-library-name path loads; the suffix then picks the token, and a
// library marked not present loads as nothing.
void* FakeLoad(const char* folder, const char* path) {
    const std::string p = path;
    if (p != std::string(folder) + kSensorLibraryName && p != std::string(folder) + kAlgorithmLibraryName)
        return nullptr;
    if (EndsWith(p, kSensorLibraryName) && g_sensor.present) return &g_sensorLibrary;
    if (EndsWith(p, kAlgorithmLibraryName) && g_algorithm.present) return &g_algorithmLibrary;
    return nullptr;
}

void* FakeFind(void* library, const char* name) {
    // Any handle other than the sensor token is taken as the algorithm library.
    const auto exports = library == &g_sensorLibrary ? SensorExports() : AlgorithmExports();
    auto it = exports.find(name);
    return it != exports.end() ? it->second : nullptr;
}

void FakeFree(void* library) {
    // The logged name follows the handle, so tests can check the order in which the two libraries
    // are released.
    Log().Add(library == &g_sensorLibrary ? "free QVFPCap" : "free ID_Fpr");
    std::lock_guard<std::mutex> hold(Log().lock);
    ++Log().freed;
}

uint32_t FakeTick() { return FakeNow.load(); }

// The fingerprint routes need only the libraries and the clock.
const ServicePlatform kFakePlatform = {FakeLoad, FakeFind, FakeFree, nullptr, nullptr,
                                       nullptr,  nullptr,  FakeTick, nullptr};

}  // namespace

void FakeLog::Add(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(call);
}

// Swapping out the calls empties the log, so each Take returns only the calls since the one
// before.
std::vector<std::string> FakeLog::Take() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
}

bool FakeLog::Has(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& c : calls)
        if (c == call) return true;
    return false;
}

FakeSensorConfig& FakeSensor() { return g_sensor; }
FakeAlgorithmConfig& FakeAlgorithm() { return g_algorithm; }
FakeLog& Log() { return g_log; }

// The sensor config is replaced whole, but FakeAlgorithmConfig holds a std::atomic and so cannot
// be copy-assigned; its fields are reset one by one, and a field added there must be reset here
// too.
void ResetFakes() {
    g_sensor = FakeSensorConfig{};
    g_algorithm.present = true;
    g_algorithm.missingName.clear();
    g_algorithm.hasEnd = true;
    g_algorithm.beginResult.store(1);
    g_algorithm.extractResult = 1;
    g_algorithm.matchResult = 1;
    g_algorithm.score = 0.8765f;
    {
        std::lock_guard<std::mutex> hold(g_log.lock);
        g_log.calls.clear();
        g_log.matchLarge.clear();
        g_log.matchSmall.clear();
        g_log.extractImage.clear();
        g_log.freed = 0;
    }
    // The block flags are cleared under the lock a capture thread reads them under.
    std::lock_guard<std::mutex> hold(g_blockLock);
    g_captureWaiting = false;
    g_captureReleased = false;
    FakeNow.store(0);
}

// (0, 0) gives 1 and (20, 22) gives 140+66+1 = 207, so tests can tell where in the sensor image a
// pixel came from.
uint8_t FakePixel(int r, int c) { return static_cast<uint8_t>((r * 7 + c * 3 + 1) & 0xFF); }

// False if no capture reached the block within the timeout; the flag stays raised, so a later call
// returns true at once.
bool WaitForBlockedCapture(int timeoutMs) {
    std::unique_lock<std::mutex> hold(g_blockLock);
    return g_blockChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                   [] { return g_captureWaiting; });
}

void ReleaseCapture() {
    std::lock_guard<std::mutex> hold(g_blockLock);
    g_captureReleased = true;
    g_blockChanged.notify_all();
}

const ServicePlatform& FakeFingerPlatform() { return kFakePlatform; }

FakeFingerprintRun::FakeFingerprintRun() {
    // The trailing backslash lets FakeLoad compare against folder plus library name; it is set
    // before the start binds the libraries.
    ProgramFolder = "C:\\Kestrova\\";
    StartFingerprintOn(kFakePlatform);
}

FakeFingerprintRun::~FakeFingerprintRun() { StopFingerprint(); }
