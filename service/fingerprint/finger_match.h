// Comparing fingerprints from a match request's JSON body.
#pragma once

#include <cstdint>
#include <string>

#include "finger_devices.h"

enum class MatchMode {
    Image,    // CMD-URL 3: "rawBase64" (an image) against "feature"
    Feature,  // CMD-URL 4: "verFeature" against "regFeature"
};

// Bytes of the two buffers a match decodes into; each request has its own.
constexpr size_t kMatchLargeBytes = 92160;  // rawBase64 or verFeature
constexpr size_t kMatchSmallBytes = 512;    // feature or regFeature

// Parses `body`, checks and decodes its two texts and asks the algorithm
// library. 0 with the library's score, or FingerRet 6, 204, 205, 211, 212,
// 213. `algorithm` null: the library is not loaded.
int MatchFingerprint(AlgorithmModule* algorithm, const std::string& body, MatchMode mode, float* score);

// The reply's score: score x 100 in double precision, truncated toward zero
// and held to the 32-bit range (a NaN score never gets here: it is 213).
int32_t ScoreForReply(float score);
