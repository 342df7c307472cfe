/*
 * Turns the text of the settings file into Settings, and turns Settings into what the simulated
 * camera delivers: frame sizes, grey pictures, frame bytes in each format and the extension unit's
 * answers. ParseSettings hands the serial, geometry and invert keys to usb_sim::ParseConfig as
 * sensor0.<key>, so they are read the same way the USB sensor reads them. Picture builds one 640 x
 * 480 grey picture, and RenderFrame writes it into a buffer of FrameBytes(format) bytes.
 * ExtensionUnit copies the settings and builds the parameter memory in its constructor, so later
 * changes to the caller's Settings do not reach it.
 */
#include "camera_sim_model.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace camera_sim {
namespace {

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // A line of only whitespace becomes empty, which ParseSettings then skips.
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    // Here e >= b, so the length e - b + 1 is at least 1.
    return s.substr(b, e - b + 1);
}

bool ToInt(const std::string& text, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets strtol take decimal, 0x-prefixed hex and 0-prefixed octal: "0x10" gives 16 and
    // "010" gives 8.
    const long v = std::strtol(text.c_str(), &end, 0);
    // Any trailing text, as in "12ms", rejects the whole value and leaves the field as it was.
    if (*end != '\0') return false;
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

Settings ParseSettings(const std::string& text) {
    Settings s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        // The comment check runs after trimming, so indented comments are skipped too, while a #
        // later in a line stays part of the value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const auto eq = line.find('=');
        // A line without = is ignored rather than treated as an error.
        if (eq == std::string::npos) continue;
        // The split is at the first =, so a value may itself contain =.
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "format") {
            // An unknown format word changes nothing, so a later valid format line wins and a bad
            // one keeps the earlier format.
            if (value == "rgb24") s.format = FrameFormat::Rgb24;
            if (value == "yuy2") s.format = FrameFormat::Yuy2;
            if (value == "grey") s.format = FrameFormat::Grey;
            if (value == "rgb32") s.format = FrameFormat::Rgb32;
        } else if (key == "picture") {
            // Any value other than finger, including a misspelt one, selects the pattern, and the
            // last picture line decides.
            s.finger = value == "finger";
        } else if (key == "serial" || key == "geometry" || key == "invert") {
            // The USB sensor's own keys, for sensor 0.
            const auto sensors = usb_sim::ParseConfig({{"sensor0." + key, value}});
            // Each key is parsed on its own, so only the field named by the key is taken from
            // sensors[0]; if no sensor comes back, the field keeps its earlier value.
            if (!sensors.empty()) {
                if (key == "serial") s.sensor.serial = sensors[0].serial;
                if (key == "geometry")
                    std::memcpy(s.sensor.geometry, sensors[0].geometry, sizeof s.sensor.geometry);
                if (key == "invert") s.sensor.invert = sensors[0].invert;
            }
        } else {
            // The table points into s itself, so ToInt writes straight into the result; a failed
            // conversion keeps the default, and for repeated keys the last valid one wins.
            struct IntKey {
                const char* name;
                int* field;
            } const keys[] = {
                {"mode", &s.mode},
                {"mode_result", &s.modeResult},
                {"status_polls", &s.statusPolls},
                {"frames", &s.frames},
                {"frame_interval_ms", &s.frameIntervalMs},
                {"still", &s.still},
                {"topology", &s.topology},
                {"dev_specific_node", &s.devSpecificNode},
                {"selector4_result", &s.selector4Result},
            };
            for (const auto& k : keys) {
                if (key == k.name) ToInt(value, k.field);
            }
        }
    }
    return s;
}

// For 640 x 480 these are 921600 bytes for RGB24, 614400 for YUY2, 307200 for Grey and 1228800 for
// RGB32.
size_t FrameBytes(FrameFormat format) {
    switch (format) {
        case FrameFormat::Rgb24:
            return kWidth * kHeight * 3;
        case FrameFormat::Yuy2:
            return kWidth * kHeight * 2;
        case FrameFormat::Grey:
            return kWidth * kHeight;
        case FrameFormat::Rgb32:
            return kWidth * kHeight * 4;
    }
    // Reached only for a value outside the four enumerators.
    return 0;
}

