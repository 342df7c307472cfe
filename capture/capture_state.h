#pragma once
// Process-wide values and shared records of the capture library. Nothing is
// saved: every process that loads the library starts from the values below.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "capture_sync.h"

// Outside types the records only point at; their own headers declare them.
struct usb_device;
struct usb_dev_handle;
struct IMoniker;
struct IGraphBuilder;
struct IMediaControl;
struct ICaptureGraphBuilder2;
struct IBaseFilter;
struct ISampleGrabber;
struct IKsControl;
class CSampleGrabberCB;

// Frame and image sizes the whole library is built around.
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
constexpr int kFrameBytes = kFrameWidth * kFrameHeight;  // 307200
constexpr int kImageWidth = 256;
constexpr int kImageHeight = 360;
constexpr int kImageBytes = kImageWidth * kImageHeight;  // 92160
constexpr int kBmpHeaderBytes = 1078;
constexpr int kBmpFileBytes = kBmpHeaderBytes + kImageBytes;  // 93238

constexpr int kMaxChannels = 16;
constexpr int kMaxDevices = 16;

// Values of DeviceKind.
constexpr uint8_t UsbSensor = 1;
constexpr uint8_t CameraSensor = 2;

// ImageOptions bits.
constexpr int32_t kOptionFlatField = 1;
constexpr int32_t kOptionEnhance = 2;

// Layout of a Win32 GUID, kept here so the record needs no Windows header.
struct CaptureGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct ExtensionUnitControl {
    CaptureGuid propertySet;
    uint32_t nodeId;
    IKsControl* control;  // one owned reference
};

struct SensorHandle {
    uint8_t deviceIndex;        // position in UsbDeviceList or CameraList
    uint8_t bulkInEndpoint;     // USB only
    uint8_t frameReadBusy;      // USB only: 1 while a frame read runs
    usb_dev_handle* usbHandle;  // USB only
    // USB only: the opened device's descriptor values, so a frame read never
    // looks into the device list that another channel's discovery rewrites.
    uint16_t productId;
    uint16_t bcdDevice;
    // Uses outside the channel lock (the serial number read) and whether the
    // channel has let go of the handle; the last such use then closes it.
    // Guarded by the sensor layer's handle lock.
    int32_t outsideUses;
    uint8_t detached;
    // Camera only; one owned reference each, and the callback object.
    IGraphBuilder* graph;
    IMediaControl* mediaControl;
    ICaptureGraphBuilder2* graphBuilder;
    IBaseFilter* captureFilter;
    IBaseFilter* grabberFilter;
    ISampleGrabber* grabber;
    CSampleGrabberCB* grabberCallback;
    ExtensionUnitControl extensionUnit;
};

// Signed 32-bit fields, widened from the sensor's parameter block.
struct SensorGeometry {
    int32_t cropX;
    int32_t cropY;
    int32_t cropWidth;
    int32_t cropHeight;
    int32_t outputWidth;
    int32_t outputHeight;
    int32_t c[8];
};

// Keystone tables of the last rebuild plus the enhancement's history.
struct RemapCache {
    int32_t keys[12];  // sw, sh, ow, oh, c0 .. c7
    int32_t lastLevel;
    int32_t previousLevel;
    int32_t* offsets;  // one source offset per output pixel, kRemapOutside when none
    uint8_t* weights;  // row weight in sixteenths per output pixel
};

struct ChannelRecord {
    SensorHandle* device;
    int32_t deviceKey;  // bus location * 10000 + device number; 0 = none
    int32_t deviceKind;
    uint16_t productId;
    uint16_t bcdDevice;
    int32_t rotate;
    CaptureLock lock;
    CaptureEvent* event;
    int32_t brightness;
    int32_t contrast;
    uint8_t toneTable[256];
    uint8_t* brightReference;  // kFrameBytes
    uint8_t* darkReference;    // kFrameBytes
    char serialNumber[16];
    SensorGeometry geometry;
    // Bit 12 of parameter word 12 of the block the geometry came from: the
    // channel's tone table is mirrored for this sensor alone.
    bool toneInvert;
    RemapCache remap;
    // Threads working on the record, plus one for ChannelTable while the
    // record is listed; the last to leave a closed record frees it.
    int32_t users;
};

struct CameraEntry {
    IMoniker* moniker;  // one reference held by the list
    uint16_t vendorId;
    uint16_t productId;
};

// Written by initialisation, close and reconnect while other threads may use
// channels, so the scalars are atomics rather than plain integers.
extern std::atomic<int32_t> ChannelCount;
extern std::atomic<uint8_t> DeviceKind;
extern std::atomic<uint8_t> DeviceCount;
extern usb_device* UsbDeviceList[kMaxDevices];
extern CameraEntry CameraList[kMaxDevices];
extern ChannelRecord* ChannelTable[kMaxChannels];
extern std::atomic<int32_t> ImageOptions;
extern std::atomic<int32_t> ExposureSetting;
extern CaptureEvent* CaptureIdleEvent;
extern CaptureEvent* ReconnectIdleEvent;
