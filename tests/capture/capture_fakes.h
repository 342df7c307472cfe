#pragma once
// A fake system for the capture library's native tests: library loading that
// serves the simulated USB bus (testing/libusb0_sim's model) as "libusb0.dll"
// and a table of functions as "skelligconfig.bin", a sleep that only counts,
// and short waits. The fixture leaves the library's process-wide state as it
// found it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "capture_platform.h"
#include "capture_state.h"
#include "channel.h"
#include "delegate.h"
#include "livescan.h"
#include "livescan_builtin.h"
#include "usb_sensor.h"
#include "usb_sim_model.h"

struct FakeSystem {
    usb_sim::Simulator sim;
    bool libusbPresent = true;
    std::set<std::string> absentUsbEntries;
    bool delegatePresent = false;
    std::map<std::string, void*> delegateSymbols;
    std::atomic<uint64_t> sleptMs{0};
    std::atomic<int> delegateLoads{0};
    std::atomic<int> delegateFrees{0};
    // Called on the pausing thread at every pause (after each sensor memory
    // byte or register write); a test blocks in it to put threads in order.
    std::function<void(uint32_t ms)> onSleep;
};

inline FakeSystem*& CurrentFake() {
    static FakeSystem* fake = nullptr;
    return fake;
}

inline void* FakeLoadLibrary(const char* name) {
    FakeSystem* f = CurrentFake();
    if (std::strcmp(name, "libusb0.dll") == 0 && f->libusbPresent) return &f->sim;
    if (std::strcmp(name, kDelegateFile) == 0 && f->delegatePresent) {
        ++f->delegateLoads;
        return &f->delegateSymbols;
    }
    return nullptr;
}

inline void* FakeFindSymbol(void* library, const char* name) {
    FakeSystem* f = CurrentFake();
    if (library == &f->sim) return f->absentUsbEntries.count(name) ? nullptr : usb_sim::FindEntryPoint(name);
    if (library == &f->delegateSymbols) {
        auto it = f->delegateSymbols.find(name);
        return it == f->delegateSymbols.end() ? nullptr : it->second;
    }
    return nullptr;
}

inline void FakeFreeLibrary(void* library) {
    if (library == &CurrentFake()->delegateSymbols) ++CurrentFake()->delegateFrees;
}

inline void FakeSleep(uint32_t ms) {
    FakeSystem* f = CurrentFake();
    f->sleptMs += ms;
    if (f->onSleep) f->onSleep(ms);
}

inline size_t FakeAnsiToUtf16(const char* text, size_t length, char16_t* out, size_t capacity) {
    size_t n = 0;
    for (; n < length && n < capacity; ++n) out[n] = static_cast<unsigned char>(text[n]);
    return n;
}

inline const CapturePlatform kFakePlatform = {FakeLoadLibrary, FakeFindSymbol, FakeFreeLibrary, FakeSleep,
                                              FakeAnsiToUtf16};

class CaptureLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CurrentFake() = &fake;
        usb_sim::SetCurrent(&fake.sim);
        SetCapturePlatform(&kFakePlatform);
        savedTimings_ = CaptureTiming();
        CaptureTimings& t = CaptureTiming();
        t.channelEventWaitMs = 50;
        t.serialEventWaitMs = 50;
        t.closeEventWaitMs = 50;
        t.idleEventWaitMs = 50;
        savedFiles_ = CaptureOptionFilePaths();
        CaptureOptionFilePaths().imageOptions = "/nonexistent/DoImageUniform.txt";
        CaptureOptionFilePaths().exposure = "/nonexistent/ExposeValue.txt";
        UnbindUsb();
    }

    void TearDown() override {
        fake.sim.onBulkRead = nullptr;
        fake.onSleep = nullptr;
        if (ChannelCount.load() != -1) Builtin_LIVESCAN_Close();
        FreeDelegateLibrary();
        UnbindUsb();
        CaptureTiming() = savedTimings_;
        CaptureOptionFilePaths() = savedFiles_;
        ImageOptions = 2;
        ExposureSetting = 80;
        DeviceKind = 0;
        DeviceCount = 0;
        for (auto& entry : UsbDeviceList) entry = nullptr;
        SetCapturePlatform(nullptr);
        usb_sim::SetCurrent(nullptr);
        CurrentFake() = nullptr;
    }

    static void UnbindUsb() {
#define KV_USB_CLEAR(ret, name, params) UsbApi().name = nullptr;
        LIBUSB0_ENTRY_POINTS(KV_USB_CLEAR)
#undef KV_USB_CLEAR
    }

    // Settings as the simulated DLL reads them from its file.
    void Configure(const std::string& settings) {
        fake.sim.Configure(usb_sim::ParseConfig(usb_sim::ParseSettings(settings)));
    }
    void Reconfigure(const std::function<void(std::vector<usb_sim::SensorConfig>&)>& change) {
        std::vector<usb_sim::SensorConfig> sensors = fake.sim.Sensors();
        change(sensors);
        fake.sim.Configure(sensors);
    }

    FakeSystem fake;

  private:
    CaptureTimings savedTimings_;
    CaptureOptionFiles savedFiles_;
};
