// The USB sensor protocol against the simulated bus.
#include <cstdlib>
#include <memory>

#include "capture_alloc.h"
#include "capture_fakes.h"
#include "refused_allocations.h"
#include "synthetic_frame.h"
#include "usb_transfer.h"

namespace {

using Bytes = std::vector<uint8_t>;

class UsbProtocol : public CaptureLibraryTest {
  protected:
    void SetUp() override {
        CaptureLibraryTest::SetUp();
        record = static_cast<ChannelRecord*>(std::calloc(1, sizeof(ChannelRecord)));
    }
    void TearDown() override {
        if (record->device) CloseSensor(record->device);
        std::free(record);
        CaptureLibraryTest::TearDown();
    }

    // Discovery and open of channel `channel`, as the channels do it.
    int Open(int channel = 0) {
        EnumerateUsbSensors();
        DeviceKind = UsbSensor;
        const int r = OpenSensor(channel, &record->deviceKey, record);
        if (r == 0) {
            GetSensorInfo(record->device, &record->deviceKind, &record->productId, &record->bcdDevice);
        }
        return r;
    }

    Bytes ReadFrame(int* result) {
        Bytes frame(kFrameBytes, 0xA5);
        *result = ReadSensorFrame(record->device, frame.data());
        return frame;
    }

