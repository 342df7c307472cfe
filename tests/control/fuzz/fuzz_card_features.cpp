// Feeds arbitrary card fingerprint texts to the control's decoder and feature
// split. Beyond the sanitizers it checks the decoder's byte count against the
// run of alphabet characters, that every feature is 0 or 684 characters, and
// that a feature decodes back to the bytes it was made from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "card_features.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the SDK's buffer is caught.
    std::vector<char> text(data, data + size);
    const char* p = text.empty() ? nullptr : text.data();

    size_t run = 0;
    while (run < size && text[run] && std::strchr(kBase64Alphabet, text[run])) ++run;
    const std::vector<uint8_t> bytes = DecodeBase64(p, size);
    const size_t expected = run / 4 * 3 + (run % 4 ? run % 4 - 1 : 0);
    if (p && bytes.size() != expected) std::abort();

    for (int index = 0; index < 2; ++index) {
        const std::string feature = FingerprintFeatureText(p, size, index);
        if (!feature.empty() && feature.size() != kFeatureChars) std::abort();
        const size_t first = static_cast<size_t>(index) * kFeatureBytes;
        if (feature.empty() != (bytes.size() < first + kFeatureBytes)) std::abort();
        if (feature.empty()) continue;
        const std::vector<uint8_t> back = DecodeBase64(feature.data(), feature.size());
        if (back.size() != kFeatureBytes ||
            std::memcmp(back.data(), bytes.data() + first, kFeatureBytes) != 0)
            std::abort();
    }
    return 0;
}
