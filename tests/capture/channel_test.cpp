// Channels over the simulated bus: calibration, the capture results, retries,
// reconnect, and what may run beside a capture.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "capture_fakes.h"
#include "pipeline.h"
#include "refused_allocations.h"
#include "usb_transfer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Adds three helpers to the library fixture. Captures write into the member buffer `raw`. Channel
// records are looked up straight from ChannelTable. A serial read can be held midway so a test
// runs other calls beside it.
class Channels : public CaptureLibraryTest {
  protected:
    // The library initialised on the simulated sensors, as LIVESCAN_Init does.
    void Init() { ASSERT_EQ(Builtin_LIVESCAN_Init(), 1); }

    // Asks only for the raw form, since the bitmap pointer is null. The result is
    // CaptureWithRetry's code: 1 for an image, or a negative code such as -9 or -2 in the tests
    // below.
    int Capture(int channel = 0) { return CaptureWithRetry(channel, raw.data(), nullptr); }

    // Reads the table slot with no lock. It is null for a channel that is closed or was never
    // opened, as the close tests check.
    ChannelRecord* Record(int channel = 0) { return ChannelTable[channel]; }

    // Runs `meanwhile` while a serial number read of channel 0, as the device
    // description makes it, stands in its first pause (after the first byte,
    // the channel event held); then lets it end and checks what it read.
    void WhileSerialReadPaused(const std::function<void()>& meanwhile) {
        // A ChannelRef holds the record. The read thread keeps using it while `meanwhile`
        // calibrates, reconnects or drops the channel's device around it.
        ChannelRef record;
        ASSERT_EQ(GetOrCreateChannel(0, false, &record), 1);
        std::mutex m;
        std::condition_variable cv;
        bool paused = false, resumed = false;
        std::thread::id reader;
        // Only the reader thread's first pause blocks. Pauses on other threads return at once, and
        // so do the reader's later pauses. This lets `meanwhile` write registers, which pauses
        // through FakeSleep on the main thread, without waiting on itself.
        fake.onSleep = [&](uint32_t) {
            std::unique_lock<std::mutex> hold(m);
            if (std::this_thread::get_id() != reader || paused) return;
            paused = true;
            cv.notify_all();
            // Waiting releases `m`, so the main thread can set `resumed`. The predicate keeps a
            // spurious wakeup from ending the pause early.
            cv.wait(hold, [&] { return resumed; });
        };
        int result = 0;
        std::thread read([&] {
            {
                // The id is stored under the same mutex the hook takes, before the read starts.
                // Without it the hook would compare against a default id and never block, and the
                // main thread would wait forever.
                std::lock_guard<std::mutex> hold(m);
                reader = std::this_thread::get_id();
            }
            result = ReadSensorSerial(record.get());
        });
        {
            std::unique_lock<std::mutex> hold(m);
            // Returns only once the reader sits in its first pause, so `meanwhile` runs while the
            // read is half done.
            cv.wait(hold, [&] { return paused; });
        }
        meanwhile();
        {
            std::lock_guard<std::mutex> hold(m);
            // `resumed` is set under the lock before notifying, so the reader's predicate sees it
            // whichever wakes first.
            resumed = true;
        }
        cv.notify_all();
        read.join();
        // Cleared before returning because the hook refers to locals of this function by
        // reference. Any later pause would otherwise touch a dead mutex.
        fake.onSleep = nullptr;
        // The read must still finish with 11 and the configured serial, even though `meanwhile`
        // replaced or dropped the channel's device.
        EXPECT_EQ(result, 11);
        EXPECT_EQ(std::string(record->serialNumber), fake.sim.Sensors()[0].serial);
    }

    // Filled with 0xA5 so a failed capture can be shown to write nothing: tests compare `raw` with
    // a fresh 0xA5 buffer.
    Bytes raw = Bytes(kImageBytes, 0xA5);
};

