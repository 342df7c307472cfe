// The match request: its codes in the order the checks run, the score, and
// the decoding bounds (a text that decodes past its buffer is refused).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base64.h"
#include "fake_finger_libs.h"
#include "finger_codes.h"
#include "finger_match.h"

namespace {

// Base64EncodedSize counts the terminator, and Base64Encode returns the characters written without
// it, so the resize drops the trailing zero.
std::string Encode(const std::vector<uint8_t>& bytes) {
    std::string text(Base64EncodedSize(static_cast<uint32_t>(bytes.size())), '\0');
    text.resize(
        static_cast<size_t>(Base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()), &text[0])));
    return text;
}

// Byte i is (i * 13 + seed) mod 256, so different seeds give different contents.
std::vector<uint8_t> Bytes(size_t n, int seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed);
    return v;
}

// 92160 is a multiple of 3, so the text has no padding. 512 = 170 * 3 + 2, so the last of 171
// groups carries one "=".
const std::string kImageText = Encode(Bytes(92160, 1));  // 122880 characters
const std::string kFeatureText = Encode(Bytes(512, 2));  // 684, ending in one "="

std::string ImageBody(const std::string& raw, const std::string& feature) {
    return "{\"rawBase64\":\"" + raw + "\",\"feature\":\"" + feature + "\"}";
}

class MatchTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetFakes(); }
    // Runs a match on the started fake devices.
    int Run(const std::string& body, MatchMode mode, float* score = nullptr) {
        FakeFingerprintRun run;
        FingerDevicesInUse devices;
        // s starts at -1 so a score the call never sets is visible to the caller.
        float s = -1;
        // Without a held device, the match gets a null algorithm.
        AlgorithmModule* algorithm = devices.get() != nullptr ? &devices.get()->algorithm : nullptr;
        const int code = MatchFingerprint(algorithm, body, mode, &s);
        if (score != nullptr) *score = s;
        return code;
    }
};

