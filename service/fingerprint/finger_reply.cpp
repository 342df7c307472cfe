/*
 * Each function fills one fixed JSON template through FormatText. Texts go between quotes without
 * escaping, which base64 text never needs.
 */
#include "finger_reply.h"

#include "text_format.h"

namespace {

const char kDataCapture[] = "{\"rawBase64\":\"%s\",\n\t\"jpgBase64\":\"%s\"}";
const char kDataCaptureWithFeature[] =
    "{\"feature\":\"%s\",\n\t\"rawBase64\":\"%s\",\n\t\"jpgBase64\":\"%s\"}";
const char kDataScore[] = "{\"score\":%d}";

}  // namespace

std::string CaptureData(const std::string& rawText, const std::string& jpegText) {
    return FormatText(kDataCapture, rawText.c_str(), jpegText.c_str());
}

std::string CaptureWithFeatureData(const std::string& featureText, const std::string& rawText,
                                   const std::string& jpegText) {
    return FormatText(kDataCaptureWithFeature, featureText.c_str(), rawText.c_str(), jpegText.c_str());
}

// The cast matches the template's %d.
std::string ScoreData(int32_t score) { return FormatText(kDataScore, static_cast<int>(score)); }
