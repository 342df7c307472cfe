// The service's base64 codec and validator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base64.h"

namespace {

// result is the decoded byte count, or -1 when the text holds a character that is neither in the
// alphabet nor one of the skipped blanks.
struct DecodeCase {
    const char* text;
    int result;
    const char* bytes;  // expected output when result >= 0
};

TEST(Base64, EncodesGroupsAndPadding) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"", ""}, {"abcd", "YWJjZA=="}};
    for (const auto& c : cases) {
        const uint32_t n = static_cast<uint32_t>(std::strlen(c.in));
        // The '#' fill shows any part the encoder leaves unwritten; written must equal the text
        // length, so the count leaves out any terminator.
        std::string out(Base64EncodedSize(n), '#');
        const int written = Base64Encode(reinterpret_cast<const uint8_t*>(c.in), n, &out[0]);
        EXPECT_EQ(written, static_cast<int>(std::strlen(c.out))) << c.in;
        EXPECT_STREQ(out.c_str(), c.out) << c.in;
    }
}

TEST(Base64, EncodesEveryByteValue) {
    uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    // Base64EncodedSize must be a constant expression to size this array.
    char text[Base64EncodedSize(256)];
    // 256 bytes form 86 groups of 3 (the last holding 1), and 86 × 4 = 344 characters.
    ASSERT_EQ(Base64Encode(all, 256, text), 344);
    // 86 groups could yield 258 bytes; the "==" of the last group cuts it to 1 byte, so 256 come
    // back.
    uint8_t back[258] = {0};
    ASSERT_EQ(Base64Decode(text, back), 256);
    EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

TEST(Base64, DecodeRules) {
    const DecodeCase cases[] = {
        {"YWJj", 3, "abc"},
        {"YW Jj\r\n", 3, "abc"},  // blanks and line ends are skipped anywhere
        {"YW\tJj", -1, nullptr},  // a tab is invalid
        {"YWI=", 2, "ab"},
        {"YQ==", 1, "a"},
        {"YWJjZA", 3, "abc"},   // an unfinished group is dropped
        {"YQ==YWJj", 2, "aa"},  // "=" lowers the bytes per group for good
        {"", 0, ""},
        {"YW*j", -1, nullptr},
    };
    for (const DecodeCase& c : cases) {
        uint8_t out[16] = {0};
        EXPECT_EQ(Base64Decode(c.text, out), c.result) << '"' << c.text << '"';
        if (c.result > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(c.result)),
                      std::string(c.bytes))
                << c.text;
        }
    }
}

TEST(Base64, InvalidCharacterKeepsBytesAlreadyWritten) {
    uint8_t out[16] = {0};
    // Decoding fails at "!", but the "abc" decoded from the group before it stays in the buffer.
    EXPECT_EQ(Base64Decode("YWJj!", out), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
}

TEST(Base64, Validator) {
    const struct {
        const char* text;
        size_t length;
        int result;
    } cases[] = {{"YWJj", 4, 1}, {"YWJ", 3, 0},    {"YW j", 4, 0}, {"=abc", 4, 1},
                 {"", 0, 1},     {"YWJj\n", 5, 0}, {"YW-j", 4, 0}, {"YWJjYQ==", 8, 1}};
    // Per these cases, a length that is not a multiple of 4, blanks, line ends and characters
    // outside the alphabet fail; "=" is accepted even at the start, and empty text passes.
    for (const auto& c : cases) EXPECT_EQ(IsBase64Text(c.text, c.length), c.result) << c.text;
}

}  // namespace