// Init must leave each channel with a device, a crop height of 440, dark and bright references and
// brightness 128. Each channel must cost exactly 2 bulk reads and 14 register writes on its own
// sensor.
TEST_F(Channels, InitCalibratesEveryChannel) {
    Configure("sensors=2\nsensor1.product=0x0912\n");
    Init();
    EXPECT_EQ(ChannelCount.load(), 2);
    EXPECT_EQ(DeviceKind.load(), UsbSensor);
    for (int ch = 0; ch < 2; ++ch) {
        ChannelRecord* r = Record(ch);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->device, nullptr);
        EXPECT_EQ(r->geometry.cropHeight, 440);
        EXPECT_EQ(r->darkReference[1000], 20);
        EXPECT_EQ(r->brightness, 128);
        EXPECT_EQ(fake.sim.Log(ch).bulkReads, 2) << "two calibration frames";
        EXPECT_EQ(fake.sim.Log(ch).registerWrites.size(), 14u);
    }
    EXPECT_EQ(Record(0)->rotate, 1) << "0x0913 turns the image";
    EXPECT_EQ(Record(1)->rotate, 0);

    // The bright reference: the smoothed frame after 35 passes of the 3 x 3 mean.
    Bytes expected = usb_sim::SensorFrame(fake.sim.Sensors()[0]);
    // Rebuilds the bright reference by hand: one Smooth2x2 first, then 35 Mean3x3 passes. Because
    // the compare covers all kFrameBytes, a change in either step or its order shows up.
    Smooth2x2(expected.data(), nullptr);
    for (int i = 0; i < 35; ++i) Mean3x3(kFrameWidth, expected.data(), kFrameHeight);
    EXPECT_TRUE(Bytes(Record(0)->brightReference, Record(0)->brightReference + kFrameBytes) == expected);

    // A calibrated channel is not calibrated again.
    EXPECT_EQ(GetOrCreateChannel(0, true), 1);
    // Still 2, so asking for calibration again fetched no frame.
    EXPECT_EQ(fake.sim.Log(0).bulkReads, 2);
}

TEST_F(Channels, UncalibratedOpenCalibratesAtTheFirstCapture) {
    // -1 in ChannelCount marks the library as closed. TearDown and the case loop below test it
    // before calling close.
    ChannelCount = -1;
    ASSERT_EQ(InitWithoutCalibration(), 1);
    EXPECT_NE(Record(0)->device, nullptr);
    EXPECT_EQ(Record(0)->geometry.cropHeight, 0) << "no geometry without calibration";
    // Opening alone read no sensor memory; the geometry stays empty until calibration.
    EXPECT_EQ(fake.sim.Log(0).memoryReads, 0);
    EXPECT_EQ(Capture(), 1);
    // 3 = 2 calibration frames + 1 capture frame, all from the first Capture call.
    EXPECT_EQ(fake.sim.Log(0).bulkReads, 3) << "two calibration frames, then the capture's";
}

