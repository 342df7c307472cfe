// The 20 exports natively: built-in behaviour over the simulated bus, the
// option files, the texts, and the delegate library's entries one by one.
#include <cstdio>
#include <fstream>
#include <string>

#include "capture_fakes.h"
#include "capture_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class LiveScan : public CaptureLibraryTest {};

TEST_F(LiveScan, BeforeInitialisation) {
    EXPECT_EQ(LIVESCAN_GetVersion(), 100);
    EXPECT_EQ(LIVESCAN_BeginCapture(0), 1);
    EXPECT_EQ(LIVESCAN_GetChannelCount(), -5);
    EXPECT_EQ(LIVESCAN_Close(), -5);
    EXPECT_EQ(LIVESCAN_Setup(), -5);
    EXPECT_EQ(LIVESCAN_IsSupportSetup(), -5);
    EXPECT_EQ(LIVESCAN_EndCapture(0), -5);
    int v = 0;
    EXPECT_EQ(LIVESCAN_GetBright(0, &v), -5);
    Bytes raw(kImageBytes);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, raw.data()), -5);
    EXPECT_EQ(fake.sim.Calls()["usb_find_busses"], 0) << "nothing touched the bus";
}

TEST_F(LiveScan, NoDeviceAfterFiveTriesAndTwoAndAHalfSeconds) {
    Configure("sensors=0\n");
    EXPECT_EQ(LIVESCAN_Init(), -4);
    EXPECT_EQ(fake.sleptMs.load(), 2500u);
    EXPECT_EQ(fake.sim.Calls()["usb_find_devices"], 5);
    EXPECT_EQ(ChannelCount.load(), -1);
    EXPECT_NE(CaptureIdleEvent, nullptr) << "the events stay after a failed initialisation";
    EXPECT_EQ(LIVESCAN_GetChannelCount(), -5);
}

TEST_F(LiveScan, SecondInitDoesNotDiscoverAgain) {
    EXPECT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(LIVESCAN_GetChannelCount(), 1);
    const int finds = fake.sim.Calls()["usb_find_busses"];
    std::FILE* f = std::fopen("kv_test_DoImageUniform.txt", "wb");
    std::fputs("1", f);
    std::fclose(f);
    CaptureOptionFilePaths().imageOptions = "kv_test_DoImageUniform.txt";
    EXPECT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(fake.sim.Calls()["usb_find_busses"], finds);
    EXPECT_EQ(ImageOptions.load(), 2) << "the option files are not read again";
    std::remove("kv_test_DoImageUniform.txt");
}

TEST_F(LiveScan, OptionFiles) {
    struct Case {
        const char* text;  // null: no file
        int32_t value;
    };
    const Case cases[] = {
        {nullptr, 2}, {"3", 3}, {"  \n-1x", -1}, {"+7", 7}, {"abc", 2}, {"", 2}, {"99999999999", 2147483647}};
    for (const Case& c : cases) {
        const char* path = "kv_test_options.txt";
        std::remove(path);
        if (c.text) {
            std::ofstream(path, std::ios::binary) << c.text;
        }
        CaptureOptionFilePaths().imageOptions = path;
        ASSERT_EQ(LIVESCAN_Init(), 1);
        EXPECT_EQ(ImageOptions.load(), c.value) << (c.text ? c.text : "no file");
        EXPECT_EQ(ExposureSetting.load(), 80);
        LIVESCAN_Close();
        std::remove(path);
    }
}

TEST_F(LiveScan, ExposureFileReachesRegisterFour) {
    std::ofstream("kv_test_expose.txt", std::ios::binary) << "120";
    CaptureOptionFilePaths().exposure = "kv_test_expose.txt";
    ASSERT_EQ(LIVESCAN_Init(), 1);
    std::remove("kv_test_expose.txt");
    const auto writes = fake.sim.Log(0).registerWrites;
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[1], std::make_pair(4, 120));
}

TEST_F(LiveScan, ChannelFunctionsAndChannelLimits) {
    ASSERT_EQ(LIVESCAN_Init(), 1);
    int w = 0, h = 0, x = 9, y = 9;
    EXPECT_EQ(LIVESCAN_GetMaxImageSize(0, &w, &h), 1);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(LIVESCAN_GetCaptWindow(0, &x, &y, &w, &h), 1);
    EXPECT_EQ(x + y, 0);
    EXPECT_EQ(LIVESCAN_SetCaptWindow(0, 0, 0, 256, 360), -3);
    EXPECT_EQ(LIVESCAN_EndCapture(0), 1);
    EXPECT_EQ(LIVESCAN_Setup(), -3);
    EXPECT_EQ(LIVESCAN_IsSupportSetup(), 0);
    for (int channel : {-1, 1}) {
        EXPECT_EQ(LIVESCAN_GetMaxImageSize(channel, &w, &h), -9) << channel;
        EXPECT_EQ(LIVESCAN_GetCaptWindow(channel, &x, &y, &w, &h), -9) << channel;
        EXPECT_EQ(LIVESCAN_SetCaptWindow(channel, 0, 0, 1, 1), -9) << channel;
        EXPECT_EQ(LIVESCAN_EndCapture(channel), -9) << channel;
        EXPECT_EQ(LIVESCAN_SetBright(channel, 1), -9) << channel;
    }
    EXPECT_EQ(LIVESCAN_GetMaxImageSize(0, nullptr, &h), -1) << "a null out pointer is a bad argument";
    EXPECT_EQ(LIVESCAN_GetBright(0, nullptr), -1);
}

