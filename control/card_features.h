// The control's own base64 codec and the split of the card's fingerprint
// data into its two features. It differs from the card service's codec on
// purpose: decoding stops at the first character outside the alphabet, and
// the encoder always encodes one whole 512-byte feature.
#ifndef KESTROVA_CONTROL_CARD_FEATURES_H
#define KESTROVA_CONTROL_CARD_FEATURES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The standard 64 characters; a character's value is its position here.
extern const char kBase64Alphabet[65];

constexpr size_t kFeatureBytes = 512;  // one fingerprint feature
constexpr size_t kFeatureChars = 684;  // its base64 text, one "=" at the end

// Decodes at most `count` characters of `text`, stopping at the first one
// outside the alphabet ("=", line breaks and NUL included). A last group of
// k < 4 characters gives k - 1 bytes. Never fails.
std::vector<uint8_t> DecodeBase64(const char* text, size_t count);

// Standard base64 of exactly the kFeatureBytes bytes from `start`.
std::string EncodeBase64Template(const uint8_t* start);

// Feature `index` (0 or 1) of the card's fingerprint data as the SDK hands
// it out (base64, NUL-terminated within `size` bytes or filling them): its
// 684 characters, or the empty text when the data holds fewer bytes.
std::string FingerprintFeatureText(const char* sdkText, size_t size, int index);

#endif