    ChannelRecord* record = nullptr;
};

TEST_F(UsbProtocol, DiscoveryListsTheFirstSixteenOfTheVendorInBusOrder) {
    // 19 devices: two of another vendor, 17 sensors on two busses given
    // interleaved; bus 3 is listed first because sensor 0 sits on it.
    std::string s = "sensors=19\n";
    for (int i = 0; i < 19; ++i) {
        const std::string p = "sensor" + std::to_string(i) + ".";
        s += p + "bus=" + std::to_string(i % 2 ? 5 : 3) + "\n";
        s += p + "devnum=" + std::to_string(10 + i) + "\n";
        if (i == 4 || i == 9) s += p + "vendor=0x1234\n";
    }
    Configure(s);
    EXPECT_EQ(EnumerateUsbSensors(), 16);
    EXPECT_EQ(DeviceCount.load(), 16);
    std::vector<int> devnums;
    for (int i = 0; i < 16; ++i) devnums.push_back(UsbDeviceList[i]->devnum - 10);
    // Bus 3 holds the even sensors (4 is another vendor), then bus 5 the odd ones (9 is).
    const std::vector<int> expected = {0, 2, 6, 8, 10, 12, 14, 16, 18, 1, 3, 5, 7, 11, 13, 15};
    EXPECT_EQ(devnums, expected);
    EXPECT_EQ(fake.sim.Calls()["usb_init"], 1);
}

TEST_F(UsbProtocol, DiscoveryWithoutLibraryOrEntryPointsFindsNothing) {
    struct Case {
        const char* what;
        bool library;
        const char* absent;
    };
    const Case cases[] = {
        {"no libusb0.dll", false, nullptr},
        {"no usb_find_busses", true, "usb_find_busses"},
        {"no usb_find_devices", true, "usb_find_devices"},
        {"no usb_get_busses", true, "usb_get_busses"},
    };
    for (const Case& c : cases) {
        UnbindUsb();
        fake.libusbPresent = c.library;
        fake.absentUsbEntries.clear();
        if (c.absent) fake.absentUsbEntries.insert(c.absent);
        EXPECT_EQ(EnumerateUsbSensors(), 0) << c.what;
    }
}

TEST_F(UsbProtocol, EntryPointsStayBoundWhenTheLibraryLaterFailsToLoad) {
    EXPECT_EQ(EnumerateUsbSensors(), 1);
    fake.libusbPresent = false;
    EXPECT_EQ(EnumerateUsbSensors(), 1);
    EXPECT_EQ(fake.sim.Calls()["usb_init"], 1) << "usb_init runs after each load only";
    int32_t kind = 0;
    uint16_t product = 7, bcd = 7;
    DeviceKind = UsbSensor;
    EXPECT_EQ(GetSensorInfo(nullptr, &kind, &product, &bcd), -1);
    EXPECT_EQ(kind, UsbSensor) << "the kind is written without a handle too";
    EXPECT_EQ(product, 7);
}

TEST_F(UsbProtocol, OpenStartsTheSensorOnTheLastBulkInEndpoint) {
    Configure("sensor0.endpoints=0x81:2,0x02:2,0x83:3,0x84:2,0x05:2\nsensor0.bus=7\nsensor0.devnum=9\n");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(record->device->bulkInEndpoint, 0x84) << "0x83 is an interrupt endpoint";
    EXPECT_EQ(record->deviceKey, 70009);
    EXPECT_EQ(record->productId, 0x0913);
    const usb_sim::SensorLog log = fake.sim.Log(0);
    EXPECT_EQ(log.claims, 1);
    EXPECT_EQ(log.starts, 1);
    EXPECT_EQ(CloseSensor(record->device), 0);
    record->device = nullptr;
    EXPECT_EQ(fake.sim.Log(0).releases, 1);
    EXPECT_EQ(fake.sim.Log(0).closes, 1);
}

TEST_F(UsbProtocol, OpenFailuresCloseWhatWasOpened) {
    struct Case {
        const char* what;
        std::string settings;
        const char* absent;
        int result;
        int releases, closes;
    };
    const Case cases[] = {
        {"usb_open fails", "sensor0.open_fails=1", nullptr, -19, 0, 0},
        {"usb_open absent", "", "usb_open", -19, 0, 0},
        {"configuration fails", "sensor0.config_result=-5", nullptr, -5, 0, 1},
        {"usb_set_configuration absent", "", "usb_set_configuration", -2, 0, 1},
        {"claim fails", "sensor0.claim_result=-16", nullptr, -16, 0, 1},
        {"no bulk IN endpoint", "sensor0.endpoints=0x01:2,0x82:3", nullptr, -19, 1, 1},
        {"start request fails", "sensor0.start_result=-32", nullptr, -32, 1, 1},
        {"usb_control_msg absent", "", "usb_control_msg", -2, 1, 1},
    };
    for (const Case& c : cases) {
        usb_sim::Simulator fresh;
        usb_sim::SetCurrent(&fresh);
        fresh.Configure(usb_sim::ParseConfig(usb_sim::ParseSettings(c.settings)));
        UnbindUsb();
        fake.absentUsbEntries.clear();
        if (c.absent) fake.absentUsbEntries.insert(c.absent);
        record->deviceKey = 0;
        EXPECT_EQ(Open(), c.result) << c.what;
        EXPECT_EQ(record->device, nullptr) << c.what;
        EXPECT_EQ(fresh.Log(0).releases, c.releases) << c.what;
        EXPECT_EQ(fresh.Log(0).closes, c.closes) << c.what;
        usb_sim::SetCurrent(&fake.sim);
    }
}

TEST_F(UsbProtocol, OpenOfAnUnlistedChannelIsNoDevice) {
    EXPECT_EQ(Open(1), -19);
    EXPECT_EQ(Open(-1), -19);
}

TEST_F(UsbProtocol, ReopenTakesTheDeviceWithTheSameKeyAtAnotherPosition) {
    Configure("sensors=3\nsensor1.devnum=21\nsensor2.devnum=22\n");
    ASSERT_EQ(Open(1), 0);
    EXPECT_EQ(record->deviceKey, 10021);
    CloseSensor(record->device);
    record->device = nullptr;
    // Sensor 0 goes away: the one with key 10021 now stands at position 0.
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) { s[0].present = false; });
    ASSERT_EQ(Open(1), 0);
    EXPECT_EQ(record->device->deviceIndex, 0);
    EXPECT_EQ(record->deviceKey, 10021);
    CloseSensor(record->device);
    record->device = nullptr;
    // No device with that key: the device at the channel's position.
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) { s[1].present = false; });
    ASSERT_EQ(Open(0), 0);
    EXPECT_EQ(record->deviceKey, 10022);
}

