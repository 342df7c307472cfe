#pragma once
// Millisecond tick counter and pause of the camera path's polling loops, so
// tests can run them on a simulated clock instead of real time.
#include <cstdint>

struct CameraClock {
    uint32_t (*now)(void* context);  // wraps around; compare unsigned differences
    void (*sleep)(void* context, uint32_t ms);
    void* context;
};

// The platform's tick counter and sleep.
CameraClock SystemCameraClock();
