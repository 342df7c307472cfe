// Fennick.dll as capture software uses it, with the simulated camera as its
// only sensor: no libusb0.dll beside it, so discovery goes on to the cameras.
// Fennick.dll and camera_sim.dll lie beside this program (its own folder).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "livescan.h"

namespace {

// The folder of the running executable, with its trailing separator. Both DLLs and the simulator's
// settings and state files are found there.
std::string Folder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

void WriteSimSettings(const std::string& text) {
    // Replaces camera_sim.ini; the reconnect test relies on a newly created filter picking up
    // settings written here.
    std::ofstream(Folder() + "camera_sim.ini", std::ios::binary) << text;
}

// Scans the simulator's key=value state lines and returns the value for key, or -1 when the file
// or the key is absent. The match includes the '=' so that a longer key sharing the prefix is
// skipped.
long SimCount(const std::string& key) {
    std::ifstream in(Folder() + "camera_sim_state.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

template <typename F>
F Bind(HMODULE module, const char* name) {
    // Gives null when the export is absent; going through void* turns the FARPROC into the
    // requested pointer type.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The exports of Fennick.dll, bound by name as capture software binds them.
struct Livescan {
// One null-initialised function pointer per export listed in LIVESCAN_EXPORTS.
#define LIVESCAN_POINTER(name, params, args, delegateName) int(LIVESCAN_API * name) params = nullptr;
    LIVESCAN_EXPORTS(LIVESCAN_POINTER)
#undef LIVESCAN_POINTER
};

class FennickCameraTest : public ::testing::Test {
  protected:
    // Runs once for the suite. It empties the settings, registers the simulator through
    // DllRegisterServer, then loads the library and binds each export by name.
    static void SetUpTestSuite() {
        WriteSimSettings("");
        sim_ = LoadLibraryA((Folder() + "camera_sim.dll").c_str());
        ASSERT_NE(sim_, nullptr);
        auto reg = Bind<HRESULT(WINAPI*)()>(sim_, "DllRegisterServer");
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
        fennick_ = LoadLibraryA((Folder() + "Fennick.dll").c_str());
        ASSERT_NE(fennick_, nullptr);
#define LIVESCAN_BIND(name, params, args, delegateName) \
    api_.name = Bind<decltype(api_.name)>(fennick_, #name);
        LIVESCAN_EXPORTS(LIVESCAN_BIND)
#undef LIVESCAN_BIND
    }
    static void TearDownTestSuite() {
        // Unregisters the simulator and empties the settings, so that nothing is left for later
        // runs.
        if (auto unreg = Bind<HRESULT(WINAPI*)()>(sim_, "DllUnregisterServer")) unreg();
        WriteSimSettings("");
    }
    // Each test ends closed. The result is ignored because some tests have already closed.
    void TearDown() override { api_.LIVESCAN_Close(); }

    static HMODULE sim_;
    static HMODULE fennick_;
    static Livescan api_;
};
HMODULE FennickCameraTest::sim_ = nullptr;
HMODULE FennickCameraTest::fennick_ = nullptr;
Livescan FennickCameraTest::api_;

TEST_F(FennickCameraTest, CapturesRawAndBmpImagesFromTheCamera) {
    WriteSimSettings("frame_interval_ms=10\nstill=1\n");
    ASSERT_EQ(api_.LIVESCAN_Init(), 1);
    EXPECT_EQ(api_.LIVESCAN_GetChannelCount(), 1);
    EXPECT_EQ(SimCount("active"), 1) << "the camera is switched on";
    EXPECT_EQ(SimCount("runs"), 1) << "calibration started the graph";

    std::vector<unsigned char> raw(LIVESCAN_RAW_BYTES), bmp(LIVESCAN_BMP_BYTES);
    ASSERT_EQ(api_.LIVESCAN_GetFPRawData(0, raw.data()), 1);
    ASSERT_EQ(api_.LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
    EXPECT_NE(*std::min_element(raw.begin(), raw.end()), *std::max_element(raw.begin(), raw.end()))
        << "the camera's picture, not a blank image";
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The same still picture: BMP rows are stored bottom-up.
    for (int row = 0; row < 360; ++row) {
        // An 8-bit BMP's pixels start at 1078: a 14-byte file header, a 40-byte info header and
        // 256 four-byte palette entries. Rows run bottom-up, so BMP row r is raw row 359 - r.
        ASSERT_EQ(0, std::memcmp(&bmp[1078 + row * 256], &raw[(359 - row) * 256], 256)) << "row " << row;
    }

    EXPECT_EQ(api_.LIVESCAN_Close(), 1);
    EXPECT_EQ(SimCount("active"), 0) << "the camera is switched off at close";
    EXPECT_EQ(api_.LIVESCAN_GetChannelCount(), -5);
}

TEST_F(FennickCameraTest, DescriptionCarriesTheSerialReadThroughTheExtensionUnit) {
    WriteSimSettings("frame_interval_ms=10\nserial=CAM12345678\n");
    // Filled with 0x5A rather than zero, so the loop stops only at a terminator the library wrote.
    std::vector<char> desc(LIVESCAN_DESC_BYTES, 0x5A);
    ASSERT_EQ(api_.LIVESCAN_GetDesc(desc.data()), 1);
    EXPECT_EQ(static_cast<unsigned char>(desc[0]), 0x16) << "product id 0x0912";
    std::u16string text;
    // The text is read as little-endian UTF-16 code units starting at byte 1.
    for (size_t i = 1; i + 1 < desc.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(desc[i]) |
                                                 static_cast<unsigned char>(desc[i + 1]) << 8);
        if (!c) break;
        text.push_back(c);
    }
    EXPECT_EQ(text, u"483120557CAM12345678,fingerprint reader of the resident ID card,Velmar KP61");
    EXPECT_EQ(api_.LIVESCAN_GetChannelCount(), -5) << "GetDesc closes what it opened for itself";
}

TEST_F(FennickCameraTest, CameraThatStopsDeliveringIsReconnected) {
    // Calibration takes two frames, the first capture the third. Then the
    // camera stalls: the second capture's frame read times out (-1), the
    // device counts as lost, and the reconnect binds a new filter, created
    // with the settings rewritten meanwhile (a camera plugged in again).
    WriteSimSettings("frame_interval_ms=10\nframes=3\n");
    ASSERT_EQ(api_.LIVESCAN_Init(), 1);
    std::vector<unsigned char> raw(LIVESCAN_RAW_BYTES);
    ASSERT_EQ(api_.LIVESCAN_GetFPRawData(0, raw.data()), 1);
    // Taken before the settings change, so the reconnect shows as exactly one more filter.
    const long filters = SimCount("filters_created");
    WriteSimSettings("frame_interval_ms=10\n");
    EXPECT_EQ(api_.LIVESCAN_GetFPRawData(0, raw.data()), 1);
    EXPECT_EQ(SimCount("filters_created"), filters + 1);
}

TEST_F(FennickCameraTest, CameraThatNeverDeliversAgainFailsTheCapture) {
    WriteSimSettings("frame_interval_ms=10\nframes=2\n");
    ASSERT_EQ(api_.LIVESCAN_Init(), 1);
    std::vector<unsigned char> raw(LIVESCAN_RAW_BYTES, 0xA5);
    const DWORD start = GetTickCount();
    EXPECT_EQ(api_.LIVESCAN_GetFPRawData(0, raw.data()), -9);
    EXPECT_GE(GetTickCount() - start, 2000u) << "two frame waits of 1000 ms";
    // On failure the caller's buffer is left untouched.
    EXPECT_EQ(raw, std::vector<unsigned char>(LIVESCAN_RAW_BYTES, 0xA5));
}

}  // namespace
