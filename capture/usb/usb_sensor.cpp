#include "usb_sensor.h"

#include <cstring>
#include <mutex>

#include "camera.h"
#include "capture_alloc.h"
#include "capture_platform.h"
#include "usb_transfer.h"

namespace {

constexpr char kLibusbFile[] = "libusb0.dll";

// Vendor requests of the sensors.
constexpr int kRequestOut = 0x40;  // vendor request, host to device
constexpr int kRequestIn = 0xC0;   // vendor request, device to host
constexpr int kRequestStart = 0xE0;
constexpr int kRequestRegister = 0xE3;
constexpr int kRequestFrameStart = 0xE5;
constexpr int kRequestMemory = 0xE7;
constexpr int kRequestStatus = 0xF2;
constexpr uint8_t kStatusSecondRequest = 0x10;
// An open whose handle record cannot be allocated; the channel reports -9.
constexpr int kOpenNoMemory = -2;

// Discovery rewrites UsbDeviceList and lets libusb free the records of
// vanished devices; an open reads the list. One at a time.
std::mutex g_deviceListLock;

// Guards a record's handle pointer against its readers outside the channel
// lock, and the handles' counts of those uses.
std::mutex g_handleUseLock;

bool IsCamera() { return DeviceKind.load() != UsbSensor && DeviceKind.load() != 0; }

int32_t KeyOf(const usb_device* device) {
    return MakeDeviceKey(device->bus ? device->bus->location : 0, device->devnum);
}

// The bulk IN endpoint of the first alternate setting of the first interface
// of the first configuration; the last one listed wins. 0 when there is none.
uint8_t FindBulkInEndpoint(const usb_device* device) {
    const usb_config_descriptor* config = device->config;
    if (!config || config->bNumInterfaces == 0 || !config->interface) return 0;
    const usb_interface& first = config->interface[0];
    if (first.num_altsetting <= 0 || !first.altsetting) return 0;
    const usb_interface_descriptor& setting = first.altsetting[0];
    if (!setting.endpoint) return 0;
    uint8_t found = 0;
    for (int i = 0; i < setting.bNumEndpoints; ++i) {
        const usb_endpoint_descriptor& ep = setting.endpoint[i];
        if (ep.bmAttributes == LIBUSB0_ENDPOINT_TYPE_BULK && (ep.bEndpointAddress & LIBUSB0_ENDPOINT_IN))
            found = ep.bEndpointAddress;
    }
    return found;
}

void ReleaseAndClose(usb_dev_handle* device, bool claimed) {
    UsbEntryPoints& api = UsbApi();
    if (claimed) {
        if (auto release = api.usb_release_interface.load()) release(device, 0);
    }
    if (auto close = api.usb_close.load()) close(device);
}

// Clears the busy flag of a frame read on every return.
class FrameReadBusy {
  public:
    explicit FrameReadBusy(SensorHandle* handle) : handle_(handle) {
        acquired_ = __atomic_exchange_n(&handle_->frameReadBusy, uint8_t{1}, __ATOMIC_ACQ_REL) == 0;
    }
    ~FrameReadBusy() {
        if (acquired_) __atomic_store_n(&handle_->frameReadBusy, uint8_t{0}, __ATOMIC_RELEASE);
    }
    bool Acquired() const { return acquired_; }

  private:
    SensorHandle* handle_;
    bool acquired_;
};

// A counted use of a channel's handle outside the channel lock: while it
// lasts no close frees the handle; the last use of a released handle closes it.
class SensorUse {
  public:
    explicit SensorUse(const ChannelRecord* record) {
        std::lock_guard<std::mutex> hold(g_handleUseLock);
        handle_ = record->device;
        if (handle_) ++handle_->outsideUses;
    }
    ~SensorUse() {
        if (!handle_) return;
        bool close;
        {
            std::lock_guard<std::mutex> hold(g_handleUseLock);
            close = --handle_->outsideUses == 0 && handle_->detached;
        }
        if (close) CloseSensor(handle_);
    }
    SensorUse(const SensorUse&) = delete;
    SensorUse& operator=(const SensorUse&) = delete;
    SensorHandle* get() const { return handle_; }