TEST_F(LiveScan, BrightnessAndContrastClamp) {
    ASSERT_EQ(LIVESCAN_Init(), 1);
    struct Case {
        int set, stored;
    };
    for (const Case& c : {Case{300, 255}, Case{-5, 0}, Case{77, 77}}) {
        int got = -1;
        EXPECT_EQ(LIVESCAN_SetBright(0, c.set), 1);
        EXPECT_EQ(LIVESCAN_GetBright(0, &got), 1);
        EXPECT_EQ(got, c.stored) << c.set;
        EXPECT_EQ(LIVESCAN_SetContrast(0, c.set), 1);
        EXPECT_EQ(LIVESCAN_GetContrast(0, &got), 1);
        EXPECT_EQ(got, c.stored) << c.set;
    }
}

TEST_F(LiveScan, ErrorTextsInUtf16) {
    struct Case {
        int code;
        int result;
        const char16_t* text;
    };
    const Case cases[] = {
        {1, 1, u"操作成功"},       {-1, 1, u"参数错误"},     {-2, 1, u"内存分配失败，没有分配到足够的内存"},
        {-3, 1, u"功能未实现"},    {-4, 1, u"设备不存在"},   {-5, 1, u"设备未初始化"},
        {-6, 1, u"非法的错误号"},  {-9, 1, u"其它错误"},     {0, -6, u"非法的错误号"},
        {-7, -6, u"非法的错误号"}, {2, -6, u"非法的错误号"}, {-9999, -6, u"非法的错误号"},
    };
    for (const Case& c : cases) {
        char buffer[256];
        std::memset(buffer, 0x7F, sizeof buffer);
        EXPECT_EQ(LIVESCAN_GetErrorInfo(c.code, buffer), c.result) << c.code;
        EXPECT_EQ(Utf16At(buffer), std::u16string(c.text)) << c.code;
    }
    char longest[256];
    std::memset(longest, 0x7F, sizeof longest);
    LIVESCAN_GetErrorInfo(-2, longest);
    EXPECT_EQ(longest[34], 0);
    EXPECT_EQ(longest[35], 0);
    EXPECT_EQ(longest[36], 0x7F) << "36 bytes for the longest text";
    EXPECT_EQ(LIVESCAN_GetErrorInfo(1, nullptr), -1);
}

TEST_F(LiveScan, DescriptionCases) {
    struct Case {
        uint16_t product;
        char code;  // 0x7F: left as it was
        const char* model;
    };
    const Case cases[] = {
        {0x0913, 0x28, "Halvorix KP30"}, {0x0911, 0x17, "Velmar KP71"}, {0x0A00, 0x16, "Velmar KP61"},
        {0x0827, 0x27, "Halvorix KP20"}, {0x1234, 0x7F, nullptr},
    };
    for (const Case& c : cases) {
        Configure("sensor0.product=" + std::to_string(c.product) + "\nsensor0.serial=SN000000042\n");
        char desc[1024];
        std::memset(desc, 0x7F, sizeof desc);
        EXPECT_EQ(LIVESCAN_GetDesc(desc), 1) << c.product;
        EXPECT_EQ(desc[0], c.code) << c.product;
        const std::u16string expected =
            c.model
                ? Ascii16(std::string("483120557SN000000042,fingerprint reader of the resident ID card,") +
                          c.model)
                : std::u16string();
        EXPECT_EQ(Utf16At(desc + 1), expected) << c.product;
        EXPECT_EQ(ChannelCount.load(), -1) << "GetDesc leaves the library not initialised";
    }
}

TEST_F(LiveScan, DescriptionFailuresLeaveTheLibraryAsItWas) {
    char desc[1024] = {};
    Configure("sensors=0\n");
    EXPECT_EQ(LIVESCAN_GetDesc(desc), -4);
    EXPECT_EQ(ChannelCount.load(), -1);
    Configure("sensor0.memory_fail_at=14\n");
    EXPECT_EQ(LIVESCAN_GetDesc(desc), -9) << "serial unreadable";
    EXPECT_EQ(ChannelCount.load(), -1);
    // While initialised it stays so.
    Configure("");
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(LIVESCAN_GetDesc(desc), 1);
    EXPECT_EQ(ChannelCount.load(), 1);
    EXPECT_EQ(LIVESCAN_GetDesc(nullptr), -1);
}

