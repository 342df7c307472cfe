// Platform-free parts of the simulated QVFPCap.dll and ID_Fpr.dll: their
// settings with the built-in defaults, the sensor's image patterns, the
// feature they hand out and the digests they report of what they received.
#ifndef KESTROVA_TESTING_FINGER_SIM_MODEL_H
#define KESTROVA_TESTING_FINGER_SIM_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_model.h"

namespace finger_sim {

using Settings = termb_sim::Settings;

// Settings files beside each DLL, and the state files they write there.
extern const char kSensorSettingsFile[];     // "QVFPCap_sim.ini"
extern const char kSensorStateFile[];        // "QVFPCap_sim_state.txt"
extern const char kAlgorithmSettingsFile[];  // "ID_Fpr_sim.ini"
extern const char kAlgorithmStateFile[];     // "ID_Fpr_sim_state.txt"

// Built-in values: one sensor delivering a 256 x 360 ridge picture at once,
// a ready algorithm with a fixed feature and score.
const Settings& SensorDefaults();
const Settings& AlgorithmDefaults();

// The value of key in s, else in defaults, else "".
std::string Text(const Settings& s, const Settings& defaults, const std::string& key);
// Decimal or 0x-prefixed hexadecimal; fallback when the text is no number.
long long Int(const Settings& s, const Settings& defaults, const std::string& key, long long fallback = 0);
// "1,106" -> whether 106 is listed.
bool Listed(const std::string& list, long long value);

// Pixel (row, col) of a sensor image: "ridges" (a fingerprint-like picture,
// centred in the sensor's frame) or "rowcol" ((row * 7 + col * 3 + 1) mod 256).
uint8_t PatternPixel(const std::string& pattern, int width, int height, int row, int col);
// Writes the first `count` bytes of the width x height image, row by row.
void FillImage(const std::string& pattern, int width, int height, uint8_t* out, size_t count);

// The 512-byte feature of ID_Fpr: the base64 text of setting "feature"
// (cut or zero-padded to 512 bytes), else byte i = (i * 11 + 5) mod 256.
std::vector<uint8_t> FeatureBytes(const std::string& base64);

// 64-bit FNV-1a as 16 lower-case hexadecimal digits.
std::string Digest(const uint8_t* data, size_t size);

}  // namespace finger_sim

#endif