TEST_F(UsbProtocol, MemoryAddressesWrapAfter255) {
    ASSERT_EQ(Open(), 0);
    uint8_t bytes[10];
    EXPECT_EQ(ReadSensorMemory(record->device, 250, 10, bytes), 10);
    const int addresses[10] = {250, 251, 252, 253, 254, 255, 0, 1, 2, 3};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], static_cast<uint8_t>(addresses[i] * 7 + 3)) << i;
    EXPECT_EQ(fake.sleptMs.load(), 50u) << "5 ms after each byte";
}

TEST_F(UsbProtocol, MemoryReadStopsAtTheFirstFailure) {
    Configure("sensor0.memory_fail_at=61\nsensor0.memory_result=-7\n");
    ASSERT_EQ(Open(), 0);
    uint8_t block[kParameterBlockBytes];
    std::memset(block, 0x33, sizeof block);
    EXPECT_EQ(ReadSensorMemory(record->device, 59, 30, block), -7);
    EXPECT_EQ(fake.sim.Log(0).memoryReads, 3);
    std::memset(block, 0x33, sizeof block);
    EXPECT_EQ(ReadParameterBlock(record->device, block), 0);
    EXPECT_EQ(block[0], 0x33) << "a failed read leaves the caller's buffer";
    SensorHandle none{};
    EXPECT_EQ(ReadSensorMemory(&none, 0, 1, block), -1) << "no device handle";
}

TEST_F(UsbProtocol, ParameterBlockCheckAndCropLimits) {
    struct Case {
        const char* what;
        std::string settings;
        int blockValid;
        bool loaded;
        int32_t cropHeight;
    };
    const Case cases[] = {
        {"valid block", "", 1, true, 440},
        {"check word off by one", "sensor0.check_delta=1", 0, false, 0},
        {"crop y 300 + height 200 passes row 480", "sensor0.geometry=0,300,640,200,640,200,0,0,0,0,0,0,0,0",
         1, false, 0},
        {"crop y 280 + height 200 ends at row 480", "sensor0.geometry=0,280,640,200,640,200,0,0,0,0,0,0,0,0",
         1, true, 200},
    };
    for (const Case& c : cases) {
        usb_sim::Simulator fresh;
        usb_sim::SetCurrent(&fresh);
        fresh.Configure(usb_sim::ParseConfig(usb_sim::ParseSettings(c.settings)));
        record->deviceKey = 0;
        ASSERT_EQ(Open(), 0) << c.what;
        uint8_t block[kParameterBlockBytes];
        EXPECT_EQ(ReadParameterBlock(record->device, block), c.blockValid) << c.what;
        if (!c.blockValid) {
            for (uint8_t b : block) EXPECT_EQ(b, 0xFF) << c.what;
        }
        SensorGeometry g{};
        g.cropX = 77;
        bool invert = true;
        EXPECT_EQ(LoadSensorGeometry(record->device, &g, &invert), c.loaded) << c.what;
        EXPECT_EQ(g.cropHeight, c.blockValid ? c.cropHeight : 0) << c.what;
        if (!c.blockValid) {
            EXPECT_EQ(g.cropX, 77) << c.what << ": an invalid block loads nothing";
            EXPECT_TRUE(invert) << c.what << ": nor the inversion bit";
        } else {
            EXPECT_FALSE(invert) << c.what << ": the block's bit";
        }
        CloseSensor(record->device);
        record->device = nullptr;
    }
}

TEST_F(UsbProtocol, GeometryLoadGivesTheToneInversion) {
    for (bool inverting : {true, false}) {
        Configure("sensor0.invert=" + std::to_string(inverting) + "\n");
        record->deviceKey = 0;
        ASSERT_EQ(Open(), 0);
        SensorGeometry g{};
        bool invert = !inverting;
        EXPECT_TRUE(LoadSensorGeometry(record->device, &g, &invert));
        EXPECT_EQ(invert, inverting);
        EXPECT_EQ(g.outputWidth, 300);
        CloseSensor(record->device);
        record->device = nullptr;
    }
}