// Example: pixel (10, 2) of frame 1 is 5 + 6 + 7 = 18, and the & 0xFF makes the values wrap past
// 255.
uint8_t PatternPixel(int x, int y, uint32_t frameNumber) {
    // Rows and columns differ, and so do consecutive frames.
    return static_cast<uint8_t>((x / 2 + y * 3 + frameNumber * 7) & 0xFF);
}

std::vector<uint8_t> Picture(const Settings& s, uint32_t frameNumber) {
    // The finger picture does not depend on frameNumber.
    if (s.finger) return usb_sim::SensorFrame(s.sensor);
    // One byte per pixel, row-major, row 0 at the top.
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            picture[static_cast<size_t>(y) * kWidth + x] = PatternPixel(x, y, frameNumber);
    }
    return picture;
}

// picture must hold kWidth * kHeight bytes, and out must hold FrameBytes(format) bytes.
void RenderFrame(FrameFormat format, const uint8_t* picture, uint8_t* out) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t g = picture[static_cast<size_t>(y) * kWidth + x];
            switch (format) {
                case FrameFormat::Rgb24:
                case FrameFormat::Rgb32: {
                    const int bytes = format == FrameFormat::Rgb24 ? 3 : 4;
                    // RGB rows are written bottom-up: picture row 0 goes to the last row of out,
                    // so in RGB24 pixel (0, 0) lands at offset 479 * 640 * 3 = 919680.
                    uint8_t* p = out + (static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * bytes;
                    // Every byte of the pixel (blue, green, red and, in RGB32, the fourth byte)
                    // gets the grey value.
                    std::memset(p, g, bytes);
                    break;
                }
                case FrameFormat::Yuy2:
                    // YUY2 stays top-down, with two bytes per pixel: the luma, then a chroma byte
                    // of 128.
                    out[(static_cast<size_t>(y) * kWidth + x) * 2] = g;
                    out[(static_cast<size_t>(y) * kWidth + x) * 2 + 1] = 128;
                    break;
                case FrameFormat::Grey:
                    out[static_cast<size_t>(y) * kWidth + x] = g;
                    break;
            }
        }
    }
}

std::vector<uint8_t> MakeParameterMemory(const Settings& s) { return usb_sim::ParameterMemory(s.sensor); }

ExtensionUnit::ExtensionUnit(const Settings& s) : settings_(s), memory_(MakeParameterMemory(s)) {}

bool ExtensionUnit::Set(uint32_t selector, const uint8_t* data, uint32_t length) {
    // Both settable selectors take exactly one byte, and a null data or any other length is
    // refused.
    if (length != 1 || !data) return false;
    switch (selector) {
        case kSelectorActive:
            active_ = data[0];
            return true;
        case kSelectorAddress:
            address_ = data[0];
            // Setting an address restarts the countdown, so every register read waits statusPolls
            // polls again.
            pollsLeft_ = settings_.statusPolls;
            return true;
        default:
            return false;
    }
}

bool ExtensionUnit::Get(uint32_t selector, uint8_t* data, uint32_t length, uint32_t* returned) {
    *returned = 0;
    // returned is zeroed before any check, so a refused request reports 0 bytes.
    if (!data) return false;
    switch (selector) {
        case kSelectorState:
            // With selector4Result 0 this fails; otherwise byte 0 is 1 only once selector 1 has
            // been set to 1.
            if (!settings_.selector4Result || length < 2) return false;
            data[0] = static_cast<uint8_t>(active_ == 1);
            data[1] = 0;
            *returned = 2;
            return true;
        case kSelectorRead:
            if (length < 2) return false;
            // With statusPolls 2, two gets answer (0, 0) and the third answers (1,
            // memory_[address_]); a negative count is never decremented, so the status stays 0.
            if (pollsLeft_ != 0) {
                if (pollsLeft_ > 0) --pollsLeft_;
                data[0] = 0;
                data[1] = 0;
            } else {
                data[0] = 1;
                // address_ is a byte, so the index is at most 255.
                data[1] = memory_[address_];
            }
            *returned = 2;
            return true;
        case kSelectorMode:
            if (!settings_.modeResult || length < 1) return false;
            // The mode is cut to its low byte.
            data[0] = static_cast<uint8_t>(settings_.mode);
            *returned = 1;
            return true;
        default:
            return false;
    }
}

}  // namespace camera_sim