TEST_F(Channels, CaptureResults) {
    struct Case {
        const char* what;
        std::string settings;
        bool initialised;
        int channel;
        bool nullBuffer;
        int result;
        int captureReads;  // bulk reads after calibration
    };
    // With the default single sensor, channel 1 equals ChannelCount. Like -1, it is out of range
    // and gives -9 without a read. A transfer that never yields a valid frame costs one bulk read
    // per try: five.
    const Case cases[] = {
        {"image taken", "", true, 0, false, 1, 1},
        {"both buffers null", "", true, 0, true, -1, 0},
        {"library not initialised", "", false, 0, false, -5, 0},
        {"channel -1", "", true, -1, false, -9, 0},
        {"channel ChannelCount", "", true, 1, false, -9, 0},
        {"read without a valid frame, five tries", "sensor0.transfer=full", true, 0, false, -9, 5},
    };
    for (const Case& c : cases) {
        // Each case gets its own simulator made current, so its logs start at zero. The fixture's
        // simulator is made current again at the end of each pass.
        usb_sim::Simulator fresh;
        usb_sim::SetCurrent(&fresh);
        if (c.initialised) {
            // Init runs before the case's settings are applied. Calibration therefore sees a
            // working sensor, and only the capture meets the configured transfer.
            Init();
            fresh.Configure(usb_sim::ParseConfig(usb_sim::ParseSettings(c.settings)));
        }
        // 2 after Init's calibration, 0 when the library was not initialised. The check counts
        // only the capture's own reads.
        const int before = fresh.Log(0).bulkReads;
        raw.assign(kImageBytes, 0xA5);
        EXPECT_EQ(CaptureWithRetry(c.channel, c.nullBuffer ? nullptr : raw.data(), nullptr), c.result)
            << c.what;
        EXPECT_EQ(fresh.Log(0).bulkReads - before, c.captureReads) << c.what;
        if (c.result != 1) {
            EXPECT_TRUE(raw == Bytes(kImageBytes, 0xA5)) << c.what << ": nothing written";
        }
        // Closed while `fresh` still exists, since it is destroyed at the end of this pass. Cases
        // that never initialised leave ChannelCount at -1 and skip this.
        if (ChannelCount.load() != -1) Builtin_LIVESCAN_Close();
        usb_sim::SetCurrent(&fake.sim);
    }
}

// Expects the channel's raw and bitmap output to equal ProcessCapturedFrame's output on the
// simulator's frame. That output is made on a new record seeded from channel 0's calibration.
TEST_F(Channels, CapturedImageIsThePipelinesRawForm) {
    Init();
    ASSERT_EQ(Capture(), 1);
    Bytes bmp(kBmpFileBytes);
    ASSERT_EQ(CaptureWithRetry(0, nullptr, bmp.data()), 1);

    // The same frames through the pipeline on a fresh record of the same channel.
    ChannelRecord expected{};
    // The fields are set to 128, then the setters run at 128, so the tone table is built as the
    // channel's own is.
    expected.brightness = expected.contrast = 128;
    expected.rotate = 1;
    expected.geometry = Record(0)->geometry;
    // These are pointer assignments, so `expected` uses channel 0's references without owning
    // them. Only its own remap tables are freed at the end.
    expected.brightReference = Record(0)->brightReference;
    expected.darkReference = Record(0)->darkReference;
    SetChannelBrightness(&expected, 128);
    SetChannelContrast(&expected, 128);
    Bytes frame = usb_sim::SensorFrame(fake.sim.Sensors()[0]), work(kFrameBytes), expectedRaw(kImageBytes);
    // A null bitmap pointer gives the work image only; WriteRawImage then turns it into the raw
    // form compared with the capture.
    ProcessCapturedFrame(&expected, frame.data(), work.data(), nullptr);
    WriteRawImage(work.data(), expectedRaw.data());
    EXPECT_TRUE(raw == expectedRaw);
    // A new copy of the simulator frame, so the bitmap run starts from the same bytes as the raw
    // run.
    frame = usb_sim::SensorFrame(fake.sim.Sensors()[0]);
    Bytes expectedBmp(kBmpFileBytes);
    ProcessCapturedFrame(&expected, frame.data(), work.data(), expectedBmp.data());
    EXPECT_TRUE(bmp == expectedBmp);
    FreeRemapTables(&expected.remap);
}

TEST_F(Channels, HeldChannelEventFailsEveryTryWithoutWriting) {
    Init();
    CaptureTiming().channelEventWaitMs = 30;
    // The channel event is left unsignalled, as if another caller held it. Each try waits the full
    // 30 ms and gives up, so five tries take at least 150 ms and read no frame.
    ResetCaptureEvent(Record(0)->event);  // held by someone else for good
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Capture(), -9);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(5 * 30)) << "five tries, each waiting the whole time";
    EXPECT_TRUE(raw == Bytes(kImageBytes, 0xA5));
    EXPECT_EQ(fake.sim.Log(0).bulkReads, 2) << "no frame read";
    // Signalled again so TearDown's close finds the event free.
    SetCaptureEvent(Record(0)->event);
}

