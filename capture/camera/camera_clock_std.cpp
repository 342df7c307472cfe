// Standard-library clock of the camera path, for builds without Win32.
#include <chrono>
#include <thread>

#include "camera_clock.h"

namespace {

uint32_t Now(void*) {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Pause(void*, uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

CameraClock SystemCameraClock() { return CameraClock{&Now, &Pause, nullptr}; }
