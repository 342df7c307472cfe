// Taking a fingerprint from the first sensor, and its feature.
#pragma once

#include <cstdint>
#include <string>

#include "finger_devices.h"

// How long a capture polls the sensor for an image.
constexpr uint32_t kCaptureLimitMs = 2000;

// One capture: init, open the first sensor, read its geometry, poll it for
// up to 2000 ms, fit and encode the image, close and free. Fills the base64
// texts of the image and its JPEG and the sensor's width and height.
// 0 or FingerRet 203, 205, 206, 207, 208, 214. `devices` null: nothing loaded.
int CaptureFingerprint(FingerprintDevices* devices, std::string* rawText, std::string* jpegText,
                       int32_t* width, int32_t* height);

// The feature of the last captured image, as base64.
// 0 or FingerRet 204, 205, 210, 214.
int ExtractFingerFeature(FingerprintDevices* devices, std::string* featureText);

// A sensor parameter as the service reads it: a zeroed 64-byte buffer, its
// first four bytes little-endian; a failed read counts as 0.
int32_t ReadSensorParameter(const SensorModule& sensor, int code);
