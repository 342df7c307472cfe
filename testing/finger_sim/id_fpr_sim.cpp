// Simulated ID_Fpr.dll for tests: every entry point of sdk/ID_Fpr.h, driven
// by "ID_Fpr_sim.ini" beside the DLL and reporting what it was asked, with
// digests of the buffers it received, in "ID_Fpr_sim_state.txt" beside the
// DLL (keys: README.md).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ID_Fpr.h"
#include "sim_host.h"

namespace {

using namespace finger_sim;

SimHost& Host() {
    static SimHost host(kAlgorithmSettingsFile, kAlgorithmStateFile, AlgorithmDefaults());
    return host;
}

// Reads a delay setting under the lock and waits outside it, so the other
// side of the service is not held up by a slow call.
void PauseFor(const char* name, const char* key) {
    long long ms;
    {
        SimCall c(Host(), name);
        c.SkipStateWrite();
        ms = Host().Int(key);
    }
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

float Score() {
    const std::string text = Host().Text("score");
    return std::strtof(text.c_str(), nullptr);  // "nan", "inf", "1e40" welcome
}

}  // namespace

extern "C" {

int ID_FPR_API FP_Begin(void) {
    SimCall c(Host(), "FP_Begin");
    return static_cast<int>(Host().Int("begin_result"));
}

int ID_FPR_API FP_End(void) {
    SimCall c(Host(), "FP_End");
    return 1;
}

int ID_FPR_API FP_FeatureExtract(int scannerType, int fingerCode, const unsigned char* image,
                                 unsigned char* feature) {
    PauseFor("FP_FeatureExtract", "extract_delay_ms");
    SimHost& host = Host();
    std::lock_guard<std::mutex> hold(host.lock);
    host.Note("extract_args", std::to_string(scannerType) + "," + std::to_string(fingerCode));
    host.Note("extract_image", Digest(image, ID_FPR_IMAGE_BYTES));
    const int result = static_cast<int>(host.Int("extract_result"));
    if (result == 1) {
        const std::vector<uint8_t> bytes = FeatureBytes(host.Text("feature"));
        std::memcpy(feature, bytes.data(), ID_FPR_FEATURE_BYTES);
    }
    host.WriteState();
    return result;
}

int ID_FPR_API FP_ImageMatch(const unsigned char* image, const unsigned char* feature, float* score) {
    PauseFor("FP_ImageMatch", "match_delay_ms");
    SimHost& host = Host();
    std::lock_guard<std::mutex> hold(host.lock);
    host.Note("image_match_image", Digest(image, ID_FPR_IMAGE_BYTES));
    host.Note("image_match_feature", Digest(feature, ID_FPR_FEATURE_BYTES));
    *score = Score();
    host.WriteState();
    return static_cast<int>(host.Int("match_result"));
}

int ID_FPR_API FP_FeatureMatch(const unsigned char* feature1, const unsigned char* feature2, float* score) {
    PauseFor("FP_FeatureMatch", "match_delay_ms");
    SimHost& host = Host();
    std::lock_guard<std::mutex> hold(host.lock);
    host.Note("feature_match_1", Digest(feature1, ID_FPR_FEATURE_BYTES));
    host.Note("feature_match_2", Digest(feature2, ID_FPR_FEATURE_BYTES));
    *score = Score();
    host.WriteState();
    return static_cast<int>(host.Int("match_result"));
}

// Bound by the service, never called by it.
#define KV_UNUSED_ENTRY(name)     \
    int ID_FPR_API name(void) {   \
        SimCall c(Host(), #name); \
        return 0;                 \
    }
KV_UNUSED_ENTRY(FP_GetVersion)
KV_UNUSED_ENTRY(FP_Compress)
KV_UNUSED_ENTRY(FP_Decompress)
KV_UNUSED_ENTRY(FP_GetQualityScore)
KV_UNUSED_ENTRY(FP_GenFeatureFromEmpty1)
KV_UNUSED_ENTRY(FP_GenFeatureFromEmpty2)
#undef KV_UNUSED_ENTRY

}  // extern "C"
