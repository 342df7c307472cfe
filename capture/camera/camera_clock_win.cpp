// Win32 clock of the camera path: the millisecond tick counter and Sleep.
#include <windows.h>

#include "camera_clock.h"

namespace {

uint32_t Now(void*) { return GetTickCount(); }

void Pause(void*, uint32_t ms) { Sleep(ms); }

}  // namespace

CameraClock SystemCameraClock() { return CameraClock{&Now, &Pause, nullptr}; }
