// The data texts of the fingerprint route's replies (the "data" member of a
// data reply); the texts go in as they are: base64 and numbers only.
#pragma once

#include <cstdint>
#include <string>

// CMD-URL 1: the image and its JPEG.
std::string CaptureData(const std::string& rawText, const std::string& jpegText);
// CMD-URL 2: the feature, the image and its JPEG.
std::string CaptureWithFeatureData(const std::string& featureText, const std::string& rawText,
                                   const std::string& jpegText);
// CMD-URL 3 and 4: the score as the reply carries it.
std::string ScoreData(int32_t score);
