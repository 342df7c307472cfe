// The capture host with the simulated camera as its only sensor (Camera*
// tests): run in a folder of its own with Fennick.dll and camera_sim.dll and
// no libusb0.dll, so discovery goes on to the cameras. Fennick.dll is loaded
// by name, as capture software does.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "camera_sim_files.h"
#include "capture_state.h"
#include "host_support.h"
#include "livescan.h"
#include "pipeline.h"

namespace {

template <typename F>
F Bind(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The exports of Fennick.dll, bound by name as capture software binds them.
struct Livescan {
#define LIVESCAN_POINTER(name, params, args, delegateName) int(LIVESCAN_API * name) params = nullptr;
    LIVESCAN_EXPORTS(LIVESCAN_POINTER)
#undef LIVESCAN_POINTER
};

class Camera : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WriteSimSettings("");
        sim_ = LoadLibraryA((ProgramFolder() + "camera_sim.dll").c_str());
        ASSERT_NE(sim_, nullptr);
        auto reg = Bind<HRESULT(WINAPI*)()>(sim_, "DllRegisterServer");
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
        fennick_ = LoadLibraryW(L"Fennick.dll");
        ASSERT_NE(fennick_, nullptr);
#define LIVESCAN_BIND(name, params, args, delegateName) \
    api_.name = Bind<decltype(api_.name)>(fennick_, #name);
        LIVESCAN_EXPORTS(LIVESCAN_BIND)
#undef LIVESCAN_BIND
    }
    static void TearDownTestSuite() {
        if (auto unreg = Bind<HRESULT(WINAPI*)()>(sim_, "DllUnregisterServer")) unreg();
        WriteSimSettings("");
    }
    void TearDown() override {
        if (api_.LIVESCAN_GetChannelCount() > 0) api_.LIVESCAN_Close();
    }

    static HMODULE sim_;
    static HMODULE fennick_;
    static Livescan api_;
};
HMODULE Camera::sim_ = nullptr;
HMODULE Camera::fennick_ = nullptr;
Livescan Camera::api_;

TEST_F(Camera, CapturesRawAndBmpImagesFromTheCamera) {
    struct Case {
        const char* format;
    } const cases[] = {{"format=rgb24\nmode=1\n"}, {"format=yuy2\nmode=2\n"}, {"format=grey\nmode=2\n"}};
    std::vector<uint8_t> expectedRaw, expectedBmp;
    ExpectedImages(0, &expectedRaw, &expectedBmp);  // product 0x0912: not turned
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        WriteSimSettings(std::string("frame_interval_ms=10\npicture=finger\n") + c.format);
        const long runs = SimCount("runs");
        ASSERT_EQ(api_.LIVESCAN_Init(), 1);
        EXPECT_EQ(api_.LIVESCAN_GetChannelCount(), 1);
        EXPECT_EQ(SimCount("active"), 1) << "the camera is switched on";
        EXPECT_EQ(SimCount("runs"), runs + 1) << "calibration started the graph";

        std::vector<unsigned char> raw(LIVESCAN_RAW_BYTES, 0xA5), bmp(LIVESCAN_BMP_BYTES, 0xA5);
        ASSERT_EQ(api_.LIVESCAN_GetFPRawData(0, raw.data()), 1);
        ASSERT_EQ(api_.LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
        EXPECT_TRUE(raw == expectedRaw) << "the pipeline's image of the camera's frame";
        EXPECT_TRUE(bmp == expectedBmp);

        EXPECT_EQ(api_.LIVESCAN_Close(), 1);
        EXPECT_EQ(SimCount("active"), 0) << "the camera is switched off at close";
        EXPECT_EQ(api_.LIVESCAN_GetChannelCount(), -5);
    }
}

TEST_F(Camera, DescriptionCarriesTheSerialReadThroughTheExtensionUnit) {
    WriteSimSettings("frame_interval_ms=10\nserial=CAM12345678\n");
    std::vector<char> desc(LIVESCAN_DESC_BYTES, 0x5A);
    ASSERT_EQ(api_.LIVESCAN_GetDesc(desc.data()), 1);
    EXPECT_EQ(static_cast<unsigned char>(desc[0]), 0x16) << "product id 0x0912";
    std::u16string text;
    for (size_t i = 1; i + 1 < desc.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(desc[i]) |
                                                 static_cast<unsigned char>(desc[i + 1]) << 8);
        if (!c) break;
        text.push_back(c);
    }
    EXPECT_EQ(text, u"483120557CAM12345678,fingerprint reader of the resident ID card,Velmar KP61")
        << "serial read byte by byte through the extension unit";
    EXPECT_EQ(api_.LIVESCAN_GetChannelCount(), -5) << "GetDesc closes what it opened for itself";
}

TEST_F(Camera, CameraThatStopsDeliveringIsReconnected) {
    // Calibration takes two frames, the first capture the third. Then the
    // camera stalls: the second capture's frame read times out (-1), the
    // device counts as lost, and the reconnect binds a new filter, created
    // with the settings rewritten meanwhile (a camera plugged in again).
    WriteSimSettings("frame_interval_ms=10\nframes=3\n");
    ASSERT_EQ(api_.LIVESCAN_Init(), 1);
    std::vector<unsigned char> raw(LIVESCAN_RAW_BYTES);
    ASSERT_EQ(api_.LIVESCAN_GetFPRawData(0, raw.data()), 1);
    const long filters = SimCount("filters_created");
    WriteSimSettings("frame_interval_ms=10\n");
    EXPECT_EQ(api_.LIVESCAN_GetFPRawData(0, raw.data()), 1);
    EXPECT_EQ(SimCount("filters_created"), filters + 1);
}

TEST_F(Camera, CameraThatNeverDeliversAgainFailsTheCapture) {
    WriteSimSettings("frame_interval_ms=10\nframes=2\n");
    ASSERT_EQ(api_.LIVESCAN_Init(), 1);
    std::vector<unsigned char> raw(LIVESCAN_RAW_BYTES, 0xA5);
    const long filters = SimCount("filters_created");
    EXPECT_EQ(api_.LIVESCAN_GetFPRawData(0, raw.data()), -9);
    EXPECT_EQ(SimCount("filters_created"), filters + 1) << "one reconnect, whose capture timed out too";
    EXPECT_EQ(raw, std::vector<unsigned char>(LIVESCAN_RAW_BYTES, 0xA5));
}

}  // namespace