TEST_F(UsbProtocol, SerialNumberIsElevenBytesAtAddress14) {
    Configure("sensor0.serial=AB12\n");
    ASSERT_EQ(Open(), 0);
    record->event = CreateCaptureEvent(true);
    std::memset(record->serialNumber, 'x', sizeof record->serialNumber);
    EXPECT_EQ(ReadSensorSerial(record), 11);
    EXPECT_STREQ(record->serialNumber, "AB12");
    EXPECT_EQ(record->serialNumber[15], 0);
    EXPECT_TRUE(WaitCaptureEvent(record->event, 0)) << "the channel event is given back";
    // A held event is waited for at most the serial wait, then taken anyway.
    ResetCaptureEvent(record->event);
    EXPECT_EQ(ReadSensorSerial(record), 11);
    CloseCaptureEvent(record->event);
    record->event = nullptr;
}

TEST_F(UsbProtocol, RegisterTableWithTheExposureButNotForTheDirectKind) {
    ExposureSetting = 0x1F4;  // 500: register 4 takes the low 8 bits
    ASSERT_EQ(Open(), 0);
    InitSensorRegisters(record);
    const std::vector<std::pair<int, int>> expected = {{3, 0},   {4, 0xF4}, {5, 10},  {10, 1},   {11, 32},
                                                       {12, 0},  {13, 220}, {14, 0},  {15, 220}, {16, 2},
                                                       {17, 32}, {27, 1},   {28, 18}, {29, 42}};
    EXPECT_EQ(fake.sim.Log(0).registerWrites, expected);
    EXPECT_EQ(fake.sleptMs.load(), 14u * 5u);

    record->bcdDevice = kDirectKindBcd;
    InitSensorRegisters(record);
    record->bcdDevice = 0x0200;
    record->deviceKind = CameraSensor;
    InitSensorRegisters(record);
    EXPECT_EQ(fake.sim.Log(0).registerWrites.size(), expected.size()) << "no writes for 0x4100 nor a camera";
}

TEST_F(UsbProtocol, FrameTransferCases) {
    struct Case {
        const char* what;
        std::string settings;
        int result;  // INT32_MIN: the frame
        int statusRequests, secondStatus, clearHalts, frameStarts;
    };
    const int kFrame = INT32_MIN;
    const Case cases[] = {
        {"framed, header at 0", "", kFrame, 1, 0, 0, 0},
        {"framed, header at 100", "sensor0.header_offset=100", kFrame, 1, 0, 0, 0},
        {"framed without header", "sensor0.transfer=noheader", kFrame, 1, 0, 0, 0},
        {"trailer 4 bytes short", "sensor0.transfer=trailer_short", 307204, 1, 0, 0, 0},
        {"short transfer", "sensor0.transfer=short:5000", 5000, 1, 0, 0, 0},
        {"transfer of no bytes", "sensor0.transfer=empty", kFrameNoDataMin, 1, 0, 0, 0},
        {"two bytes are no memory failure", "sensor0.transfer=short:2", kFrameNoDataMin, 1, 0, 0, 0},
        {"full transfer without frame", "sensor0.transfer=full", 308224, 1, 0, 0, 0},
        {"unframed frame from a framed sensor", "sensor0.transfer=raw", kFrame, 1, 0, 0, 0},
        {"time-out clears the halt", "sensor0.transfer=timeout", -116, 1, 0, 1, 0},
        {"other failure", "sensor0.transfer=error:-5", -5, 1, 0, 0, 0},
        {"status 0x10 asks again", "sensor0.status=0x10", kFrame, 1, 1, 0, 0},
        {"status 0x10 without its byte", "sensor0.status=0x10\nsensor0.status_result=0", kFrame, 1, 0, 0, 0},
        {"status request fails", "sensor0.status_result=-5", -1, 1, 0, 0, 0},
        {"direct kind", "sensor0.bcd=0x4100", kFrame, 0, 0, 0, 1},
        {"direct kind, short", "sensor0.bcd=0x4100\nsensor0.transfer=short:1000", 1000, 0, 0, 0, 1},
        {"direct kind, nothing", "sensor0.bcd=0x4100\nsensor0.transfer=empty", kFrameNoDataMin, 0, 0, 0, 1},
        {"direct kind, time-out", "sensor0.bcd=0x4100\nsensor0.transfer=timeout", -116, 0, 0, 0, 1},
    };
    const Bytes truth = SyntheticFingerFrame(1);
    for (const Case& c : cases) {
        usb_sim::Simulator fresh;
        usb_sim::SetCurrent(&fresh);
        fresh.Configure(usb_sim::ParseConfig(usb_sim::ParseSettings(c.settings)));
        record->deviceKey = 0;
        ASSERT_EQ(Open(), 0) << c.what;
        int r = 0;
        const Bytes frame = ReadFrame(&r);
        if (c.result == kFrame) {
            EXPECT_EQ(r, 0) << c.what;
            EXPECT_TRUE(frame == truth) << c.what << ": the frame is the sensor's";
        } else {
            EXPECT_EQ(r, c.result) << c.what;
            // The direct kind reads straight into the caller's frame.
            if (c.frameStarts == 0) {
                EXPECT_TRUE(frame == Bytes(kFrameBytes, 0xA5)) << c.what << ": no frame is written";
            }
        }
        const usb_sim::SensorLog log = fresh.Log(0);
        EXPECT_EQ(log.statusRequests, c.statusRequests) << c.what;
        EXPECT_EQ(log.secondStatusRequests, c.secondStatus) << c.what;
        EXPECT_EQ(log.clearHalts, c.clearHalts) << c.what;
        EXPECT_EQ(log.frameStarts, c.frameStarts) << c.what;
        EXPECT_EQ(record->device->frameReadBusy, 0) << c.what;
        CloseSensor(record->device);
        record->device = nullptr;
    }
}

