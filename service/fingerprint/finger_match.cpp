#include "finger_match.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>

#include <json/json.h>

#include "base64.h"
#include "finger_codes.h"

namespace {

struct MatchMembers {
    const char* large;  // decodes into the 92160-byte buffer
    const char* small;  // decodes into the 512-byte buffer
    // The order in which presence and then the texts are checked.
    const char* presence[2];
    const char* reading[2];
};

const MatchMembers kImageMembers = {
    "rawBase64", "feature", {"rawBase64", "feature"}, {"rawBase64", "feature"}};
const MatchMembers kFeatureMembers = {
    "verFeature", "regFeature", {"regFeature", "verFeature"}, {"verFeature", "regFeature"}};

// Base64 text with room in its buffer: counted as the request's estimate
// (3 bytes per 4 characters less one per "=") and as the decoder writes it
// (one byte for every group, also after padding, which the estimate misses).
bool TextFits(const char* text, size_t capacity) {
    const size_t length = std::strlen(text);
    if (IsBase64Text(text, length) != 1) return false;
    size_t pads = 0;
    for (size_t i = 0; i < length; ++i) pads += text[i] == '=' ? 1 : 0;
    const long long estimate = 3 * static_cast<long long>(length / 4) - static_cast<long long>(pads);
    if (estimate > static_cast<long long>(capacity)) return false;
    return Base64DecodeBounded(text, nullptr, capacity) >= 0;
}

// Steps 2 to 4: the two texts, or a code. jsoncpp throws for a value of
// the wrong type and for nesting beyond its limit; that is a parse failure.
int ReadMembers(const std::string& body, const MatchMembers& members, Json::Value* root, const char** large,
                const char** small) {
    try {
        Json::Reader reader;  // comments allowed, any top-level value
        if (!reader.parse(body.data(), body.data() + body.size(), *root, true)) return FingerRet::NotJson;
        if (!root->isObject() && !root->isNull()) return FingerRet::NotJson;
        const Json::Value& doc = *root;
        for (const char* name : members.presence) {
            if (doc[name].isNull()) return FingerRet::BadMember;
        }
        for (const char* name : members.reading) {
            const char* text = doc[name].asCString();  // throws unless a JSON string
            if (std::strcmp(name, members.large) == 0)
                *large = text;
            else
                *small = text;
        }
    } catch (const std::exception&) {
        return FingerRet::NotJson;
    }
    return FingerRet::Ok;
}

}  // namespace

int32_t ScoreForReply(float score) {
    const double scaled = static_cast<double>(score) * 100.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);  // truncated toward zero
}

int MatchFingerprint(AlgorithmModule* algorithm, const std::string& body, MatchMode mode, float* score) {
    if (body.empty()) return FingerRet::NoBody;
    const MatchMembers& members = mode == MatchMode::Image ? kImageMembers : kFeatureMembers;
    Json::Value root;
    const char* largeText = nullptr;
    const char* smallText = nullptr;
    const int read = ReadMembers(body, members, &root, &largeText, &smallText);
    if (read != FingerRet::Ok) return read;

    if (algorithm == nullptr || !algorithm->loaded) return FingerRet::AlgorithmMissing;
    std::unique_ptr<uint8_t[]> large(new (std::nothrow) uint8_t[kMatchLargeBytes]());
    std::unique_ptr<uint8_t[]> small(new (std::nothrow) uint8_t[kMatchSmallBytes]());
    if (!large || !small) return FingerRet::MatchFailed;
    if (!BeginFingerAlgorithm(*algorithm)) return FingerRet::AlgorithmNotReady;

    if (!TextFits(smallText, kMatchSmallBytes) || !TextFits(largeText, kMatchLargeBytes))
        return FingerRet::BadMember;
    if (Base64DecodeBounded(largeText, large.get(), kMatchLargeBytes) < 0 ||
        Base64DecodeBounded(smallText, small.get(), kMatchSmallBytes) < 0)
        return FingerRet::BadMember;

    float result = 0;
    const int compared = mode == MatchMode::Image
                             ? algorithm->fn.FP_ImageMatch(large.get(), small.get(), &result)
                             : algorithm->fn.FP_FeatureMatch(large.get(), small.get(), &result);
    if (compared != 1) return FingerRet::MatchFailed;
    // A NaN score has no number to report.
    if (std::isnan(result)) return FingerRet::MatchFailed;
    *score = result;
    return FingerRet::Ok;
}
