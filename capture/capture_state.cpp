#include "capture_state.h"

std::atomic<int32_t> ChannelCount{-1};
std::atomic<uint8_t> DeviceKind{0};
std::atomic<uint8_t> DeviceCount{0};
usb_device* UsbDeviceList[kMaxDevices] = {};
CameraEntry CameraList[kMaxDevices] = {};
ChannelRecord* ChannelTable[kMaxChannels] = {};
std::atomic<int32_t> ImageOptions{2};
std::atomic<int32_t> ExposureSetting{80};
CaptureEvent* CaptureIdleEvent = nullptr;
CaptureEvent* ReconnectIdleEvent = nullptr;