TEST_F(Channels, PipelineAllocationFailureFailsEveryTryAsABufferFailureDoes) {
    Init();
    ASSERT_EQ(Capture(), 1);
    const Bytes image = raw;
    const SensorGeometry& g = Record(0)->geometry;
    const size_t outputPixels = static_cast<size_t>(g.outputWidth) * g.outputHeight;
    struct Case {
        const char* what;
        bool tablesKept;  // the remap tables of the last capture are still there
        std::function<bool(size_t)> refuse;
    };
    // Each refusal matches one block by size. For example, with a 300 x 400 output, the offset
    // table is 120001 * 4 = 480004 bytes and the weight table 120001 bytes.
    const Case cases[] = {
        {"remap offset table", false, [=](size_t b) { return b == (outputPixels + 1) * sizeof(int32_t); }},
        {"remap weight table", false, [=](size_t b) { return b == outputPixels + 1; }},
        // With the tables kept, the enhancement's scratch is the only block
        // a capture takes besides its frame, work image and transfer buffer.
        {"enhancement scratch", true,
         [](size_t b) { return b != static_cast<size_t>(kFrameBytes) && b != kFramedTransferBytes; }},
    };
    for (const Case& c : cases) {
        // For the table cases, the tables from the last capture are dropped first. Every try must
        // then allocate them again and meet the refusal. The scratch case keeps them, so only its
        // block is refused.
        if (!c.tablesKept) FreeRemapTables(&Record(0)->remap);
        const int readsBefore = fake.sim.Log(0).bulkReads;
        raw.assign(kImageBytes, 0xA5);
        Bytes bmp(kBmpFileBytes, 0xA5);
        int rawResult, bmpResult, refusals;
        {
            // The refusal lasts only for this scope and is gone before the recovery capture below.
            RefusedAllocations refused(c.refuse);
            rawResult = Capture();
            bmpResult = CaptureWithRetry(0, nullptr, bmp.data());
            refusals = refused.refusals();
        }
        EXPECT_EQ(rawResult, -2) << c.what;
        EXPECT_EQ(bmpResult, -2) << c.what;
        // 10 = 5 tries x 2 output forms, each try refused once and each reading one frame.
        EXPECT_EQ(refusals, 10) << c.what << ": refused once in each of five tries per form";
        EXPECT_EQ(fake.sim.Log(0).bulkReads - readsBefore, 10) << c.what << ": five tries per form";
        EXPECT_TRUE(raw == Bytes(kImageBytes, 0xA5)) << c.what << ": nothing written";
        EXPECT_TRUE(bmp == Bytes(kBmpFileBytes, 0xA5)) << c.what << ": nothing written";

        // With memory again the next capture gives the usual image.
        EXPECT_EQ(Capture(), 1) << c.what;
        EXPECT_TRUE(raw == image) << c.what;
    }
}

TEST_F(Channels, UnplugAndReplugReconnectsWithBrightnessAndContrastKept) {
    Configure("sensor0.devnum=5\n");
    Init();
    // 300 is out of range; the check after the reconnect shows the channel keeps 255.
    ASSERT_EQ(Builtin_LIVESCAN_SetBright(0, 300), 1);
    ASSERT_EQ(Builtin_LIVESCAN_SetContrast(0, 90), 1);
    uint8_t tone[256];
    std::memcpy(tone, Record(0)->toneTable, 256);
    ASSERT_EQ(Capture(), 1);
    ASSERT_NE(Record(0)->remap.offsets, nullptr);

    // Unplugged and plugged in again, on another device number.
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) { s[0].present = false; });
    // Absent and then back on device number 6, so the handle opened on device number 5 is lost and
    // the next capture has to reconnect.
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) {
        s[0].present = true;
        s[0].devnum = 6;
    });
    // Zeroed so the check below counts only the pauses of this capture.
    fake.sleptMs = 0;
    raw.assign(kImageBytes, 0xA5);
    EXPECT_EQ(Capture(), 1);
    EXPECT_FALSE(raw == Bytes(kImageBytes, 0xA5));
    EXPECT_LT(fake.sleptMs.load(), 1000u) << "no 1000 ms pause after a good reconnect";
    EXPECT_EQ(Record(0)->brightness, 255);
    EXPECT_EQ(Record(0)->contrast, 90);
    EXPECT_EQ(std::memcmp(Record(0)->toneTable, tone, 256), 0);
    EXPECT_EQ(Record(0)->deviceKey, 10006) << "the device at the channel's position";
    EXPECT_EQ(fake.sim.Log(0).opens, 2);
    EXPECT_EQ(fake.sim.Log(0).closes, 1) << "the lost handle was closed";
}

