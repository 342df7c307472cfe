// The control's base64 decoder and fixed-length encoder, and the split of the
// card's fingerprint data into two features, as tables of cases.
#include "card_features.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The card service's encoder, which follows the standard on its own: the
// reference for whole texts.
std::string Standard(const uint8_t* data, size_t count) {
    // Sizes the buffer with Base64EncodedSize, then trims it to the length Base64Encode reports,
    // so the string holds only the encoded characters.
    std::string out(Base64EncodedSize(static_cast<uint32_t>(count)), '\0');
    out.resize(static_cast<size_t>(Base64Encode(data, static_cast<uint32_t>(count), &out[0])));
    return out;
}

// Card fingerprint data whose two features differ from each other.
Bytes CardData(size_t size) {
    Bytes b(size);
    // The cast keeps 8 bits and 7 × 512 is a multiple of 256, so without the 0x55 added per
    // 512-byte block, byte 512 would equal byte 0; with it, byte 0 is 1 and byte 512 is 3670 mod
    // 256 = 86.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1 + (i / 512) * 0x55);
    return b;
}

// Whole groups of four characters give three bytes, and a leftover of two or three gives one or
// two. A lone leftover gives none. The first '=', blank, line break, NUL or character outside the
// standard alphabet ends decoding with what was whole before it. '//8' carries 18 bits, of which
// only two full bytes are kept.
TEST(DecodeBase64, StopsAtTheFirstCharacterOutsideTheAlphabet) {
    const struct {
        const char* what;
        std::string text;
        size_t count;  // characters offered
        Bytes bytes;
    } cases[] = {
        {"nothing", "", 0, {}},
        {"one character", "Q", 1, {}},
        {"two characters", "QQ", 2, {0x41}},
        {"three characters", "QUI", 3, {0x41, 0x42}},
        {"four characters", "QUJD", 4, {0x41, 0x42, 0x43}},
        {"two groups", "QUJDRA", 6, {0x41, 0x42, 0x43, 0x44}},
        {"padding ends it", "QQ==QUJD", 8, {0x41}},
        {"starts with =", "=QUJD", 5, {}},
        {"line break", "QUJD\nQUJD", 9, {0x41, 0x42, 0x43}},
        {"carriage return", "QUJD\r\nQUJD", 10, {0x41, 0x42, 0x43}},
        {"blank", "QUJD QUJD", 9, {0x41, 0x42, 0x43}},
        {"NUL inside the count", std::string("QUJ\0D", 5), 5, {0x41, 0x42}},
        {"other punctuation", "QUJD!QUJD", 9, {0x41, 0x42, 0x43}},
        {"url-safe alphabet is foreign", "-_QUJD", 6, {}},
        {"ANSI Chinese is foreign", "QUJD\xB0\xA1QUJD", 10, {0x41, 0x42, 0x43}},
        {"count cuts the text", "QUJDQUJD", 3, {0x41, 0x42}},
        {"values cut to 8 bits", "//8", 3, {0xFF, 0xFF}},
        {"all ones", "////", 4, {0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeBase64(c.text.data(), c.count), c.bytes) << c.what;
    }
    // A null text yields no bytes even with a nonzero count.
    EXPECT_TRUE(DecodeBase64(nullptr, 10).empty());
}

TEST(DecodeBase64, UndoesTheStandardEncodingOfAnyLength) {
    // The sizes leave remainders 1, 2 and 0 after division by three, so each padding form is
    // decoded, and they include the 512-byte multiples the features use.
    for (size_t size : {1u, 2u, 3u, 57u, 511u, 512u, 1024u, 1536u}) {
        const Bytes data = CardData(size);
        const std::string text = Standard(data.data(), data.size());
        EXPECT_EQ(DecodeBase64(text.data(), text.size()), data) << size;
    }
}

// 512 bytes are 170 groups of three, or 680 characters, plus two bytes that take three characters
// and one '='. So zeros give 683 'A' then '=', and 0xFF bytes give 680 '/' then '//8='.
TEST(EncodeBase64Template, GivesExactly684StandardCharacters) {
    const Bytes zeros(kFeatureBytes, 0);
    EXPECT_EQ(EncodeBase64Template(zeros.data()), std::string(683, 'A') + "=");

    const Bytes ones(kFeatureBytes, 0xFF);
    EXPECT_EQ(EncodeBase64Template(ones.data()), std::string(680, '/') + "//8=");

    // Only the 512 bytes from the start given are read.
    const Bytes data = CardData(1024);
    // Start 1 reads from an unaligned address and start 512 reads the second half, each compared
    // with the standard encoding of those 512 bytes alone.
    for (size_t start : {0u, 1u, 512u}) {
        const std::string text = EncodeBase64Template(data.data() + start);
        EXPECT_EQ(text.size(), kFeatureChars);
        EXPECT_EQ(text, Standard(data.data() + start, kFeatureBytes)) << start;
    }
}

// Feature 0 needs at least 512 decoded bytes and feature 1 at least 1024. Each feature is the
// standard encoding of its own 512 bytes, and bytes past 1024, as with 1536, are ignored.
TEST(FingerprintFeatureText, SplitsTheCardDataIntoTwoFeatures) {
    const struct {
        size_t bytes;
        bool first, second;
    } cases[] = {{0, false, false},   {1, false, false},  {511, false, false}, {512, true, false},
                 {1023, true, false}, {1024, true, true}, {1536, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes data = CardData(c.bytes);
        std::string text = Standard(data.data(), data.size());
        text.resize(2048, '\0');  // the SDK's zeroed buffer
        const std::string first = FingerprintFeatureText(text.data(), text.size(), 0);
        const std::string second = FingerprintFeatureText(text.data(), text.size(), 1);
        EXPECT_EQ(first, c.first ? Standard(data.data(), 512) : "");
        EXPECT_EQ(second, c.second ? Standard(data.data() + 512, 512) : "");
    }
}

// 1024 bytes encode to 1368 characters. A character replaced at index 800 ends decoding after 200
// groups, or 600 bytes: enough for feature 0 but not feature 1. A leading blank ends decoding at
// once.
TEST(FingerprintFeatureText, ReadsTextsThatAreNotPlainBase64AsFarAsTheyGo) {
    const Bytes data = CardData(1024);
    const std::string text = Standard(data.data(), data.size());  // 1368 characters
    const std::string first = Standard(data.data(), 512), second = Standard(data.data() + 512, 512);
    const struct {
        const char* what;
        std::string sdk;
        std::string first, second;
    } cases[] = {
        // 76 characters are 57 bytes: too few for either feature.
        {"line break after 76", text.substr(0, 76) + "\r\n" + text.substr(76), "", ""},
        {"foreign character after 1024 bytes", text + "!AAAA", first, second},
        {"foreign character after 600 bytes", text.substr(0, 800) + "*" + text.substr(801), first, ""},
        {"blank at the start", " " + text, "", ""},
    };
    for (const auto& c : cases) {
        // The count includes the string's terminating NUL, as a zero-filled SDK buffer would.
        EXPECT_EQ(FingerprintFeatureText(c.sdk.c_str(), c.sdk.size() + 1, 0), c.first) << c.what;
        EXPECT_EQ(FingerprintFeatureText(c.sdk.c_str(), c.sdk.size() + 1, 1), c.second) << c.what;
    }
}

TEST(FingerprintFeatureText, ATextFillingItsBufferIsReadNoFurther) {
    // 1536 bytes are 2048 characters: the whole buffer, with no NUL after it.
    const Bytes data = CardData(1536);
    const std::string text = Standard(data.data(), data.size());
    ASSERT_EQ(text.size(), 2048u);
    std::vector<char> exact(text.begin(), text.end());  // ASan sees a read past the end
    // The count alone bounds the read: feature 1 is found in a 2048-character text with no
    // terminator.
    EXPECT_EQ(FingerprintFeatureText(exact.data(), exact.size(), 1), Standard(data.data() + 512, 512));
    // A null buffer gives empty text whatever the size.
    EXPECT_EQ(FingerprintFeatureText(nullptr, 2048, 0), "");
    // Only indexes 0 and 1 name a feature; index 2 gives empty text.
    EXPECT_EQ(FingerprintFeatureText(exact.data(), exact.size(), 2), "");
}

}  // namespace
