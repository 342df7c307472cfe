// The simulated camera's model: what its settings select, the parameter
// memory it answers from and the register protocol of its extension unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_sim_model.h"

namespace {

TEST(CameraSimModel, SettingsAndDefaults) {
    const camera_sim::Settings d = camera_sim::ParseSettings("");
    EXPECT_EQ(d.format, camera_sim::FrameFormat::Rgb24);
    EXPECT_EQ(d.mode, 1);
    EXPECT_EQ(d.frames, -1);
    const camera_sim::Settings s = camera_sim::ParseSettings(
        "# comment\nformat = yuy2\nmode=3\nstatus_polls=-1\nframes=1\nserial=XY\n"
        "mode_result=nonsense\n");
    EXPECT_EQ(s.format, camera_sim::FrameFormat::Yuy2);
    EXPECT_EQ(s.mode, 3);
    EXPECT_EQ(s.statusPolls, -1);
    EXPECT_EQ(s.frames, 1);
    EXPECT_EQ(s.sensor.serial, "XY");
    EXPECT_EQ(s.modeResult, 1) << "a bad number keeps the default";
}

uint16_t Word(const std::vector<uint8_t>& memory, int word) {
    return static_cast<uint16_t>(memory[59 + 2 * word] | memory[60 + 2 * word] << 8);
}

TEST(CameraSimModel, ParameterMemoryIsTheUsbSensorsLayout) {
    const camera_sim::Settings s = camera_sim::ParseSettings(
        "serial=AB123456789\ngeometry=10,20,300,400,256,360,1,2,3,4,5,6,7,8\ninvert=1\n");
    const std::vector<uint8_t> memory = camera_sim::MakeParameterMemory(s);
    ASSERT_EQ(memory.size(), 256u);
    EXPECT_EQ(std::string(memory.begin() + 14, memory.begin() + 25), "AB123456789");
    const uint16_t expected[14] = {10, 20, 300, 400, 1, 2, 3, 4, 5, 6, 7, 8, 256 | 0x1000, 360};
    uint32_t sum = 1;
    for (int w = 0; w < 14; ++w) {
        EXPECT_EQ(Word(memory, w), expected[w]) << "word " << w;
        sum += Word(memory, w);
    }
    EXPECT_EQ(Word(memory, 14), sum & 0x7FFF) << "check word";
    EXPECT_EQ(memory, usb_sim::ParameterMemory(s.sensor)) << "the same memory as the simulated USB sensor";
}

TEST(CameraSimModel, RegisterReadAnswersAfterTheConfiguredPolls) {
    camera_sim::Settings s;
    s.statusPolls = 2;
    camera_sim::ExtensionUnit unit(s);
    const uint8_t address = 14;
    ASSERT_TRUE(unit.Set(camera_sim::kSelectorAddress, &address, 1));
    uint8_t answer[2];
    uint32_t returned = 0;
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_TRUE(unit.Get(camera_sim::kSelectorRead, answer, 2, &returned));
        EXPECT_EQ(answer[0], 0) << poll;
    }
    ASSERT_TRUE(unit.Get(camera_sim::kSelectorRead, answer, 2, &returned));
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[1], static_cast<uint8_t>(s.sensor.serial[0]));

    uint8_t mode = 0;
    ASSERT_TRUE(unit.Get(camera_sim::kSelectorMode, &mode, 1, &returned));
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(returned, 1u);
    const uint8_t on = 1;
    EXPECT_TRUE(unit.Set(camera_sim::kSelectorActive, &on, 1));
    EXPECT_EQ(unit.Active(), 1);
    EXPECT_FALSE(unit.Set(camera_sim::kSelectorRead, &on, 1)) << "selector 8 is read only";
}

TEST(CameraSimModel, FramesOfEveryFormatShowThePattern) {
    for (auto format : {camera_sim::FrameFormat::Rgb24, camera_sim::FrameFormat::Yuy2,
                        camera_sim::FrameFormat::Grey, camera_sim::FrameFormat::Rgb32}) {
        std::vector<uint8_t> bytes(camera_sim::FrameBytes(format));
        camera_sim::RenderFrame(format, camera_sim::Picture(camera_sim::Settings(), 5).data(), bytes.data());
        const uint8_t top_left = camera_sim::PatternPixel(0, 0, 5);
        switch (format) {
            case camera_sim::FrameFormat::Rgb24:
                EXPECT_EQ(bytes[(479 * 640) * 3 + 1], top_left);
                break;
            case camera_sim::FrameFormat::Rgb32:
                EXPECT_EQ(bytes[(479 * 640) * 4 + 2], top_left);
                break;
            case camera_sim::FrameFormat::Yuy2:
                EXPECT_EQ(bytes[0], top_left);
                EXPECT_EQ(bytes[1], 128);
                break;
            case camera_sim::FrameFormat::Grey:
                EXPECT_EQ(bytes[0], top_left);
                break;
        }
    }
}

TEST(CameraSimModel, FingerPictureIsTheUsbSensorsFrame) {
    const camera_sim::Settings s = camera_sim::ParseSettings("picture=finger\n");
    EXPECT_EQ(camera_sim::Picture(s, 0), usb_sim::SensorFrame(s.sensor));
    EXPECT_EQ(camera_sim::Picture(s, 9), camera_sim::Picture(s, 0)) << "a still picture";
}

}  // namespace
