// Feeds arbitrary bodies to the match request: the first byte picks image or
// feature mode, the rest is the body. The algorithm library is a stand-in
// that reads every byte of both buffers, so the sanitizers see any decoding
// past them; the result must be one of the match's codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "finger_codes.h"
#include "finger_match.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

unsigned Sum(const unsigned char* data, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    return sum;
}

int ID_FPR_API Begin() { return 1; }
int ID_FPR_API ImageMatch(const unsigned char* image, const unsigned char* feature, float* score) {
    *score = static_cast<float>(Sum(image, kMatchLargeBytes) + Sum(feature, kMatchSmallBytes)) / 1e6f;
    return 1;
}
int ID_FPR_API FeatureMatch(const unsigned char* ver, const unsigned char* reg, float* score) {
    *score = static_cast<float>(Sum(ver, kMatchLargeBytes) + Sum(reg, kMatchSmallBytes)) / 1e6f;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static AlgorithmModule algorithm;
    algorithm.loaded = true;
    algorithm.fn.FP_Begin = Begin;
    algorithm.fn.FP_ImageMatch = ImageMatch;
    algorithm.fn.FP_FeatureMatch = FeatureMatch;
    const MatchMode mode = (data[0] & 1) != 0 ? MatchMode::Feature : MatchMode::Image;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    float score = -1;
    const int code = MatchFingerprint(&algorithm, body, mode, &score);
    Check(code == FingerRet::Ok || code == FingerRet::NoBody || code == FingerRet::BadMember ||
          code == FingerRet::NotJson);
    Check(code != FingerRet::Ok || (score >= 0 && ScoreForReply(score) >= 0));
    return 0;
}
