#include "channel.h"

#include <cstring>
#include <mutex>

#include "camera.h"
#include "capture_alloc.h"
#include "capture_platform.h"
#include "pipeline.h"
#include "usb_sensor.h"

namespace {

constexpr int kTries = 5;
constexpr int kCalibrationPasses = 35;
constexpr uint8_t kDarkReferenceLevel = 20;
// Until calibration fills it, the bright reference is white, so flat-field
// correction of a channel whose calibration frame never came is a plain
// linear stretch instead of a black image.
constexpr uint8_t kUncalibratedBrightLevel = 255;

// Guards the entries of ChannelTable and the use counts of the records.
std::mutex g_tableLock;

// The capture-idle event is reset while any thread runs capture tries and set
// when the last of them ends; the count says how many run.
std::mutex g_idleLock;
int g_capturesRunning = 0;
// The events outlive a close: a thread still waiting on one at LIVESCAN_Close
// never waits on a freed object; the next initialisation takes them again.
CaptureEvent* g_keptCaptureIdle = nullptr;
CaptureEvent* g_keptReconnectIdle = nullptr;

struct Buffer {
    uint8_t* data;
    explicit Buffer(size_t bytes) : data(static_cast<uint8_t*>(CaptureAlloc(bytes))) {}
    ~Buffer() { CaptureFree(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

CaptureEvent* LoadEvent(CaptureEvent* const& event) {
    std::lock_guard<std::mutex> hold(g_idleLock);
    return event;
}

void WaitIdle(CaptureEvent* const& event) {
    CaptureEvent* e = LoadEvent(event);
    if (e) WaitCaptureEvent(e, CaptureTiming().idleEventWaitMs);
}

void BeginCaptureTries() {
    std::lock_guard<std::mutex> hold(g_idleLock);
    if (g_capturesRunning++ == 0 && CaptureIdleEvent) ResetCaptureEvent(CaptureIdleEvent);
}

void EndCaptureTries() {
    std::lock_guard<std::mutex> hold(g_idleLock);
    if (--g_capturesRunning == 0 && CaptureIdleEvent) SetCaptureEvent(CaptureIdleEvent);
}

void FreeRecord(ChannelRecord* record) {
    CloseCaptureEvent(record->event);
    DeleteCaptureLock(&record->lock);
    CaptureFree(record->brightReference);
    CaptureFree(record->darkReference);
    ReleaseChannelSensor(record);
    FreeRemapTables(&record->remap);
    CaptureFree(record);
}

void ReleaseRecord(ChannelRecord* record) {
    if (!record) return;
    bool last;
    {
        std::lock_guard<std::mutex> hold(g_tableLock);
        last = --record->users == 0;
    }
    if (last) FreeRecord(record);
}

ChannelRecord* NewRecord() {
    auto* record = static_cast<ChannelRecord*>(CaptureAlloc(sizeof(ChannelRecord)));
    if (!record) return nullptr;
    std::memset(record, 0, sizeof *record);
    record->brightness = 128;
    record->contrast = 128;
    if (!InitCaptureLock(&record->lock)) {
        CaptureFree(record);
        return nullptr;
    }
    return record;
}

// Event and reference frames where the record has none; false when one is
// still missing.
bool CompleteRecord(ChannelRecord* record) {
    if (!record->event) record->event = CreateCaptureEvent(true);
    if (!record->brightReference) {
        record->brightReference = static_cast<uint8_t*>(CaptureAlloc(kFrameBytes));
        if (record->brightReference)
            std::memset(record->brightReference, kUncalibratedBrightLevel, kFrameBytes);
    }
    if (!record->darkReference) {
        record->darkReference = static_cast<uint8_t*>(CaptureAlloc(kFrameBytes));
        if (record->darkReference) std::memset(record->darkReference, kDarkReferenceLevel, kFrameBytes);
    }
    return record->event && record->brightReference && record->darkReference;
}

// A use of the listed record of `channel`, or none.
ChannelRecord* AcquireListed(int channel) {
    std::lock_guard<std::mutex> hold(g_tableLock);
    ChannelRecord* record = ChannelTable[channel];
    if (record) ++record->users;
    return record;
}

void TakeSensorInfo(ChannelRecord* record) {
    uint16_t productId = record->productId, bcdDevice = record->bcdDevice;
    if (GetSensorInfo(record->device, &record->deviceKind, &productId, &bcdDevice) == 0) {
        record->productId = productId;
        record->bcdDevice = bcdDevice;
    }
    record->rotate = RotateFlagFor(record->productId, record->rotate);
}

// Holds the channel event (a lock with a time-out) for one scope once taken.
class ChannelEventHold {
  public:
    explicit ChannelEventHold(CaptureEvent* event) : event_(event) {}
    ~ChannelEventHold() {
        if (held_) SetCaptureEvent(event_);
    }
    // Takes the event if it comes within the time; false leaves it alone.
    bool TryTake(uint32_t timeoutMs) {
        if (!WaitCaptureEvent(event_, timeoutMs)) return false;
        ResetCaptureEvent(event_);
        held_ = true;
        return true;
    }
    // Takes it after at most the time, whether it came or not.
    void TakeAfterWait(uint32_t timeoutMs) {
        WaitCaptureEvent(event_, timeoutMs);
        ResetCaptureEvent(event_);
        held_ = true;
    }

  private:
    CaptureEvent* event_;
    bool held_ = false;
};

}  // namespace

void ChannelRef::Reset(ChannelRecord* record) {
    ChannelRecord* old = record_;
    record_ = record;
    ReleaseRecord(old);
}

int32_t RotateFlagFor(uint16_t productId, int32_t current) {
    switch (productId) {
        case 0x0824:
        case 0x0828:
        case 0x0911:
        case 0x0913:
            return 1;
        case 0x0827:
        case 0x0912:
        case 0x0914:
        case 0x0A00:
            return 0;
        default:
            return current;
    }
}

void CreateIdleEvents() {
    std::lock_guard<std::mutex> hold(g_idleLock);
    if (!CaptureIdleEvent) {
        if (!g_keptCaptureIdle) g_keptCaptureIdle = CreateCaptureEvent(true);
        CaptureIdleEvent = g_keptCaptureIdle;
        if (CaptureIdleEvent && g_capturesRunning == 0) SetCaptureEvent(CaptureIdleEvent);
    }
    if (!ReconnectIdleEvent) {
        if (!g_keptReconnectIdle) g_keptReconnectIdle = CreateCaptureEvent(true);
        ReconnectIdleEvent = g_keptReconnectIdle;
    }
}

void CloseIdleEvents() {
    std::lock_guard<std::mutex> hold(g_idleLock);
    CaptureIdleEvent = nullptr;
    ReconnectIdleEvent = nullptr;
}

int GetOrCreateChannel(int channel, bool calibrate, ChannelRef* ref) {
    const int32_t count = ChannelCount.load();
    if (count == -1) return -5;
    if (channel < 0 || channel >= count || channel >= kMaxChannels) return -9;
    ChannelRef local;
    ChannelRef& use = ref ? *ref : local;
    ChannelRecord* record;
    bool complete;
    {
        std::lock_guard<std::mutex> hold(g_tableLock);
        record = ChannelTable[channel];
        if (!record) {
            record = NewRecord();
            if (!record) return -2;
            record->users = 1;  // the table's
            ChannelTable[channel] = record;
        }
        ++record->users;
        complete = CompleteRecord(record);
    }
    use.Reset(record);
    if (!complete) return -2;
    return OpenAndCalibrateChannel(channel, record, calibrate);
}

int OpenAndCalibrateChannel(int channel, ChannelRecord* record, bool calibrate) {
    CaptureLockGuard hold(&record->lock);
    if (!record->device) {
        const int r = OpenSensor(channel, &record->deviceKey, record);
        if (r != 0) return r == kNoDevice && channel < ChannelCount.load() ? kDeviceLost : -9;
        TakeSensorInfo(record);
    }
    if (!calibrate) return 1;
    const SensorGeometry& g = record->geometry;
    if (g.cropHeight != 0 && g.cropWidth != 0 && g.outputWidth != 0) return 1;

    if (!LoadSensorGeometry(record->device, &record->geometry, &record->toneInvert)) {
        // As a reconnect does: a serial number read of the channel ends first.
        ChannelEventHold event(record->event);
        event.TakeAfterWait(CaptureTiming().channelEventWaitMs);
        ReleaseChannelSensor(record);
        return kDeviceLost;
    }
    InitSensorRegisters(record);
    if (DeviceKind.load() != UsbSensor) StartCameraGraph(record->device);
    SetChannelBrightness(record, record->brightness);
    SetChannelContrast(record, record->contrast);

    Buffer frame(kFrameBytes);
    if (!frame.data) return -2;
    ReadSensorFrame(record->device, frame.data);
    const int r = ReadSensorFrame(record->device, frame.data);
    if (r == kFrameNoMemory) return -2;
    // A positive result is a read without a frame: a failure, never success.
    if (r > 0) return -9;
    if (r != 0) return r;

    Smooth2x2(frame.data, nullptr);
    for (int i = 0; i < kCalibrationPasses; ++i) Mean3x3(kFrameWidth, frame.data, kFrameHeight);
    std::memcpy(record->brightReference, frame.data, kFrameBytes);
    std::memset(record->darkReference, kDarkReferenceLevel, kFrameBytes);
    return 1;
}

int CaptureChannelImage(int channel, uint8_t* raw, uint8_t* bmp) {
    if (!raw && !bmp) return -1;
    ChannelRef record;
    const int opened = GetOrCreateChannel(channel, true, &record);
    if (opened != 1) return opened;

    CaptureLockGuard hold(&record->lock);
    if (!record->device) return -9;
    ChannelEventHold event(record->event);
    if (!event.TryTake(CaptureTiming().channelEventWaitMs)) return -9;

    Buffer frame(kFrameBytes), work(kFrameBytes);
    if (!frame.data || !work.data) return -2;
    const int r = ReadSensorFrame(record->device, frame.data);
    if (r == kFrameNoMemory) return -2;
    if (r < 0) return kDeviceLost;
    if (r > 0) return -9;
    // As a missing capture buffer: this try fails, the caller's buffer keeps its bytes.
    if (ProcessCapturedFrame(record.get(), frame.data, work.data, bmp) == kPipelineNoMemory) return -2;
    if (raw) WriteRawImage(work.data, raw);
    return 1;
}

int CaptureWithRetry(int channel, uint8_t* raw, uint8_t* bmp) {
    WaitIdle(ReconnectIdleEvent);
    BeginCaptureTries();
    int r = 0;
    for (int i = 0; i < kTries; ++i) {
        r = CaptureChannelImage(channel, raw, bmp);
        if (r == 1 || r == kDeviceLost) break;
    }
    EndCaptureTries();
    if (r != kDeviceLost) return r;

    WaitIdle(ReconnectIdleEvent);
    if (CaptureEvent* e = LoadEvent(ReconnectIdleEvent)) ResetCaptureEvent(e);
    WaitIdle(CaptureIdleEvent);
    r = ReconnectChannel(channel);
    if (r == 1) r = CaptureChannelImage(channel, raw, bmp);
    if (CaptureEvent* e = LoadEvent(ReconnectIdleEvent)) SetCaptureEvent(e);
    if (r == 1) return 1;
    if (r == kDeviceLost) r = -9;
    CaptureSleep(CaptureTiming().reconnectFailPauseMs);
    return r;
}

int ReconnectChannel(int channel) {
    if (channel < 0 || channel >= kMaxChannels) return -9;
    ChannelRef record;
    record.Reset(AcquireListed(channel));
    if (!record) return -9;

    // The lock keeps captures of the channel off the handle; the event lets a
    // serial number read end first, and one past its wait keeps the old handle
    // open through its counted use.
    CaptureLockGuard hold(&record->lock);
    ChannelEventHold event(record->event);
    event.TakeAfterWait(CaptureTiming().channelEventWaitMs);

    ReleaseChannelSensor(record.get());
    int found = EnumerateUsbSensors();
    if (found > 0) {
        DeviceKind = UsbSensor;
    } else {
        found = EnumerateCameras();
        if (found > 0) DeviceKind = CameraSensor;
    }
    DeviceCount = static_cast<uint8_t>(found);
    if (channel >= found) return -9;
    if (OpenSensor(channel, &record->deviceKey, record.get()) != 0) return -9;
    TakeSensorInfo(record.get());
    InitSensorRegisters(record.get());
    if (DeviceKind.load() != UsbSensor) StartCameraGraph(record->device);
    if (!LoadSensorGeometry(record->device, &record->geometry, &record->toneInvert)) {
        ReleaseChannelSensor(record.get());
        return kDeviceLost;
    }
    // After the load: the tables follow the polarity of the sensor found now.
    SetChannelBrightness(record.get(), record->brightness);
    SetChannelContrast(record.get(), record->contrast);
    {
        Buffer frame(kFrameBytes);
        if (frame.data) {
            ReadSensorFrame(record->device, frame.data);
            ReadSensorFrame(record->device, frame.data);
        }
    }
    FreeRemapTables(&record->remap);
    return 1;
}

void CloseChannel(int channel) {
    if (channel < 0 || channel >= kMaxChannels) return;
    ChannelRecord* record;
    {
        std::lock_guard<std::mutex> hold(g_tableLock);
        record = ChannelTable[channel];
        ChannelTable[channel] = nullptr;
    }
    if (!record) return;
    {
        CaptureLockGuard hold(&record->lock);
        if (record->event) WaitCaptureEvent(record->event, CaptureTiming().closeEventWaitMs);
    }
    // The table's use; a capture still running frees the record when it ends.
    ReleaseRecord(record);
}