// Each allocation filled with a complete old framed transfer: what a read
// leaves unreceived must not be taken for a frame.
void* StaleAllocator(size_t bytes) {
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (!block) return nullptr;
    std::memset(block, 0x5C, bytes);
    if (bytes == static_cast<size_t>(kFramedTransferBytes)) {
        const uint32_t words[2] = {kFrameHeaderWord, kFrameTrailerWord};
        const size_t at[2] = {0, 4 + kFrameBytes};
        for (int w = 0; w < 2; ++w)
            for (int i = 0; i < 4; ++i) block[at[w] + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    }
    return block;
}

TEST_F(UsbProtocol, StaleBytesOfTheTransferBufferAreNeverAFrame) {
    Configure("sensor0.transfer=short:64\n");
    ASSERT_EQ(Open(), 0);
    const CaptureAllocator saved = SetCaptureAllocator(StaleAllocator);
    int r = 0;
    const Bytes frame = ReadFrame(&r);
    SetCaptureAllocator(saved);
    EXPECT_EQ(r, 64);
    EXPECT_TRUE(frame == Bytes(kFrameBytes, 0xA5));
}

TEST_F(UsbProtocol, NoTransferBufferIsResultTwo) {
    ASSERT_EQ(Open(), 0);
    int r = 0;
    {
        RefusedAllocations refused(RefusedAllocations::All);
        ReadFrame(&r);
    }
    EXPECT_EQ(r, kFrameNoMemory);
}

TEST_F(UsbProtocol, SecondFrameReadOnABusyHandleReturnsOne) {
    ASSERT_EQ(Open(), 0);
    int inner = -100;
    Bytes other(kFrameBytes);
    bool once = false;
    fake.sim.onBulkRead = [&] {
        if (once) return;
        once = true;
        inner = ReadSensorFrame(record->device, other.data());
    };
    int r = 0;
    ReadFrame(&r);
    EXPECT_EQ(inner, kFrameReadBusy);
    EXPECT_EQ(r, 0) << "the first read goes on";
    EXPECT_EQ(fake.sim.Log(0).bulkReads, 1);
    EXPECT_EQ(ReadSensorFrame(nullptr, other.data()), -1);
}

TEST_F(UsbProtocol, AbsentTransferEntryPoints) {
    ASSERT_EQ(Open(), 0);
    UsbApi().usb_bulk_read = nullptr;
    int r = 0;
    ReadFrame(&r);
    EXPECT_EQ(r, -2);
    UsbApi().usb_control_msg = nullptr;
    EXPECT_EQ(WriteSensorRegister(record->device, 1, 3), -2);
    uint8_t byte;
    EXPECT_EQ(ReadSensorMemory(record->device, 0, 1, &byte), -2);
    ReadFrame(&r);
    EXPECT_EQ(r, -1) << "the status request fails";
}

}  // namespace
