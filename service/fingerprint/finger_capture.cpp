#include "finger_capture.h"

#include <cstring>

#include "base64.h"
#include "finger_codes.h"
#include "finger_image.h"

namespace {

// The scanner type and finger code FP_FeatureExtract is given.
constexpr int kExtractScannerType = 255;
constexpr int kExtractFingerCode = 99;

// A sensor geometry the buffers can serve: the image size is what the
// sensor is asked to write into the raw buffer.
bool GeometryFits(int32_t width, int32_t height, int32_t size) {
    return width >= 0 && height >= 0 && size >= 0 && static_cast<uint32_t>(size) <= kSensorRawBytes;
}

// Fits, encodes and converts the image in the raw buffer; false when the
// encoder failed (the texts and the captured flag stay empty).
bool ConvertCapture(FingerprintBuffers& b, int32_t width, int32_t height) {
    CenterFingerImage(b.raw, kSensorRawBytes, width, height, b.image);
    const size_t jpegBytes = EncodeFingerJpeg(b.image, b.jpeg, kFingerJpegBytes);
    if (jpegBytes == 0) return false;
    static_assert(Base64EncodedSize(kFingerImageBytes) <= kFingerRawTextBytes, "raw text buffer too small");
    static_assert(Base64EncodedSize(kFingerJpegBytes) <= kFingerJpegTextBytes, "JPEG text buffer too small");
    Base64Encode(b.image, static_cast<uint32_t>(kFingerImageBytes), b.rawText);
    Base64Encode(b.jpeg, static_cast<uint32_t>(jpegBytes), b.jpegText);
    return true;
}

}  // namespace

int32_t ReadSensorParameter(const SensorModule& sensor, int code) {
    unsigned char value[QVFPCAP_PARAM_BUFFER_SIZE] = {0};
    int length = QVFPCAP_PARAM_BUFFER_SIZE;
    sensor.fn.sensorGetParameterEx(sensor.handle, code, value, &length);
    const uint32_t v = static_cast<uint32_t>(value[0]) | (static_cast<uint32_t>(value[1]) << 8) |
                       (static_cast<uint32_t>(value[2]) << 16) | (static_cast<uint32_t>(value[3]) << 24);
    return static_cast<int32_t>(v);
}

int CaptureFingerprint(FingerprintDevices* devices, std::string* rawText, std::string* jpegText,
                       int32_t* width, int32_t* height) {
    rawText->clear();
    jpegText->clear();
    if (devices == nullptr || !devices->sensor.loaded) return FingerRet::SensorMissing;
    if (!BeginFingerAlgorithm(devices->algorithm)) return FingerRet::AlgorithmNotReady;
    SensorModule& sensor = devices->sensor;
    FingerprintBuffers& b = devices->buffers;
    if (sensor.fn.sensorInit() != 0) return FingerRet::SensorInitFailed;
    if (sensor.fn.sensorGetCount() <= 0) {
        sensor.fn.sensorFree();
        return FingerRet::NoSensor;
    }
    sensor.handle = sensor.fn.sensorOpen(0);
    if (sensor.handle == nullptr) {
        sensor.fn.sensorFree();
        return FingerRet::SensorOpenFailed;
    }
    *width = ReadSensorParameter(sensor, QVFPCAP_PARAM_WIDTH);
    *height = ReadSensorParameter(sensor, QVFPCAP_PARAM_HEIGHT);
    const int32_t size = ReadSensorParameter(sensor, QVFPCAP_PARAM_IMAGE_SIZE);

    const ServicePlatform& platform = *devices->platform;
    const uint32_t start = platform.tickCount();
    std::memset(b.raw, 0, kSensorRawBytes);
    std::memset(b.image, 0, kFingerImageBytes);
    std::memset(b.rawText, 0, kFingerRawTextBytes);
    std::memset(b.jpeg, 0, kFingerJpegBytes);
    std::memset(b.jpegText, 0, kFingerJpegTextBytes);
    b.captured = 0;

    // A capture that got its image reports it, however long the conversion
    // took; 214 only when no image came within the limit (or none could be
    // encoded, or the sensor's geometry does not fit the buffers).
    int result = FingerRet::NoImage;
    if (GeometryFits(*width, *height, size)) {
        while (static_cast<uint32_t>(platform.tickCount() - start) < kCaptureLimitMs) {
            if (sensor.fn.sensorCapture(sensor.handle, b.raw, size) <= 0) continue;
            if (ConvertCapture(b, *width, *height)) {
                rawText->assign(b.rawText);
                jpegText->assign(b.jpegText);
                b.captured = 1;
                result = FingerRet::Ok;
            }
            break;
        }
    }
    sensor.fn.sensorClose(sensor.handle);
    sensor.handle = nullptr;
    sensor.fn.sensorFree();
    return result;
}

int ExtractFingerFeature(FingerprintDevices* devices, std::string* featureText) {
    featureText->clear();
    if (devices == nullptr || !devices->algorithm.loaded) return FingerRet::AlgorithmMissing;
    if (!BeginFingerAlgorithm(devices->algorithm)) return FingerRet::AlgorithmNotReady;
    FingerprintBuffers& b = devices->buffers;
    if (b.captured != 1) return FingerRet::NoImage;
    std::memset(b.feature, 0, kFingerFeatureBytes);
    std::memset(b.featureText, 0, kFingerFeatureTextBytes);
    if (devices->algorithm.fn.FP_FeatureExtract(kExtractScannerType, kExtractFingerCode, b.image,
                                                b.feature) != 1)
        return FingerRet::ExtractFailed;
    static_assert(Base64EncodedSize(kFingerFeatureBytes) <= kFingerFeatureTextBytes,
                  "feature text too small");
    Base64Encode(b.feature, static_cast<uint32_t>(kFingerFeatureBytes), b.featureText);
    featureText->assign(b.featureText);
    return FingerRet::Ok;
}