TEST_F(MatchTest, CodesInTheOrderTheChecksRun) {
    // 1100 nested brackets exceed the 1000-level nesting limit that the case names give.
    const std::string deep = std::string(1100, '[') + std::string(1100, ']');
    const std::string deepObject = "{\"rawBase64\":" + std::string(1100, '[') + std::string(1100, ']') + "}";
    struct Case {
        const char* name;
        MatchMode mode;
        std::string body;
        bool algorithm;
        int beginResult;
        int expected;
    };
    // The order shown: an empty body is refused before the library is looked at. Parsing comes
    // next, then member presence (null counts as absent, BadMember), then member type (NotJson),
    // then library presence, then readiness (beginResult 0), then decoding bounds. 683 characters
    // is not a whole group. 684 'A's decode to 513 bytes, one past the 512-byte buffer. The image
    // text with one more group decodes to 92163 bytes.
    const Case cases[] = {
        {"no body", MatchMode::Image, "", true, 1, FingerRet::NoBody},
        {"no body before a missing library", MatchMode::Image, "", false, 1, FingerRet::NoBody},
        {"not JSON", MatchMode::Image, "{\"rawBase64\":", true, 1, FingerRet::NotJson},
        {"array", MatchMode::Image, "[1,2]", true, 1, FingerRet::NotJson},
        {"number", MatchMode::Image, "42", true, 1, FingerRet::NotJson},
        {"string", MatchMode::Image, "\"abc\"", true, 1, FingerRet::NotJson},
        {"boolean", MatchMode::Image, "true", true, 1, FingerRet::NotJson},
        {"nested deeper than 1000", MatchMode::Image, deep, true, 1, FingerRet::NotJson},
        {"member nested deeper than 1000", MatchMode::Image, deepObject, true, 1, FingerRet::NotJson},
        {"null document: no members", MatchMode::Image, "null", true, 1, FingerRet::BadMember},
        {"empty object", MatchMode::Image, "{}", true, 1, FingerRet::BadMember},
        {"missing feature", MatchMode::Image, "{\"rawBase64\":\"\"}", true, 1, FingerRet::BadMember},
        {"rawBase64 null", MatchMode::Image, "{\"rawBase64\":null,\"feature\":\"\"}", true, 1,
         FingerRet::BadMember},
        {"rawBase64 a number", MatchMode::Image, "{\"rawBase64\":5,\"feature\":\"\"}", true, 1,
         FingerRet::NotJson},
        {"feature an object", MatchMode::Image, "{\"rawBase64\":\"\",\"feature\":{}}", true, 1,
         FingerRet::NotJson},
        {"presence before type: regFeature missing", MatchMode::Feature, "{\"verFeature\":5}", true, 1,
         FingerRet::BadMember},
        {"image members in feature mode", MatchMode::Feature, ImageBody("", ""), true, 1,
         FingerRet::BadMember},
        {"no library, no members", MatchMode::Image, "{}", false, 1, FingerRet::BadMember},
        {"no library, complete body", MatchMode::Image, ImageBody("", ""), false, 1,
         FingerRet::AlgorithmMissing},
        {"library not ready", MatchMode::Image, ImageBody("", ""), true, 0, FingerRet::AlgorithmNotReady},
        {"feature of 683 characters", MatchMode::Image, ImageBody("", kFeatureText.substr(0, 683)), true, 1,
         FingerRet::BadMember},
        {"feature of 684 without '=' (513 bytes)", MatchMode::Image, ImageBody("", std::string(684, 'A')),
         true, 1, FingerRet::BadMember},
        {"feature with a blank", MatchMode::Image, ImageBody("", "YW Jj"), true, 1, FingerRet::BadMember},
        {"image one group too long", MatchMode::Image, ImageBody(kImageText + "AAAA", ""), true, 1,
         FingerRet::BadMember},
        {"empty texts match on zeroed buffers", MatchMode::Image, ImageBody("", ""), true, 1, FingerRet::Ok},
        {"comments are accepted", MatchMode::Image,
         "// a comment\n{\"rawBase64\":\"\", /* here too */ \"feature\":\"\"}", true, 1, FingerRet::Ok},
        {"full-size image match", MatchMode::Image, ImageBody(kImageText, kFeatureText), true, 1,
         FingerRet::Ok},
        {"feature match", MatchMode::Feature,
         "{\"verFeature\":\"" + kFeatureText + "\",\"regFeature\":\"" + kFeatureText + "\"}", true, 1,
         FingerRet::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, so each case resets the fakes itself.
        ResetFakes();
        FakeAlgorithm().present = c.algorithm;
        FakeAlgorithm().beginResult.store(c.beginResult);
        EXPECT_EQ(Run(c.body, c.mode), c.expected);
    }
}

TEST_F(MatchTest, BuffersGetExactlyTheDecodedBytesAndZerosAfterThem) {
    float score = 0;
    ASSERT_EQ(Run(ImageBody(kImageText, kFeatureText), MatchMode::Image, &score), FingerRet::Ok);
    // The log holds the exact buffers handed to the library's image match.
    EXPECT_EQ(Log().matchLarge, Bytes(92160, 1));
    EXPECT_EQ(Log().matchSmall, Bytes(512, 2));
    // The fake's score reaches the caller unchanged.
    EXPECT_FLOAT_EQ(score, 0.8765f);

    ResetFakes();
    // "YWJj" decodes to 3 bytes and "YQ==" to 1. The remaining bytes of both buffers must be zero.
    ASSERT_EQ(Run(ImageBody("YWJj", "YQ=="), MatchMode::Image), FingerRet::Ok);
    std::vector<uint8_t> large(92160, 0), small(512, 0);
    large[0] = 'a', large[1] = 'b', large[2] = 'c';
    small[0] = 'a';
    EXPECT_EQ(Log().matchLarge, large);
    EXPECT_EQ(Log().matchSmall, small);
}

TEST_F(MatchTest, PaddingGroupsThatDecodePastTheBufferAreRefused) {
    // 684 valid characters then "====" groups: three bytes per four
    // characters less one per "=" estimates fewer bytes with every group,
    // while the decoder writes one byte for each. Without the bound this
    // wrote past the 512-byte buffer (ASan reports it).
    struct Case {
        const char* name;
        std::string raw, feature;
    };
    std::string manyPads;
    // 200 groups add 800 characters, each lowering the size estimate further.
    for (int i = 0; i < 200; ++i) manyPads += "====";
    const Case cases[] = {
        {"feature plus one '====' group", "", kFeatureText + "===="},
        {"feature plus 200 '====' groups", "", kFeatureText + manyPads},
        {"image plus '====' groups", kImageText + manyPads, kFeatureText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFakes();
        EXPECT_EQ(Run(ImageBody(c.raw, c.feature), MatchMode::Image), FingerRet::BadMember);
        // A refused decode never reaches the library.
        EXPECT_FALSE(Log().Has("FP_ImageMatch"));
    }
}

TEST_F(MatchTest, LibraryResultAndScore) {
    struct Case {
        const char* name;
        int matchResult;
        float score;
        int expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only a library result of 1 with a real-number score counts as a match; 0, -1 and a NaN score
    // all give MatchFailed.
    const Case cases[] = {
        {"compared", 1, 0.5f, FingerRet::Ok},
        {"not compared", 0, 0.5f, FingerRet::MatchFailed},
        {"-1", -1, 0.5f, FingerRet::MatchFailed},
        {"NaN score", 1, nan, FingerRet::MatchFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFakes();
        FakeAlgorithm().matchResult = c.matchResult;
        FakeAlgorithm().score = c.score;
        EXPECT_EQ(Run(ImageBody("", ""), MatchMode::Image), c.expected);
    }
}

// The score is multiplied by 100, truncated toward zero, and clamped to the int32 range. 0.57f is
// just below 0.57, so it gives 56.99... and then 56. -0.005 gives -0.5 and then 0. 2.147e7 gives
// 2147000000, which fits, while 2.2e7 gives 2.2e9, which clamps to the maximum.
TEST(ScoreForReply, TimesHundredTruncatedTowardZeroAndHeldInRange) {
    struct Case {
        float score;
        int32_t expected;
    };
    const Case cases[] = {
        {0.8765f, 87},
        {0.57f, 56},  // 0.569999992... as a float
        {1.0f, 100},
        {-0.005f, 0},
        {-0.5f, -50},
        {0.0f, 0},
        {2.147e7f, 2147000000},
        {2.2e7f, std::numeric_limits<int32_t>::max()},
        {1e30f, std::numeric_limits<int32_t>::max()},
        {-1e30f, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(ScoreForReply(c.score), c.expected) << c.score;
}

TEST(Base64DecodeBounded, CountsAndWritesWithinTheCapacity) {
    struct Case {
        const char* text;
        size_t capacity;
        int expected;
    };
    // A text needing more than the capacity is refused whole rather than cut short. Blanks, CR and
    // LF are skipped but a tab is invalid. In "YWJjZA" the trailing pair without padding adds no
    // bytes, leaving 3.
    const Case cases[] = {
        {"YWJj", 3, 3},
        {"YWJj", 2, kBase64TooLong},
        {"YQ==", 1, 1},
        {"YQ======", 1, kBase64TooLong},
        {"YQ==YWJj", 2, 2},
        {"", 0, 0},
        {"YW\tJ", 8, kBase64Invalid},
        {"YW Jj\r\n", 3, 3},
        {"YWJjZA", 3, 3},
    };
    for (const Case& c : cases) {
        // 8 guard bytes of 0xEE past the capacity catch any write beyond it.
        std::vector<uint8_t> out(c.capacity + 8, 0xEE);
        EXPECT_EQ(Base64DecodeBounded(c.text, out.data(), c.capacity), c.expected) << c.text;
        for (size_t i = c.capacity; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << c.text << " wrote at " << i;
        // With a null output the function only counts, and must give the same result.
        EXPECT_EQ(Base64DecodeBounded(c.text, nullptr, c.capacity), c.expected) << c.text << " counting only";
    }
}

}  // namespace
