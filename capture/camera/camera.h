#pragma once
// Entry points of the camera sensor path, as the USB sensor layer, the
// channels and the exports call them when DeviceKind is CameraSensor.
// camera_win.cpp builds it over COM and DirectShow for Fennick.dll;
// camera_none.cpp answers "no device" (native builds, tests over the
// simulated USB bus).
//
// This folder is the camera path: camera_win.cpp (discovery, graph, sample
// grabber, extension unit over COM and DirectShow) and camera_none.cpp behind
// this header; its platform-free parts camera_name.cpp (device path to vendor
// and product id), camera_frame.cpp (frames to grey, the frame hand-over),
// camera_register.cpp (register reads by polling) with the clocks
// camera_clock_std.cpp / camera_clock_win.cpp; camera_extension.h is the
// extension unit's property set.
#include <cstdint>

#include "capture_state.h"

// Number of cameras listed (0 to 16); fills CameraList and DeviceCount.
int EnumerateCameras();
// Releases the list's monikers, DeviceCount = 0; returns 0.
int ReleaseCameraList();
// Opens the camera at `index` and stores its new handle in *handle; 0 or a
// negative code (-19: no camera at that index).
int OpenCamera(int index, SensorHandle** handle);
// Closes and frees the handle; 0, or -1 without one.
int CloseCamera(SensorHandle* handle);
// Starts the opened camera's video graph (the channel does it at calibration
// and reconnect).
int StartCameraGraph(SensorHandle* handle);
// 0 with the 307200-byte frame copied; -1 when none arrives in time, -2
// without a handle, -3 without a buffer.
int ReadCameraFrame(SensorHandle* handle, uint8_t* frame);
// One byte of the sensor's parameter memory; 0 or a negative code.
int ReadCameraRegister(SensorHandle* handle, uint8_t address, uint8_t* value);
// Product id of the camera at `index` in CameraList.
uint16_t CameraProductId(int index);