TEST_F(LiveScan, SetBufferEmptyLengths) {
    Bytes b(16, 0xAA);
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(b.data(), 10), 1);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(b[10], 0xAA);
    std::fill(b.begin(), b.end(), 0xAA);
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(b.data(), -1), -1) << "no count of bytes";
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(b.data(), -2147483647L - 1), -1);
    EXPECT_TRUE(b == Bytes(16, 0xAA));
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(nullptr, 4), -1);
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(b.data(), 0), 1);
}

TEST_F(LiveScan, CaptureExportsGiveBothForms) {
    ASSERT_EQ(LIVESCAN_Init(), 1);
    Bytes raw(kImageBytes), bmp(kBmpFileBytes);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, raw.data()), 1);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
    EXPECT_EQ(bmp[0], 'B');
    // Same frame, same picture: BMP rows are the raw rows in reverse order.
    for (int row = 0; row < kImageHeight; ++row) {
        EXPECT_EQ(
            std::memcmp(raw.data() + row * kImageWidth,
                        bmp.data() + kBmpHeaderBytes + (kImageHeight - 1 - row) * kImageWidth, kImageWidth),
            0)
            << row;
    }
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, nullptr), -1);
}

// Delegate entries the tests hand out under the export names.
int g_delegateCalls = 0;
int LIVESCAN_API DelegateVersion() { return 321; }
int LIVESCAN_API DelegateInit() {
    ++g_delegateCalls;
    return 7;
}
int LIVESCAN_API DelegateSetBright(int channel, int value) { return 1000 * channel + value; }
int LIVESCAN_API DelegateGetCaptWindow(int channel, int* x, int* y, int* w, int* h) {
    *x = channel;
    *y = 2;
    *w = 3;
    *h = 4;
    return 5;
}
int LIVESCAN_API DelegateBufferEmpty(unsigned char* data, long length) {
    data[0] = 0xEE;
    return static_cast<int>(length);
}

TEST_F(LiveScan, DelegateEntriesCountOneByOne) {
    fake.delegatePresent = true;
    fake.delegateSymbols["LIVESCAN_GetVersion"] = reinterpret_cast<void*>(&DelegateVersion);
    EXPECT_EQ(LIVESCAN_GetVersion(), 321);
    EXPECT_EQ(LIVESCAN_GetChannelCount(), -5) << "built in";
    EXPECT_EQ(LIVESCAN_Init(), 1) << "built in";
    EXPECT_EQ(fake.delegateLoads.load(), 1) << "bound once, on first use";
    FreeDelegateLibrary();
    EXPECT_EQ(fake.delegateFrees.load(), 1);
}

TEST_F(LiveScan, DelegateWithInitLeavesTheBuiltInCaptureUninitialised) {
    fake.delegatePresent = true;
    fake.delegateSymbols["LIVESCAN_Init"] = reinterpret_cast<void*>(&DelegateInit);
    fake.delegateSymbols["LIVESCAN_SetBright"] = reinterpret_cast<void*>(&DelegateSetBright);
    fake.delegateSymbols["LIVESCAN_GetCaptWindow"] = reinterpret_cast<void*>(&DelegateGetCaptWindow);
    // Looked up under its other name only.
    fake.delegateSymbols["LIVESCAN_SetBufferEmpty_UVC"] = reinterpret_cast<void*>(&DelegateBufferEmpty);
    fake.delegateSymbols["LIVESCAN_SetBufferEmpty"] = nullptr;
    g_delegateCalls = 0;
    EXPECT_EQ(LIVESCAN_Init(), 7);
    EXPECT_EQ(g_delegateCalls, 1);
    EXPECT_EQ(ChannelCount.load(), -1);
    Bytes raw(kImageBytes);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, raw.data()), -5);
    EXPECT_EQ(LIVESCAN_SetBright(3, 44), 3044) << "arguments in order, result unchanged";
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(LIVESCAN_GetCaptWindow(9, &x, &y, &w, &h), 5);
    EXPECT_EQ(x, 9);
    Bytes b(4, 1);
    EXPECT_EQ(LIVESCAN_SetBufferEmpty(b.data(), -3), -3);
    EXPECT_EQ(b[0], 0xEE);
    EXPECT_EQ(fake.sim.Calls()["usb_find_busses"], 0);
}

TEST_F(LiveScan, NoDelegateFileRunsEverythingBuiltIn) {
    fake.delegatePresent = false;
    EXPECT_EQ(LIVESCAN_GetVersion(), 100);
    EXPECT_EQ(LIVESCAN_Init(), 1);
}

}  // namespace
