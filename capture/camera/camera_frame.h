#pragma once
// The camera path's frame hand-over: the video framework's streaming thread
// converts each delivered buffer into one 640 x 480 grey frame, and the
// capturing thread takes it out. Platform-free; the sample-grabber callback
// object wraps a CameraFrameSlot.
#include <cstdint>

#include "camera_clock.h"
#include "capture_sync.h"

constexpr long kRgb24FrameBytes = 640L * 480 * 3;  // 921600
constexpr long kYuy2FrameBytes = 640L * 480 * 2;   // 614400
constexpr long kGreyFrameBytes = 640L * 480;       // 307200

// RGB24 (bottom-up rows of blue, green, red) to a top-down grey frame:
// grey = (6 green + 3 red + blue) / 10.
void RgbToGrey(const uint8_t* rgb, uint8_t* grey);

// Converts a delivered buffer by its length: RGB24, YUY2 (the two luma
// samples of each 4-byte group, rows as delivered) or grey (copied). Returns
// false, leaving `grey` untouched, for any other length.
bool ConvertCameraFrame(const uint8_t* data, long length, uint8_t* grey);

// The newest converted frame and whether it waits to be read. Fields in this
// order: frame buffer, ready flag, lock-initialised flag, lock.
struct CameraFrameSlot {
    uint8_t* frame;  // kGreyFrameBytes
    uint8_t ready;
    bool lockReady;
    CaptureLock lock;
};

// Allocates the frame buffer and the lock; false (and nothing held) when
// either cannot be had.
bool InitCameraFrameSlot(CameraFrameSlot* slot);
void FreeCameraFrameSlot(CameraFrameSlot* slot);

// Streaming thread: converts under the slot's lock. 0 when the frame was
// taken or ignored (other length), -1 when the buffer or the slot's frame
// buffer is missing.
int DeliverCameraFrame(CameraFrameSlot* slot, const uint8_t* data, long length);

// Capturing thread: polls every 10 ms for at most 1000 ms; 0 with the frame
// copied and the ready flag cleared, -1 when none arrived in time.
int WaitCameraFrame(CameraFrameSlot* slot, uint8_t* frame, const CameraClock& clock);
