#include "camera_register.h"

#include "camera_extension.h"

int PollCameraRegister(const CameraRegisterPort& port, uint8_t address, uint8_t* value,
                       const CameraClock& clock) {
    if (!port.set(port.context, kSelectorRegisterAddress, &address, 1)) return -2;
    const uint32_t start = clock.now(clock.context);
    while (static_cast<uint32_t>(clock.now(clock.context) - start) < kRegisterWaitMs) {
        uint8_t answer[2] = {0, 0};  // status, data
        if (!port.get(port.context, kSelectorRegisterRead, answer, 2)) return -3;
        if (answer[0] == 1) {
            *value = answer[1];
            return 0;
        }
        clock.sleep(clock.context, kRegisterPollMs);
    }
    return -3;
}