TEST_F(Channels, SensorThatStaysAwayFailsAfterOnePause) {
    Init();
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) { s[0].present = false; });
    fake.sleptMs = 0;
    EXPECT_EQ(Capture(), -9);
    // Exactly one 1000 ms pause for the whole capture before -9, not one per try.
    EXPECT_EQ(fake.sleptMs.load(), 1000u);
    EXPECT_EQ(Record(0)->device, nullptr);
    EXPECT_EQ(ChannelCount.load(), 1) << "a reconnect leaves the channel count";
    // Back again: the next capture opens it again.
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) { s[0].present = true; });
    EXPECT_EQ(Capture(), 1);
}

TEST_F(Channels, ReconnectFindingFewerDevicesIsMinus9) {
    Configure("sensors=2\n");
    Init();
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) { s[1].present = false; });
    EXPECT_EQ(ReconnectChannel(1), -9);
    // A failed reconnect leaves ChannelCount at 2; DeviceCount shows the single sensor found.
    EXPECT_EQ(ChannelCount.load(), 2);
    EXPECT_EQ(DeviceCount.load(), 1);
}

TEST_F(Channels, OneReconnectThenTheFailureOfTheExtraCapture) {
    // The device answers every frame read with a failure: five captures stop
    // at the first, one reconnect, one more capture, -9.
    Init();
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) { s[0].transfer = "error:-5"; });
    const int reads = fake.sim.Log(0).bulkReads;
    EXPECT_EQ(Capture(), -9);
    // One capture, two reconnect reads, one capture after the reconnect.
    EXPECT_EQ(fake.sim.Log(0).bulkReads - reads, 4);
    // Two opens: the one at Init and the single reconnect.
    EXPECT_EQ(fake.sim.Log(0).opens, 2);
}

TEST_F(Channels, PositiveCalibrationReadIsAFailure) {
    Configure("sensor0.transfer=full\n");
    ChannelCount = -1;
    ASSERT_EQ(InitWithoutCalibration(), 1);
    EXPECT_EQ(GetOrCreateChannel(0, true), -9);
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) { s[0].transfer = "short:1"; });
    // Geometry is cleared so the channel counts as uncalibrated, and the second call calibrates
    // again against the one-byte transfer.
    Record(0)->geometry = SensorGeometry{};
    EXPECT_EQ(GetOrCreateChannel(0, true), -9) << "a one-byte transfer must not read as success";
}

TEST_F(Channels, GeometryUnreadableAtCalibrationIsALostDevice) {
    Configure("sensor0.check_delta=1\n");
    ChannelCount = -1;
    ASSERT_EQ(InitWithoutCalibration(), 1);
    // A geometry the channel cannot read at calibration gives kDeviceLost and drops the channel's
    // device.
    EXPECT_EQ(GetOrCreateChannel(0, true), kDeviceLost);
    EXPECT_EQ(Record(0)->device, nullptr);
}

