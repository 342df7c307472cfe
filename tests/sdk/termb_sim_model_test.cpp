// The simulator's platform-free model: settings parsing, bounded text copies
// and the IC-card memory with its keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim_model.h"

namespace {

using namespace termb_sim;

TEST(SimSettings, ParsesKeyValueLinesAndFallsBackToDefaults) {
    Settings s = ParseSettings(
        "\xEF\xBB\xBF# comment\r\n; another\r\n name = 李 四 \r\ncard=0\nbad line\nic_snr=0x10\n"
        "read_delay_ms=abc\n");
    EXPECT_EQ(Setting(s, "name"), " 李 四 ");  // the value as written, blanks kept
    EXPECT_EQ(SettingInt(s, "card"), 0);
    EXPECT_EQ(SettingInt(s, "ic_snr"), 16);
    EXPECT_EQ(SettingInt(s, "read_delay_ms", -7), -7);
    EXPECT_EQ(Setting(s, "sex"), "男");  // default
    EXPECT_EQ(Setting(s, "no_such_key"), "");
    EXPECT_EQ(s.count("bad line"), 0u);
    EXPECT_EQ(Setting(s, "id_num").size(), 18u);
}

TEST(SimSettings, PortList) {
    EXPECT_TRUE(PortListed("any", 99));
    EXPECT_TRUE(PortListed("3, 12", 12));
    EXPECT_TRUE(PortListed("3,12", 3));
    EXPECT_FALSE(PortListed("3,12", 1));
    EXPECT_FALSE(PortListed("", 0));
    EXPECT_FALSE(PortListed("13", 1));
}

TEST(SimText, CopyNeverWritesPastTheSize) {
    struct Case {
        int size;
        const char* expect;
        bool fits;
    } cases[] = {{0, "", false},     {1, "", false},     {4, "abc", false},
                 {5, "abcd", false}, {6, "abcde", true}, {100, "abcde", true}};
    for (const Case& c : cases) {
        char buf[128];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(CopyText(buf, c.size, "abcde"), c.fits) << c.size;
        if (c.size == 0) {
            EXPECT_EQ(buf[0], 'x');
            continue;
        }
        EXPECT_STREQ(buf, c.expect) << c.size;
        EXPECT_EQ(buf[std::strlen(c.expect) + 1], 'x') << c.size;
    }
}

TEST(SimText, FillUsesTheWholeBufferAndAddsTheNulOnlyWhenItFits) {
    struct Case {
        int size;
        std::string expect;  // bytes written, NUL included when written
        bool fits;
    } cases[] = {{0, "", false},
                 {1, "a", false},
                 {5, "abcde", false},
                 {6, std::string("abcde\0", 6), true},
                 {100, std::string("abcde\0", 6), true}};
    for (const Case& c : cases) {
        char buf[128];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(FillText(buf, c.size, "abcde"), c.fits) << c.size;
        EXPECT_EQ(std::string(buf, c.expect.size()), c.expect) << c.size;
        EXPECT_EQ(buf[c.expect.size()], 'x') << c.size;
    }
}

TEST(SimText, LinesAreBrokenAfterEveryNCharacters) {
    EXPECT_EQ(BreakLines("abcdefgh", 0), "abcdefgh");
    EXPECT_EQ(BreakLines("abcdefgh", 3), "abc\r\ndef\r\ngh");
    EXPECT_EQ(BreakLines("abcdef", 3), "abc\r\ndef");
    EXPECT_EQ(BreakLines("", 3), "");
}

TEST(SimData, Base64AndFingerprintFeaturesDiffer) {
    const uint8_t bytes[] = {'M', 'a', 'n'};
    EXPECT_EQ(Base64Encode(bytes, 3), "TWFu");
    EXPECT_EQ(Base64Encode(bytes, 2), "TWE=");
    EXPECT_EQ(Base64Encode(bytes, 1), "TQ==");
    std::vector<uint8_t> fp = FingerprintData(1024);
    EXPECT_NE(std::memcmp(fp.data(), fp.data() + 512, 512), 0);
    EXPECT_EQ(Base64Encode(fp.data(), fp.size()).size(), 1368u);
}

struct IcFixture : ::testing::Test {
    IcCard card;
    void SetUp() override {
        uint8_t key[kIcKeyBytes];
        ASSERT_TRUE(ParseIcKey("FFFFFFFFFFFF", key));
        IcReset(card, 0x12345678u, key);
    }
};

TEST_F(IcFixture, BlockAccessChecksKeyModeSectorBlockAndData) {
    const char* data = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char* what;
        int keyMode, sector, block;
        const char* key;
        const char* data;
        int dataLength;
        int write, read;
    } cases[] = {
        {"key A", 0, 1, 2, "FFFFFFFFFFFF", data, 32, kIcOk, kIcOk},
        {"key B, lower-case key", 1, 15, 0, "ffffffffffff", data, 32, kIcOk, kIcOk},
        {"wrong key", 0, 1, 0, "FFFFFFFFFFFE", data, 32, kIcAuthFailed, kIcAuthFailed},
        {"short key", 0, 1, 0, "FFFFFFFFFFF", data, 32, kIcAuthFailed, kIcAuthFailed},
        {"unknown key mode", 2, 1, 0, "FFFFFFFFFFFF", data, 32, kIcAuthFailed, kIcAuthFailed},
        {"sector 16", 0, 16, 0, "FFFFFFFFFFFF", data, 32, kIcBadArgument, kIcBadArgument},
        {"sector -1", 0, -1, 0, "FFFFFFFFFFFF", data, 32, kIcBadArgument, kIcBadArgument},
        {"block 4", 0, 2, 4, "FFFFFFFFFFFF", data, 32, kIcBadArgument, kIcBadArgument},
        {"trailer is not written", 0, 2, 3, "FFFFFFFFFFFF", data, 32, kIcBadArgument, kIcOk},
        {"31 characters", 0, 3, 0, "FFFFFFFFFFFF", data, 31, kIcBadArgument, kIcOk},
        {"length beyond the text", 0, 3, 0, "FFFFFFFFFFFF", "0011", 32, kIcBadArgument, kIcOk},
        {"not hexadecimal", 0, 3, 0, "FFFFFFFFFFFF", "0011223344556677889900AABBCCDDXX", 32, kIcBadArgument,
         kIcOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IcWrite(card, c.keyMode, c.sector, c.block, c.key, c.data, c.dataLength), c.write)
            << c.what;
        std::string hex;
        EXPECT_EQ(IcRead(card, c.keyMode, c.sector, c.block, c.key, &hex), c.read) << c.what;
        if (c.write == kIcOk) {
            EXPECT_EQ(hex, data) << c.what;
        }
    }
}

