#pragma once
// Platform-free parts of the simulated camera sensor: its settings, the frames
// it delivers, its parameter memory and the answers of its extension unit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "usb_sim_model.h"

namespace camera_sim {

enum class FrameFormat { Rgb24, Yuy2, Grey, Rgb32 };

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Settings of "camera_sim.ini" beside the DLL; every key has a default, so
// without a file the camera is an RGB24 sensor in video mode 1.
struct Settings {
    FrameFormat format = FrameFormat::Rgb24;
    int mode = 1;              // selector 9 answer
    int modeResult = 1;        // 0: the selector 9 request fails
    int statusPolls = 0;       // selector 8 answers with status 0 this often first; -1: always
    int frames = -1;           // frames delivered after each Run; -1: no limit
    int frameIntervalMs = 20;  // pause between two frames
    int still = 0;             // 1: every frame shows picture 0
    bool finger = false;       // picture=finger: the USB sensor's finger frame
    int topology = 1;          // 0: the filter has no topology interface
    int devSpecificNode = 1;   // 0: its only node is of another type
    int selector4Result = 1;   // 0: the selector 4 request fails
    // Serial number and geometry of the parameter memory, which is the
    // simulated USB sensor's (usb_sim::ParameterMemory).
    usb_sim::SensorConfig sensor;
};

// key=value lines ('#' or ';' comments); unknown keys and bad numbers keep
// the defaults. format: rgb24, yuy2, grey or rgb32; serial; geometry: 14
// numbers, comma-separated (crop x, y, width, height, output width, height,
// c0 .. c7), as the simulated USB sensor takes them; invert: 0 or 1.
Settings ParseSettings(const std::string& text);

// Bytes of one delivered frame of the format.
size_t FrameBytes(FrameFormat format);

// Grey value of pixel (x, y), top row 0, of the frame with the given number:
// what the capture library's converted frame must hold.
uint8_t PatternPixel(int x, int y, uint32_t frameNumber);

// The grey picture (640 x 480, top row first) of the frame with the given
// number: the pattern, or with picture=finger the simulated USB sensor's
// frame (usb_sim::SensorFrame), the same in every frame.
std::vector<uint8_t> Picture(const Settings& s, uint32_t frameNumber);

// The picture as the camera sends it: RGB24 and RGB32 bottom-up with equal
// blue, green and red, YUY2 with the luma samples and 128 for chroma, grey as is.
void RenderFrame(FrameFormat format, const uint8_t* picture, uint8_t* out);

// 256 bytes of parameter memory: the serial at 14 (11 bytes) and the 30-byte
// parameter block at 59, as the simulated USB sensor has them.
std::vector<uint8_t> MakeParameterMemory(const Settings& s);

// Extension-unit selectors the camera answers.
constexpr uint32_t kSelectorActive = 1;
constexpr uint32_t kSelectorState = 4;
constexpr uint32_t kSelectorAddress = 7;
constexpr uint32_t kSelectorRead = 8;
constexpr uint32_t kSelectorMode = 9;

// The device-specific node: a register read is a set of the address
// (selector 7) and gets of (status, data) (selector 8) until the status is 1.
class ExtensionUnit {
  public:
    explicit ExtensionUnit(const Settings& s);
    // Both return false for a request the unit refuses; `returned` is the
    // number of bytes written into data.
    bool Set(uint32_t selector, const uint8_t* data, uint32_t length);
    bool Get(uint32_t selector, uint8_t* data, uint32_t length, uint32_t* returned);
    // Only the property set itself is supported (the set-support probe).
    int Active() const { return active_; }

  private:
    Settings settings_;
    std::vector<uint8_t> memory_;
    uint8_t address_ = 0;
    int pollsLeft_ = 0;
    int active_ = -1;  // -1 until selector 1 was set
};

}  // namespace camera_sim