TEST_F(Channels, BrightnessBeforeCalibrationIsAppliedByIt) {
    ChannelCount = -1;
    ASSERT_EQ(InitWithoutCalibration(), 1);
    ASSERT_EQ(Builtin_LIVESCAN_SetBright(0, 300), 1);
    EXPECT_EQ(GetOrCreateChannel(0, true), 1);
    ChannelRecord probe{};
    // 300 was stored as 255, so the table calibration builds must match one built at 255 and
    // contrast 128.
    BuildToneTable(255, 128, &probe);
    EXPECT_EQ(std::memcmp(Record(0)->toneTable, probe.toneTable, 256), 0);
}

// Whether a tone table built at brightness and contrast 128 is the identity,
// or with `inverted` its mirror.
bool ToneTableIsIdentity(const ChannelRecord* record, bool inverted) {
    for (int i = 0; i < 256; ++i) {
        if (record->toneTable[i] != (inverted ? 255 - i : i)) return false;
    }
    return true;
}

TEST_F(Channels, EachChannelsToneTableFollowsItsOwnSensorsInversion) {
    struct Case {
        bool invert0, invert1;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        // std::to_string of a bool writes 1 or 0, which the simulator's settings take as the
        // invert flag.
        Configure("sensors=2\nsensor0.invert=" + std::to_string(c.invert0) +
                  "\nsensor1.invert=" + std::to_string(c.invert1) + "\n");
        const bool invert[2] = {c.invert0, c.invert1};
        const std::string what = "sensors inverting " + std::to_string(c.invert0) + std::to_string(c.invert1);
        Init();
        for (int ch = 0; ch < 2; ++ch) ASSERT_EQ(Capture(ch), 1) << what;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE(ToneTableIsIdentity(Record(ch), invert[ch]))
                << what << ", channel " << ch << " captured";
        // Setting a channel's brightness again rebuilds its table alone, with
        // its own sensor's polarity, whichever sensor was loaded last.
        for (int set = 0; set < 2; ++set) {
            ASSERT_EQ(LIVESCAN_SetBright(set, 128), 1);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_TRUE(ToneTableIsIdentity(Record(ch), invert[ch]))
                    << what << ", channel " << ch << " after brightness of channel " << set;
        }
        // Closed at the end of each pass so the next Configure and Init start from a closed
        // library.
        Builtin_LIVESCAN_Close();
    }
}

TEST_F(Channels, ReconnectToASensorOfTheOtherPolarityTakesItsInversion) {
    Configure("sensor0.invert=1\n");
    Init();
    ASSERT_EQ(Capture(), 1);
    // The inverting sensor gives the mirrored table at 128/128.
    ASSERT_TRUE(ToneTableIsIdentity(Record(0), true));
    // Replaced by a sensor that does not invert: the lost device reconnects.
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) { s[0].present = false; });
    Reconfigure([](std::vector<usb_sim::SensorConfig>& s) {
        s[0].present = true;
        s[0].invert = false;
    });
    ASSERT_EQ(Capture(), 1);
    EXPECT_EQ(fake.sim.Log(0).opens, 2) << "reconnected";
    // After the reconnect, the table follows the new sensor's polarity, not the one built before
    // the loss.
    EXPECT_TRUE(ToneTableIsIdentity(Record(0), false));
}

