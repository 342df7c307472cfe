#pragma once
// A byte of a camera sensor's parameter memory, read through its extension
// unit: the address is set with one request, then the (status, data) pair is
// polled until the status says the data byte is valid. Platform-free; the
// camera path supplies the two requests.
#include <cstdint>

#include "camera_clock.h"

struct CameraRegisterPort {
    // True on success; `get` succeeds only when it returned exactly `length` bytes.
    bool (*set)(void* context, uint32_t selector, const uint8_t* data, uint32_t length);
    bool (*get)(void* context, uint32_t selector, uint8_t* data, uint32_t length);
    void* context;
};

constexpr uint32_t kRegisterPollMs = 5;
constexpr uint32_t kRegisterWaitMs = 50;

// 0 with the byte in *value; -2 when the address cannot be set; -3 when a
// status request fails or the status stays not valid for 50 ms.
int PollCameraRegister(const CameraRegisterPort& port, uint8_t address, uint8_t* value,
                       const CameraClock& clock);
