// A capture host as capture software is one: it loads Fennick.dll by name,
// finds the 20 functions with GetProcAddress and takes images from the
// simulated sensor (libusb0.dll beside it, configured through its settings
// file). The images must equal what the frame pipeline makes of the
// simulated frame. Run in folders of their own with a delegate library
// beside Fennick.dll (Delegate* tests), a planted one in the current folder
// (Planted* tests), or Fennick.dll apart from the program (HostFolder,
// BothFolders); see CMakeLists.txt.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_state.h"
#include "capture_test_support.h"
#include "host_support.h"
#include "livescan.h"
#include "usb_sim_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Fennick {
    HMODULE module = nullptr;
#define KV_HOST_ENTRY(name, params, args, lookup) LIVESCAN_FN(name) name = nullptr;
    LIVESCAN_EXPORTS(KV_HOST_ENTRY)
#undef KV_HOST_ENTRY
};

// Loaded once per process and kept, as capture software does: by name from
// beside the program, or by full path from the folder "lib" where a run keeps
// it apart from the program.
const Fennick& Dll() {
    static Fennick dll = [] {
        Fennick f;
        const std::string apart = ProgramFolder() + "lib\\Fennick.dll";
        f.module = GetFileAttributesA(apart.c_str()) != INVALID_FILE_ATTRIBUTES
                       ? LoadLibraryA(apart.c_str())
                       : LoadLibraryW(L"Fennick.dll");
        if (!f.module) return f;
#define KV_HOST_BIND(name, params, args, lookup) \
    f.name = reinterpret_cast<LIVESCAN_FN(name)>(reinterpret_cast<void*>(GetProcAddress(f.module, #name)));
        LIVESCAN_EXPORTS(KV_HOST_BIND)
#undef KV_HOST_BIND
        return f;
    }();
    return dll;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string ReadFile(const std::string& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
}

std::string SettingsPath() { return ProgramFolder() + "libusb0_sim.ini"; }
std::string StatePath() { return ProgramFolder() + "libusb0_sim_state.txt"; }

// A counter of the simulator's state file; the counts run for the whole
// process, so tests compare before and after.
int StateInt(const std::string& key) {
    return static_cast<int>(usb_sim::SettingInt(usb_sim::ParseSettings(ReadFile(StatePath())), key, 0));
}

class Host : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(Dll().module, nullptr) << "Fennick.dll beside the program";
        WriteFile(SettingsPath(), "");
    }
    void TearDown() override {
        if (Dll().LIVESCAN_GetChannelCount && Dll().LIVESCAN_GetChannelCount() > 0) Dll().LIVESCAN_Close();
        WriteFile(SettingsPath(), "");
    }
};

TEST_F(Host, AllTwentyFunctionsAreFoundByName) {
    int found = 0;
#define KV_HOST_COUNT(name, params, args, lookup) found += Dll().name != nullptr;
    LIVESCAN_EXPORTS(KV_HOST_COUNT)
#undef KV_HOST_COUNT
    EXPECT_EQ(found, 20);
}

TEST_F(Host, CapturesRawAndBmpImagesOfTheSimulatedSensor) {
    const Fennick& f = Dll();
    ASSERT_EQ(f.LIVESCAN_Init(), 1);
    char desc[1024] = {};
    ASSERT_EQ(f.LIVESCAN_GetDesc(desc), 1);
    EXPECT_EQ(desc[0], 0x28);
    EXPECT_EQ(Utf16At(desc + 1),
              u"483120557KV202612001,fingerprint reader of the resident ID card,Halvorix KP30");
    EXPECT_EQ(f.LIVESCAN_GetChannelCount(), 1);
    Bytes raw(kImageBytes, 0xA5), bmp(kBmpFileBytes, 0xA5);
    ASSERT_EQ(f.LIVESCAN_GetFPRawData(0, raw.data()), 1);
    ASSERT_EQ(f.LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
    EXPECT_EQ(f.LIVESCAN_Close(), 1);
    EXPECT_EQ(f.LIVESCAN_GetChannelCount(), -5);

    // The default sensor's product 0x0913 turns the image.
    Bytes expectedRaw, expectedBmp;
    ExpectedImages(1, &expectedRaw, &expectedBmp);
    EXPECT_TRUE(raw == expectedRaw);
    EXPECT_TRUE(bmp == expectedBmp);
    EXPECT_EQ(std::memcmp(bmp.data(), "BM", 2), 0);
}

TEST_F(Host, NoDeviceAfterAboutTwoAndAHalfSeconds) {
    WriteFile(SettingsPath(), "sensors=0\n");
    const int finds = StateInt("calls.usb_find_devices");
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Dll().LIVESCAN_Init(), -4);
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_GE(took, 2400u);
    EXPECT_LT(took, 10000u);
    EXPECT_EQ(StateInt("calls.usb_find_devices") - finds, 5);
    EXPECT_EQ(Dll().LIVESCAN_GetChannelCount(), -5);
}

TEST_F(Host, SecondInitDoesNotDiscoverAgain) {
    ASSERT_EQ(Dll().LIVESCAN_Init(), 1);
    const int finds = StateInt("calls.usb_find_busses");
    EXPECT_GE(finds, 1);
    EXPECT_EQ(Dll().LIVESCAN_Init(), 1);
    EXPECT_EQ(StateInt("calls.usb_find_busses"), finds);
}

TEST_F(Host, DescriptionWhileNotInitialisedLeavesItSo) {
    char desc[1024];
    std::memset(desc, 0x7F, sizeof desc);
    const int closes = StateInt("sensor0.closes");
    EXPECT_EQ(Dll().LIVESCAN_GetDesc(desc), 1);
    EXPECT_EQ(desc[0], 0x28);
    EXPECT_EQ(Dll().LIVESCAN_GetChannelCount(), -5);
    EXPECT_EQ(StateInt("sensor0.closes") - closes, 1) << "the self-initialisation closed the sensor again";
    WriteFile(SettingsPath(), "sensors=0\n");
    EXPECT_EQ(Dll().LIVESCAN_GetDesc(desc), -4);
    EXPECT_EQ(Dll().LIVESCAN_GetChannelCount(), -5);
}

TEST_F(Host, ErrorTextsInUtf16) {
    struct Case {
        int code, result;
        const char16_t* text;
    };
    const Case cases[] = {{1, 1, u"操作成功"},
                          {-2, 1, u"内存分配失败，没有分配到足够的内存"},
                          {-4, 1, u"设备不存在"},
                          {-6, 1, u"非法的错误号"},
                          {0, -6, u"非法的错误号"}};
    for (const Case& c : cases) {
        char text[256] = {};
        EXPECT_EQ(Dll().LIVESCAN_GetErrorInfo(c.code, text), c.result) << c.code;
        EXPECT_EQ(Utf16At(text), std::u16string(c.text)) << c.code;
    }
}

TEST_F(Host, UnpluggedSensorFailsAndReconnectsWhenBack) {
    const Fennick& f = Dll();
    const int opens = StateInt("sensor0.opens");
    ASSERT_EQ(f.LIVESCAN_Init(), 1);
    ASSERT_EQ(f.LIVESCAN_SetBright(0, 140), 1);
    Bytes raw(kImageBytes);
    ASSERT_EQ(f.LIVESCAN_GetFPRawData(0, raw.data()), 1);
    WriteFile(SettingsPath(), "sensor0.present=0\n");
    EXPECT_EQ(f.LIVESCAN_GetFPRawData(0, raw.data()), -9);
    WriteFile(SettingsPath(), "sensor0.present=1\nsensor0.devnum=9\n");
    EXPECT_EQ(f.LIVESCAN_GetFPRawData(0, raw.data()), 1);
    int bright = 0;
    EXPECT_EQ(f.LIVESCAN_GetBright(0, &bright), 1);
    EXPECT_EQ(bright, 140);
    EXPECT_EQ(StateInt("sensor0.opens") - opens, 2);
}

TEST_F(Host, TimedOutTransferClearsTheHaltAndFails) {
    ASSERT_EQ(Dll().LIVESCAN_Init(), 1);
    const int clears = StateInt("sensor0.clear_halts");
    WriteFile(SettingsPath(), "sensor0.transfer=timeout\n");
    Bytes raw(kImageBytes, 0xA5);
    EXPECT_EQ(Dll().LIVESCAN_GetFPRawData(0, raw.data()), -9);
    EXPECT_GE(StateInt("sensor0.clear_halts") - clears, 1);
    EXPECT_TRUE(raw == Bytes(kImageBytes, 0xA5));
}

// Run with skelligconfig.bin of the "all" variant beside Fennick.dll.
TEST(DelegateAll, EveryCallIsHandedOver) {
    const Fennick& f = Dll();
    ASSERT_NE(f.module, nullptr);
    std::remove(StatePath().c_str());
    EXPECT_EQ(GetModuleHandleA("skelligconfig.bin"), nullptr) << "not loaded from the DLL entry point";
    EXPECT_EQ(f.LIVESCAN_GetVersion(), 321);
    EXPECT_NE(GetModuleHandleA("skelligconfig.bin"), nullptr) << "bound at the first call";
    EXPECT_EQ(f.LIVESCAN_Init(), 1);
    EXPECT_EQ(f.LIVESCAN_GetChannelCount(), 3);
    EXPECT_EQ(f.LIVESCAN_BeginCapture(4), 14);
    EXPECT_EQ(f.LIVESCAN_EndCapture(2), 22);
    Bytes raw(kImageBytes);
    EXPECT_EQ(f.LIVESCAN_GetFPRawData(1, raw.data()), 1);
    EXPECT_TRUE(raw == Bytes(kImageBytes, 0x31));
    Bytes buffer(8, 1);
    EXPECT_EQ(f.LIVESCAN_SetBufferEmpty(buffer.data(), 8), 2) << "LIVESCAN_SetBufferEmpty_UVC";
    EXPECT_TRUE(buffer == Bytes(8, 0xEE));
    char text[256] = {};
    EXPECT_EQ(f.LIVESCAN_GetErrorInfo(-77, text), 1);
    EXPECT_STREQ(text, "delegate -77");
    EXPECT_EQ(f.LIVESCAN_Close(), 1);
    EXPECT_EQ(ReadFile(StatePath()), "") << "the USB library was never called";
}

// The last of its run: Fennick.dll is freed here.
TEST(DelegateAll, FreedWithTheLibrary) {
    ASSERT_NE(GetModuleHandleA("skelligconfig.bin"), nullptr);
    ASSERT_TRUE(FreeLibrary(Dll().module));
    EXPECT_EQ(GetModuleHandleA("Fennick.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("skelligconfig.bin"), nullptr);
}

// Run with the "version" variant: only LIVESCAN_GetVersion comes from it.
TEST(DelegateVersion, OnlyTheVersionIsHandedOver) {
    const Fennick& f = Dll();
    ASSERT_NE(f.module, nullptr);
    WriteFile(SettingsPath(), "");
    EXPECT_EQ(f.LIVESCAN_GetVersion(), 321);
    EXPECT_EQ(f.LIVESCAN_GetChannelCount(), -5);
    EXPECT_EQ(f.LIVESCAN_Init(), 1);
    EXPECT_EQ(f.LIVESCAN_GetChannelCount(), 1);
    Bytes raw(kImageBytes);
    EXPECT_EQ(f.LIVESCAN_GetFPRawData(0, raw.data()), 1);
    EXPECT_EQ(f.LIVESCAN_Close(), 1);
}

// Run with the "none" variant: a delegate that exports none of the names.
TEST(DelegateNone, EverythingRunsBuiltIn) {
    const Fennick& f = Dll();
    ASSERT_NE(f.module, nullptr);
    WriteFile(SettingsPath(), "");
    EXPECT_EQ(f.LIVESCAN_GetVersion(), 100);
    EXPECT_EQ(f.LIVESCAN_Init(), 1);
    EXPECT_EQ(f.LIVESCAN_Close(), 1);
}

// Run without a delegate beside Fennick.dll, from a current folder that holds
// one (and a libusb0.dll): neither may be loaded from there.
TEST(Planted, CurrentFolderLibrariesAreNotLoaded) {
    ASSERT_TRUE(SetCurrentDirectoryA((ProgramFolder() + "planted").c_str()));
    const Fennick& f = Dll();
    ASSERT_NE(f.module, nullptr);
    EXPECT_EQ(f.LIVESCAN_GetVersion(), 100);
    EXPECT_EQ(GetModuleHandleA("skelligconfig.bin"), nullptr);
    WriteFile(SettingsPath(), "");
    ASSERT_EQ(f.LIVESCAN_Init(), 1);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(GetModuleHandleA("libusb0.dll"), path, MAX_PATH);
    EXPECT_EQ(std::string(path), ProgramFolder() + "libusb0.dll");
    EXPECT_EQ(f.LIVESCAN_Close(), 1);
}

// Run from a folder without libusb0.dll or a delegate, the current folder
// ../planted holding both: neither is found, so no device and no delegate.
TEST(PlantedUsb, CurrentFolderLibusbIsNotLoaded) {
    ASSERT_TRUE(SetCurrentDirectoryA((ProgramFolder() + "..\\planted").c_str()));
    const Fennick& f = Dll();
    ASSERT_NE(f.module, nullptr);
    EXPECT_EQ(f.LIVESCAN_GetVersion(), 100);
    EXPECT_EQ(GetModuleHandleA("skelligconfig.bin"), nullptr);
    EXPECT_EQ(f.LIVESCAN_Init(), -4);
    EXPECT_EQ(GetModuleHandleA("libusb0.dll"), nullptr);
}

std::string LoadedFrom(const char* name) {
    const HMODULE module = GetModuleHandleA(name);
    if (!module) return "(not loaded)";
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

// Fennick.dll in lib\ apart from the program; libusb0.dll and the delegate
// of the "version" variant only beside the program, which is searched after
// Fennick.dll's own folder.
TEST(HostFolder, LibrariesBesideTheHostProgramAreFound) {
    const Fennick& f = Dll();
    ASSERT_NE(f.module, nullptr);
    ASSERT_EQ(LoadedFrom("Fennick.dll"), ProgramFolder() + "lib\\Fennick.dll");
    EXPECT_EQ(f.LIVESCAN_GetVersion(), 321);
    EXPECT_EQ(LoadedFrom("skelligconfig.bin"), ProgramFolder() + "skelligconfig.bin");
    WriteFile(SettingsPath(), "");
    ASSERT_EQ(f.LIVESCAN_Init(), 1);
    EXPECT_EQ(LoadedFrom("libusb0.dll"), ProgramFolder() + "libusb0.dll");
    EXPECT_EQ(f.LIVESCAN_Close(), 1);
}

// Both folders hold each library: Fennick.dll's own folder wins. Beside the
// program lies the "none" delegate, beside Fennick.dll the "version" one.
TEST(BothFolders, FennickFolderComesFirst) {
    const Fennick& f = Dll();
    ASSERT_NE(f.module, nullptr);
    EXPECT_EQ(f.LIVESCAN_GetVersion(), 321);
    EXPECT_EQ(LoadedFrom("skelligconfig.bin"), ProgramFolder() + "lib\\skelligconfig.bin");
    ASSERT_EQ(f.LIVESCAN_Init(), 1);
    EXPECT_EQ(LoadedFrom("libusb0.dll"), ProgramFolder() + "lib\\libusb0.dll");
    EXPECT_EQ(f.LIVESCAN_Close(), 1);
}

}  // namespace