// Makes the first frame read wait until released; later reads run through.
struct FirstReadGate {
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> used{false};
    void Install(usb_sim::Simulator& sim) {
        // The hook keeps a pointer to the gate, a test local; TearDown clears onBulkRead.
        sim.onBulkRead = [this] {
            // exchange sets the flag and returns its old value in one step. Only the first read
            // blocks, even when two threads read at once.
            if (used.exchange(true)) return;
            entered = true;
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    void WaitEntered() {
        while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(Channels, CloseLeavesTheRecordToACaptureThatHoldsIt) {
    Init();
    // A capture between its open and its frame read holds the record; the
    // library is closed meanwhile.
    ChannelRef capture;
    ASSERT_EQ(GetOrCreateChannel(0, true, &capture), 1);
    CaptureTiming().closeEventWaitMs = 20;
    // Close succeeds and empties the table slot. The sensor handle lives on because `capture`
    // still holds the record.
    EXPECT_EQ(Builtin_LIVESCAN_Close(), 1);
    EXPECT_EQ(ChannelTable[0], nullptr);
    EXPECT_EQ(fake.sim.Log(0).closes, 0) << "the sensor stays open for the capture";
    {
        CaptureLockGuard hold(&capture->lock);
        ASSERT_NE(capture->device, nullptr);
        Bytes frame(kFrameBytes);
        // The held record can still read a frame on its open device after the close; 0 is the
        // read's success code here.
        EXPECT_EQ(ReadSensorFrame(capture->device, frame.data()), 0);
    }
    // Dropping the last reference is what closes the sensor.
    capture.Reset(nullptr);
    EXPECT_EQ(fake.sim.Log(0).closes, 1) << "closed when the capture let go";
}

TEST_F(Channels, CloseWaitsForACaptureInTheChannelLock) {
    Init();
    FirstReadGate gate;
    gate.Install(fake.sim);
    int captured = 0;
    std::thread capture([&] { captured = Capture(); });
    gate.WaitEntered();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        Builtin_LIVESCAN_Close();
        closed = true;
    });
    // 30 ms gives the closer time to finish. A close that did not wait for the channel lock would
    // already have closed the sensor.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(closed.load()) << "the close waits for the channel lock";
    EXPECT_EQ(fake.sim.Log(0).closes, 0);
    gate.released = true;
    capture.join();
    closer.join();
    EXPECT_EQ(captured, 1);
    EXPECT_EQ(fake.sim.Log(0).closes, 1);
}

TEST_F(Channels, FirstCaptureToEndLeavesIdleResetForTheOther) {
    Configure("sensors=2\n");
    Init();
    FirstReadGate gate;
    gate.Install(fake.sim);
    int slowResult = 0;
    std::thread slow([&] {
        Bytes other(kImageBytes);
        slowResult = CaptureWithRetry(1, other.data(), nullptr);
    });
    gate.WaitEntered();
    // The idle event is unsignalled while channel 1's capture sits in its frame read.
    EXPECT_FALSE(WaitCaptureEvent(CaptureIdleEvent, 0));
    // Channel 0's capture ends first and must leave the idle event unsignalled. Only the last
    // capture to end signals it.
    EXPECT_EQ(Capture(0), 1);
    EXPECT_FALSE(WaitCaptureEvent(CaptureIdleEvent, 0)) << "channel 1 still captures";
    gate.released = true;
    slow.join();
    EXPECT_EQ(slowResult, 1);
    EXPECT_TRUE(WaitCaptureEvent(CaptureIdleEvent, 0));
}

TEST_F(Channels, ReconnectWaitsForACaptureOnTheSameChannel) {
    Init();
    FirstReadGate gate;
    gate.Install(fake.sim);
    int result = 0;
    std::thread capture([&] { result = Capture(); });
    gate.WaitEntered();
    std::atomic<int> reconnect{0};
    std::thread other([&] { reconnect = ReconnectChannel(0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The reconnect must not close the handle the running capture reads from. It closes it once
    // that capture ends.
    EXPECT_EQ(fake.sim.Log(0).closes, 0) << "the handle in use is not closed";
    gate.released = true;
    capture.join();
    other.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(reconnect.load(), 1);
    EXPECT_EQ(fake.sim.Log(0).closes, 1);
}

TEST_F(Channels, BrightnessAndContrastReadersBesideWritersAndCaptures) {
    // Both channels capture while one thread sets both values of both
    // channels and two others read them, all running for as long as the
    // captures do: every call succeeds, every read gives a value that was set,
    // and the values set last stay.
    Configure("sensors=2\n");
    Init();
    // Each loop runs at least this many rounds, and longer while captures still run.
    constexpr int kMinRounds = 20000;  // enough meetings of a read and a write
    constexpr int kValues[2] = {60, 200};
    // 128 counts as known because a read may come before the first set.
    auto known = [&](int v) { return v == 128 || v == kValues[0] || v == kValues[1]; };
    std::atomic<int> capturing{2}, captureFailures{0}, badReads{0}, badResults{0};
    // A plain int written by the setter thread. It is read only after the joins, which order that
    // write before the reads below.
    int lastSet = 128;
    std::vector<std::thread> threads;
    for (int ch = 0; ch < 2; ++ch) {
        threads.emplace_back([&, ch] {
            Bytes image(kImageBytes);
            for (int i = 0; i < 3; ++i) {
                if (LIVESCAN_GetFPRawData(ch, image.data()) != 1) ++captureFailures;
            }
            --capturing;
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kMinRounds || capturing.load() > 0; ++i) {
            // Alternates 60 and 200, so the final value depends on the last round's parity. The
            // check below compares against `lastSet` rather than a fixed value.
            lastSet = kValues[i % 2];
            for (int ch = 0; ch < 2; ++ch) {
                if (LIVESCAN_SetBright(ch, lastSet) != 1 || LIVESCAN_SetContrast(ch, lastSet) != 1)
                    ++badResults;
            }
        }
    });
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            for (int i = 0; i < kMinRounds || capturing.load() > 0; ++i) {
                int bright = -1, contrast = -1;
                if (LIVESCAN_GetBright(i % 2, &bright) != 1 || LIVESCAN_GetContrast(i % 2, &contrast) != 1)
                    ++badResults;
                // -1 stays in place when a getter fails, and it fails `known` too, so a failed
                // read is also counted as a bad value.
                if (!known(bright) || !known(contrast)) ++badReads;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(captureFailures.load(), 0);
    EXPECT_EQ(badResults.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
    for (int ch = 0; ch < 2; ++ch) {
        int bright = -1, contrast = -1;
        EXPECT_EQ(LIVESCAN_GetBright(ch, &bright), 1);
        EXPECT_EQ(LIVESCAN_GetContrast(ch, &contrast), 1);
        EXPECT_EQ(bright, lastSet) << ch;
        EXPECT_EQ(contrast, lastSet) << ch;
    }
}

TEST_F(Channels, CalibrationThatLosesTheSensorLeavesItToARunningSerialRead) {
    Configure("sensor0.check_delta=1\n");
    ChannelCount = -1;
    ASSERT_EQ(InitWithoutCalibration(), 1);
    // Calibration runs while the serial read is paused on the same sensor. The unreadable geometry
    // loses the device, but closing it must wait for the read.
    WhileSerialReadPaused([&] {
        EXPECT_EQ(GetOrCreateChannel(0, true), kDeviceLost);
        EXPECT_EQ(Record(0)->device, nullptr);
        EXPECT_EQ(fake.sim.Log(0).closes, 0) << "the serial read still uses the sensor";
    });
    // One close in all, made when the serial read let go of the sensor.
    EXPECT_EQ(fake.sim.Log(0).closes, 1) << "closed once, when the serial read ended";
}

TEST_F(Channels, ReconnectLeavesTheOldSensorToARunningSerialRead) {
    Init();
    WhileSerialReadPaused([&] {
        // The reconnect opens a new handle while the paused read keeps the old one open.
        EXPECT_EQ(ReconnectChannel(0), 1);
        EXPECT_EQ(fake.sim.Log(0).opens, 2);
        EXPECT_EQ(fake.sim.Log(0).closes, 0) << "the serial read still uses the old handle";
    });
    EXPECT_EQ(fake.sim.Log(0).closes, 1) << "the old handle closed once, when the serial read ended";
    // The channel now captures on the new handle, after the old one was closed.
    EXPECT_EQ(Capture(), 1) << "the channel captures on its new handle";
}

}  // namespace