  private:
    SensorHandle* handle_;
};

void AttachSensor(ChannelRecord* record, SensorHandle* handle) {
    std::lock_guard<std::mutex> hold(g_handleUseLock);
    record->device = handle;
}

int NoFrameResult(int received) { return received < kFrameNoDataMin ? kFrameNoDataMin : received; }

int ReadDirectFrame(SensorHandle* handle, uint8_t* frame) {
    const int started =
        UsbControlTransfer(handle->usbHandle, kRequestOut, kRequestFrameStart, 0, 0, nullptr, 0);
    if (started < 0) return started;
    const int got =
        UsbBulkRead(handle->usbHandle, handle->bulkInEndpoint, reinterpret_cast<char*>(frame), kFrameBytes);
    if (got == kFrameBytes) return kFrameWritten;
    return got < 0 ? got : NoFrameResult(got);
}

int ReadFramedFrame(SensorHandle* handle, uint8_t* frame) {
    auto* transfer = static_cast<uint8_t*>(CaptureAlloc(kFramedTransferBytes));
    if (!transfer) return kFrameNoMemory;
    struct Release {
        uint8_t* block;
        ~Release() { CaptureFree(block); }
    } release{transfer};

    char status = 0;
    const int statusResult =
        UsbControlTransfer(handle->usbHandle, kRequestIn, kRequestStatus, 1, 0, &status, 1);
    if (statusResult < 0) return -1;
    const int got = UsbBulkRead(handle->usbHandle, handle->bulkInEndpoint, reinterpret_cast<char*>(transfer),
                                kFramedTransferBytes);
    if (statusResult == 1 && static_cast<uint8_t>(status) == kStatusSecondRequest) {
        char second = 0;
        UsbControlTransfer(handle->usbHandle, kRequestIn, kRequestStatus, 2, 0, &second, 1);
    }
    if (got < 0) {
        if (got == LIBUSB0_ETIMEDOUT) {
            if (auto clear = UsbApi().usb_clear_halt.load()) clear(handle->usbHandle, handle->bulkInEndpoint);
        }
        return got;
    }
    const int32_t start = FindFramedFrame(transfer, static_cast<size_t>(got));
    if (start < 0) return NoFrameResult(got);
    std::memcpy(frame, transfer + start, kFrameBytes);
    return kFrameWritten;
}

}  // namespace

UsbEntryPoints& UsbApi() {
    static UsbEntryPoints api;
    return api;
}

