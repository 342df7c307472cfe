// Platform-free model of the simulated libusb0.dll: a USB bus with sensors of
// vendor 0x1B55 that answer the sensor protocol (start request, parameter
// memory, registers, status byte, framed and direct frame transfers), built
// from a settings text. The DLL wraps one model and re-reads its settings
// file; native tests drive a model directly through FindEntryPoint.
#ifndef KESTROVA_TESTING_LIBUSB0_SIM_USB_SIM_MODEL_H
#define KESTROVA_TESTING_LIBUSB0_SIM_USB_SIM_MODEL_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libusb0.h"

namespace usb_sim {

using Settings = std::map<std::string, std::string>;
// key=value lines; '#' or ';' starts a comment line; keys and values trimmed.
Settings ParseSettings(const std::string& text);
std::string FormatSettings(const Settings& settings);
// Decimal or 0x hexadecimal (a leading '-' allowed); fallback otherwise.
long long SettingInt(const Settings& s, const std::string& key, long long fallback);

struct SensorConfig {
    uint16_t vendor = 0x1B55;
    uint16_t product = 0x0913;
    uint16_t bcd = 0x0200;  // 0x4100: the direct kind
    uint32_t bus = 1;       // bus location
    uint8_t devnum = 2;
    bool present = true;
    std::string serial = "KV202612001";
    // crop x, y, width, height, output width, height, c0 .. c7
    int32_t geometry[14] = {40, 20, 560, 440, 300, 400, 0, 430, 560, 7, 40, 12, 520, 9};
    bool invert = false;
    int checkDelta = 0;  // added to the check word: non-zero makes the block invalid
    // frame (default), noheader, trailer_short, raw, full, empty, short:N, timeout, error:N
    std::string transfer = "frame";
    int headerOffset = 0;  // zero bytes before the header of a framed transfer
    uint8_t status = 0;    // status byte of request 0xF2
    int statusResult = 1;
    uint32_t seed = 1;  // synthetic finger frame
    int fingerX = 320;
    int fingerY = 250;
    std::string endpoints = "0x01:2,0x82:2";  // address:bmAttributes of interface 0
    bool openFails = false;
    int configResult = 0;
    int claimResult = 0;
    int startResult = 0;
    int memoryFailAt = -1;  // address whose read fails
    int memoryResult = -5;
    int unplugError = -5;  // result of every transfer on an unplugged device
};

// Built-in default: one sensor with a valid parameter block and a serial number.
std::vector<SensorConfig> ParseConfig(const Settings& settings);

// The 30-byte parameter block of a sensor (with its check word).
std::vector<uint8_t> ParameterBlock(const SensorConfig& sensor);
// The sensor's 256 bytes of parameter memory: filler, the serial number at 14
// and the parameter block at 59. The simulated camera answers from it too.
std::vector<uint8_t> ParameterMemory(const SensorConfig& sensor);
// The 640 x 480 frame the sensor shows.
const std::vector<uint8_t>& SensorFrame(const SensorConfig& sensor);
// The bytes one bulk transfer of the sensor carries (empty for timeout/error).
std::vector<uint8_t> TransferBytes(const SensorConfig& sensor);

struct SensorLog {
    int opens = 0, closes = 0, configurations = 0, claims = 0, releases = 0;
    int starts = 0, frameStarts = 0, statusRequests = 0, secondStatusRequests = 0;
    int bulkReads = 0, clearHalts = 0, memoryReads = 0;
    std::vector<std::pair<int, int>> registerWrites;  // (register, value) in order
};

class Simulator {
  public:
    Simulator();
    ~Simulator();
    // New settings; sensors keep their devices and logs. A sensor that comes
    // back after present=0 is a new device: handles opened before stay dead.
    void Configure(const std::vector<SensorConfig>& sensors);
    const std::vector<SensorConfig>& Sensors() const { return sensors_; }
    SensorLog Log(size_t sensor) const;
    Settings State() const;  // what the DLL writes into its state file
    std::map<std::string, int> Calls() const;

    // Tests: called inside each bulk read before it answers (the simulator's
    // lock is not held), e.g. to start a second read on the same handle.
    std::function<void()> onBulkRead;

    void Init();
    int FindBusses();
    int FindDevices();
    usb_bus* GetBusses();
    usb_dev_handle* Open(usb_device* device);
    int Close(usb_dev_handle* handle);
    int SetConfiguration(usb_dev_handle* handle, int configuration);
    int ClaimInterface(usb_dev_handle* handle, int number);
    int ReleaseInterface(usb_dev_handle* handle, int number);
    int ControlMsg(usb_dev_handle* handle, int requestType, int request, int value, int index, char* bytes,
                   int size, int timeout);
    int BulkRead(usb_dev_handle* handle, int endpoint, char* bytes, int size, int timeout);
    int ClearHalt(usb_dev_handle* handle, unsigned int endpoint);

  private:
    struct Device;
    struct Bus;
    void Count(const char* name);
    Device* Live(usb_dev_handle* handle);
    void RebuildLists();

    mutable std::recursive_mutex lock_;
    std::vector<SensorConfig> sensors_;
    std::vector<uint32_t> generation_;  // per sensor: bumped at every replug
    std::vector<SensorLog> logs_;
    std::vector<std::unique_ptr<Bus>> busses_;
    std::vector<std::unique_ptr<Device>> devices_;
    bool bussesFound_ = false;
    std::map<std::string, int> calls_;
    std::vector<usb_dev_handle*> handles_;
};

// Entry points with the libusb signatures that forward to `Current()`; for
// native tests (the DLL exports its own). Null for an unknown name.
void* FindEntryPoint(const char* name);
void SetCurrent(Simulator* simulator);
Simulator* Current();

}  // namespace usb_sim

#endif
