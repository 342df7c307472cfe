// The camera path where it is not built (native builds, tests over the
// simulated USB bus): no camera is ever found, so nothing below is reached
// with a handle of its own.
#include "camera.h"

int EnumerateCameras() { return 0; }

int ReleaseCameraList() {
    DeviceCount = 0;
    return 0;
}

int OpenCamera(int, SensorHandle**) { return -19; }

int CloseCamera(SensorHandle* handle) { return handle ? 0 : -1; }

int StartCameraGraph(SensorHandle*) { return -1; }

int ReadCameraFrame(SensorHandle* handle, uint8_t* frame) {
    if (!handle) return -2;
    if (!frame) return -3;
    return -1;
}

int ReadCameraRegister(SensorHandle* handle, uint8_t, uint8_t*) { return handle ? -3 : -1; }

uint16_t CameraProductId(int index) {
    return index >= 0 && index < kMaxDevices ? CameraList[index].productId : 0;
}