void BindLibusb() {
    const CapturePlatform* platform = GetCapturePlatform();
    if (!platform || !platform->loadLibrary || !platform->findSymbol) return;
    void* library = platform->loadLibrary(kLibusbFile);
    if (!library) return;
    UsbEntryPoints& api = UsbApi();
#define KV_USB_BIND(ret, name, params) \
    api.name.store(reinterpret_cast<LIBUSB0_FN(name)>(platform->findSymbol(library, #name)));
    LIBUSB0_ENTRY_POINTS(KV_USB_BIND)
#undef KV_USB_BIND
    if (auto init = api.usb_init.load()) init();
}

int EnumerateUsbSensors() {
    std::lock_guard<std::mutex> hold(g_deviceListLock);
    BindLibusb();
    UsbEntryPoints& api = UsbApi();
    auto findBusses = api.usb_find_busses.load();
    auto findDevices = api.usb_find_devices.load();
    if (!findBusses || findBusses() < 0) return 0;
    if (!findDevices || findDevices() < 0) return 0;
    DeviceCount = 0;
    for (auto& entry : UsbDeviceList) entry = nullptr;
    auto getBusses = api.usb_get_busses.load();
    usb_bus* bus = getBusses ? getBusses() : nullptr;
    int listed = 0;
    for (; bus; bus = bus->next) {
        for (usb_device* device = bus->devices; device; device = device->next) {
            if (device->descriptor.idVendor != kSensorVendorId || listed >= kMaxDevices) continue;
            UsbDeviceList[listed++] = device;
        }
    }
    DeviceCount = static_cast<uint8_t>(listed);
    return listed;
}

int OpenSensor(int channel, int32_t* deviceKey, ChannelRecord* record) {
    if (IsCamera()) {
        SensorHandle* camera = nullptr;
        const int r = OpenCamera(channel, &camera);
        if (r == 0) AttachSensor(record, camera);
        return r;
    }
    std::lock_guard<std::mutex> hold(g_deviceListLock);
    if (channel < 0 || channel >= DeviceCount.load() || !UsbDeviceList[channel]) return kNoDevice;

    int chosen = channel;
    if (*deviceKey != 0) {
        for (int i = 0; i < DeviceCount.load(); ++i) {
            if (UsbDeviceList[i] && KeyOf(UsbDeviceList[i]) == *deviceKey) {
                chosen = i;
                break;
            }
        }
    }
    usb_device* device = UsbDeviceList[chosen];
    *deviceKey = KeyOf(device);

    UsbEntryPoints& api = UsbApi();
    auto open = api.usb_open.load();
    usb_dev_handle* handle = open ? open(device) : nullptr;
    if (!handle) return kNoDevice;

    auto setConfiguration = api.usb_set_configuration.load();
    int r = setConfiguration ? setConfiguration(handle, 1) : kEntryPointAbsent;
    if (r >= 0) {
        auto claim = api.usb_claim_interface.load();
        r = claim ? claim(handle, 0) : kEntryPointAbsent;
    }
    if (!setConfiguration || r < 0) {
        ReleaseAndClose(handle, false);
        return r;
    }

    const uint8_t endpoint = FindBulkInEndpoint(device);
    if (endpoint == 0) {
        ReleaseAndClose(handle, true);
        return kNoDevice;
    }
    r = UsbControlTransfer(handle, kRequestOut, kRequestStart, 0, 0, nullptr, 0);
    if (r < 0) {
        ReleaseAndClose(handle, true);
        return r;
    }

    auto* sensor = static_cast<SensorHandle*>(CaptureAlloc(sizeof(SensorHandle)));
    if (!sensor) {
        ReleaseAndClose(handle, true);
        return kOpenNoMemory;
    }
    std::memset(sensor, 0, sizeof *sensor);
    sensor->deviceIndex = static_cast<uint8_t>(chosen);
    sensor->bulkInEndpoint = endpoint;
    sensor->usbHandle = handle;
    sensor->productId = device->descriptor.idProduct;
    sensor->bcdDevice = device->descriptor.bcdDevice;
    AttachSensor(record, sensor);
    return 0;
}

int CloseSensor(SensorHandle* handle) {
    if (!handle) return 0;
    if (IsCamera()) return CloseCamera(handle);
    if (handle->usbHandle) {
        ReleaseAndClose(handle->usbHandle, true);
        handle->usbHandle = nullptr;
    }
    CaptureFree(handle);
    return 0;
}

void ReleaseChannelSensor(ChannelRecord* record) {
    SensorHandle* handle;
    bool close;
    {
        std::lock_guard<std::mutex> hold(g_handleUseLock);
        handle = record->device;
        if (!handle) return;
        record->device = nullptr;
        handle->detached = 1;
        close = handle->outsideUses == 0;
    }
    if (close) CloseSensor(handle);
}

int GetSensorInfo(SensorHandle* handle, int32_t* deviceKind, uint16_t* productId, uint16_t* bcdDevice) {
    *deviceKind = DeviceKind.load();
    if (!handle) return -1;
    if (IsCamera()) {
        *productId = CameraProductId(handle->deviceIndex);
        *bcdDevice = 0;
        return 0;
    }
    if (!handle->usbHandle) return -1;
    *productId = handle->productId;
    *bcdDevice = handle->bcdDevice;
    return 0;
}

int ReadSensorMemory(SensorHandle* handle, uint8_t start, int count, uint8_t* buffer) {
    const bool camera = IsCamera();
    for (int i = 0; i < count; ++i) {
        const uint8_t address = static_cast<uint8_t>(start + i);
        uint8_t byte = 0;
        int failure = 0;
        if (camera) {
            failure = handle ? ReadCameraRegister(handle, address, &byte) : -1;
        } else if (!handle || !handle->usbHandle) {
            failure = -1;
        } else if (!UsbApi().usb_control_msg.load()) {
            failure = kEntryPointAbsent;
        } else {
            char data = 0;
            const int r =
                UsbControlTransfer(handle->usbHandle, kRequestIn, kRequestMemory, 0, address, &data, 1);
            if (r < 0) failure = r;
            if (r == 1) byte = static_cast<uint8_t>(data);
        }
        if (failure != 0) return failure;
        buffer[i] = byte;
        CaptureSleep(CaptureTiming().sensorBytePauseMs);
    }
    return count;
}

int ReadParameterBlock(SensorHandle* handle, uint8_t* block) {
    uint8_t read[kParameterBlockBytes];
    if (ReadSensorMemory(handle, kParameterBlockAddress, kParameterBlockBytes, read) != kParameterBlockBytes)
        return 0;
    if (ParameterBlockValid(read)) {
        std::memcpy(block, read, kParameterBlockBytes);
        return 1;
    }
    std::memset(block, 0xFF, kParameterBlockBytes);
    return 0;
}

bool LoadSensorGeometry(SensorHandle* handle, SensorGeometry* geometry, bool* toneInvert) {
    uint8_t block[kParameterBlockBytes];
    if (ReadParameterBlock(handle, block) != 1) return false;
    const ParsedGeometry parsed = ParseParameterBlock(block);
    *geometry = parsed.geometry;
    *toneInvert = parsed.toneInvert;
    if (geometry->cropY + geometry->cropHeight > kFrameHeight) {
        geometry->cropHeight = 0;
        return false;
    }
    return true;
}

int ReadSensorSerial(ChannelRecord* record) {
    std::memset(record->serialNumber, 0, sizeof record->serialNumber);
    if (record->event) {
        WaitCaptureEvent(record->event, CaptureTiming().serialEventWaitMs);
        ResetCaptureEvent(record->event);
    }
    // Taken after the wait, which may run out: a calibration or reconnect of
    // the channel can then release the handle while this read still uses it.
    int r;
    {
        SensorUse use(record);
        r = ReadSensorMemory(use.get(), kSerialAddress, kSerialBytes,
                             reinterpret_cast<uint8_t*>(record->serialNumber));
    }
    if (record->event) SetCaptureEvent(record->event);
    return r;
}

int WriteSensorRegister(SensorHandle* handle, int value, int reg) {
    if (!handle || !handle->usbHandle) return -1;
    if (!UsbApi().usb_control_msg.load()) return kEntryPointAbsent;
    return UsbControlTransfer(handle->usbHandle, kRequestOut, kRequestRegister, value, reg, nullptr, 0);
}

void InitSensorRegisters(ChannelRecord* record) {
    if (record->deviceKind != UsbSensor || record->bcdDevice == kDirectKindBcd) return;
    // The exposure comes from "c:\ExposeValue.txt" (80 without one).
    const int exposure = ExposureSetting.load() & 0xFF;
    const int table[14][2] = {{3, 0},  {4, exposure}, {5, 10}, {10, 1},  {11, 32}, {12, 0},  {13, 220},
                              {14, 0}, {15, 220},     {16, 2}, {17, 32}, {27, 1},  {28, 18}, {29, 42}};
    for (const auto& write : table) {
        WriteSensorRegister(record->device, write[1], write[0]);
        CaptureSleep(CaptureTiming().sensorBytePauseMs);
    }
}

int ReadSensorFrame(SensorHandle* handle, uint8_t* frame) {
    if (IsCamera()) return ReadCameraFrame(handle, frame);
    if (!handle || !handle->usbHandle) return -1;
    FrameReadBusy busy(handle);
    if (!busy.Acquired()) return kFrameReadBusy;
    return handle->bcdDevice == kDirectKindBcd ? ReadDirectFrame(handle, frame)
                                               : ReadFramedFrame(handle, frame);
}

int UsbControlTransfer(usb_dev_handle* device, int requestType, int request, int value, int index, char* data,
                       int length) {
    auto control = UsbApi().usb_control_msg.load();
    if (!control) return kEntryPointAbsent;
    return control(device, requestType, request, value, index, data, length, kUsbTimeoutMs);
}

int UsbBulkRead(usb_dev_handle* device, int endpoint, char* buffer, int length) {
    auto bulk = UsbApi().usb_bulk_read.load();
    if (!bulk) return kEntryPointAbsent;
    return bulk(device, endpoint, buffer, length, kUsbTimeoutMs);
}
