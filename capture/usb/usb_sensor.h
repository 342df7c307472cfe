#pragma once
// The USB sensors of vendor 0x1B55 over libusb 0.1: discovery, open and close,
// parameter memory, registers and frame reads. The device operations that the
// channels call (OpenSensor, CloseSensor, GetSensorInfo, ReadSensorFrame,
// ReadSensorMemory) hand a camera channel to the camera path.
//
// This folder is the USB sensor protocol: usb_sensor.cpp (the libusb binding
// and every device access) over usb_transfer.cpp (frame search in a transfer,
// parameter block, device key: byte layouts only, no device access, fuzzed).
#include <atomic>
#include <cstdint>

#include "capture_state.h"
#include "libusb0.h"

constexpr uint16_t kSensorVendorId = 0x1B55;
constexpr uint16_t kDirectKindBcd = 0x4100;  // sends bare frames after request 0xE5
constexpr int kUsbTimeoutMs = 1000;

// Results of ReadSensorFrame besides negative libusb failures.
constexpr int kFrameWritten = 0;
constexpr int kFrameReadBusy = 1;
constexpr int kFrameNoMemory = 2;
// A transfer without a valid frame reports its byte count, but never less
// than this, so an empty or tiny transfer cannot read as 0, 1 or 2.
constexpr int kFrameNoDataMin = 3;

constexpr int kNoDevice = -19;
constexpr int kEntryPointAbsent = -2;

// One entry point per libusb function, each null while absent. Atomic: a
// discovery on one thread rebinds while other channels transfer.
struct UsbEntryPoints {
#define KV_USB_ENTRY(ret, name, params) std::atomic<LIBUSB0_FN(name)> name{nullptr};
    LIBUSB0_ENTRY_POINTS(KV_USB_ENTRY)
#undef KV_USB_ENTRY
};
UsbEntryPoints& UsbApi();

void BindLibusb();
int EnumerateUsbSensors();
int OpenSensor(int channel, int32_t* deviceKey, ChannelRecord* record);
int CloseSensor(SensorHandle* handle);
// Takes the handle from the record and closes it, or leaves the close to its
// last use outside the channel lock. Every close or replacement of a channel's
// handle goes through here, under the channel lock or on the record's free.
void ReleaseChannelSensor(ChannelRecord* record);
int GetSensorInfo(SensorHandle* handle, int32_t* deviceKind, uint16_t* productId, uint16_t* bcdDevice);
int ReadSensorMemory(SensorHandle* handle, uint8_t start, int count, uint8_t* buffer);
int ReadParameterBlock(SensorHandle* handle, uint8_t* block);
// Also gives the block's tone inversion bit; neither is written when the
// block cannot be read.
bool LoadSensorGeometry(SensorHandle* handle, SensorGeometry* geometry, bool* toneInvert);
int ReadSensorSerial(ChannelRecord* record);
int WriteSensorRegister(SensorHandle* handle, int value, int reg);
void InitSensorRegisters(ChannelRecord* record);
int ReadSensorFrame(SensorHandle* handle, uint8_t* frame);

int UsbControlTransfer(usb_dev_handle* device, int requestType, int request, int value, int index, char* data,
                       int length);
int UsbBulkRead(usb_dev_handle* device, int endpoint, char* buffer, int length);