TEST_F(IcFixture, BlankCardShowsSerialAndHidesKeyA) {
    std::string hex;
    ASSERT_EQ(IcRead(card, 0, 0, 0, "FFFFFFFFFFFF", &hex), kIcOk);
    EXPECT_EQ(hex.substr(0, 10), "7856341208");  // serial, little-endian, then its XOR
    ASSERT_EQ(IcRead(card, 0, 4, 3, "FFFFFFFFFFFF", &hex), kIcOk);
    EXPECT_EQ(hex, "000000000000FF078069FFFFFFFFFFFF");
    ASSERT_EQ(IcRead(card, 0, 4, 1, "FFFFFFFFFFFF", &hex), kIcOk);
    EXPECT_EQ(hex, std::string(32, '0'));
}

TEST_F(IcFixture, ChangedKeyOpensOnlyItsSectorAndMode) {
    EXPECT_EQ(IcChangeKey(card, 0, 5, "000000000000", "A0A1A2A3A4A5"), kIcAuthFailed);
    EXPECT_EQ(IcChangeKey(card, 0, 5, "FFFFFFFFFFFF", "A0A1A2A3A4"), kIcBadArgument);
    ASSERT_EQ(IcChangeKey(card, 0, 5, "FFFFFFFFFFFF", "A0A1A2A3A4A5"), kIcOk);
    std::string hex;
    EXPECT_EQ(IcRead(card, 0, 5, 0, "FFFFFFFFFFFF", &hex), kIcAuthFailed);
    EXPECT_EQ(IcRead(card, 0, 5, 0, "A0A1A2A3A4A5", &hex), kIcOk);
    EXPECT_EQ(IcRead(card, 1, 5, 0, "FFFFFFFFFFFF", &hex), kIcOk);  // key B unchanged
    EXPECT_EQ(IcRead(card, 0, 6, 0, "FFFFFFFFFFFF", &hex), kIcOk);  // other sectors unchanged
}

TEST(SimPhoto, BmpHeaderDescribes24BitBottomUpPhoto) {
    std::vector<uint8_t> bmp = MakeBmpPhoto();
    auto u32 = [&](size_t at) {
        return uint32_t(bmp[at]) | uint32_t(bmp[at + 1]) << 8 | uint32_t(bmp[at + 2]) << 16 |
               uint32_t(bmp[at + 3]) << 24;
    };
    ASSERT_EQ(bmp.size(), 54u + 308u * 126u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32(2), bmp.size());
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(18), 102u);
    EXPECT_EQ(u32(22), 126u);
    EXPECT_EQ(bmp[28], 24);
}

}  // namespace
