#include "camera_frame.h"

#include <cstring>

#include "capture_alloc.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kFrameWaitMs = 1000;
constexpr uint32_t kFramePollMs = 10;

void Yuy2ToGrey(const uint8_t* yuy2, uint8_t* grey) {
    for (long i = 0; i < kGreyFrameBytes / 2; ++i) {
        grey[2 * i] = yuy2[4 * i];
        grey[2 * i + 1] = yuy2[4 * i + 2];
    }
}

}  // namespace

void RgbToGrey(const uint8_t* rgb, uint8_t* grey) {
    for (int row = 0; row < kHeight; ++row) {
        const uint8_t* src = rgb + static_cast<long>(row) * kWidth * 3;
        uint8_t* dst = grey + static_cast<long>(kHeight - 1 - row) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            const unsigned blue = src[3 * x], green = src[3 * x + 1], red = src[3 * x + 2];
            dst[x] = static_cast<uint8_t>((6 * green + 3 * red + blue) / 10);
        }
    }
}

bool ConvertCameraFrame(const uint8_t* data, long length, uint8_t* grey) {
    switch (length) {
        case kRgb24FrameBytes:
            RgbToGrey(data, grey);
            return true;
        case kYuy2FrameBytes:
            Yuy2ToGrey(data, grey);
            return true;
        case kGreyFrameBytes:
            std::memcpy(grey, data, kGreyFrameBytes);
            return true;
        default:
            return false;
    }
}

bool InitCameraFrameSlot(CameraFrameSlot* slot) {
    slot->frame = static_cast<uint8_t*>(CaptureAlloc(kGreyFrameBytes));
    slot->ready = 0;
    slot->lockReady = slot->frame && InitCaptureLock(&slot->lock);
    if (!slot->lockReady) {
        CaptureFree(slot->frame);
        slot->frame = nullptr;
        return false;
    }
    return true;
}

void FreeCameraFrameSlot(CameraFrameSlot* slot) {
    if (slot->lockReady) DeleteCaptureLock(&slot->lock);
    slot->lockReady = false;
    CaptureFree(slot->frame);
    slot->frame = nullptr;
    slot->ready = 0;
}

int DeliverCameraFrame(CameraFrameSlot* slot, const uint8_t* data, long length) {
    if (!data || !slot->frame || !slot->lockReady) return -1;
    CaptureLockGuard hold(&slot->lock);
    if (ConvertCameraFrame(data, length, slot->frame)) slot->ready = 1;
    return 0;
}

int WaitCameraFrame(CameraFrameSlot* slot, uint8_t* frame, const CameraClock& clock) {
    if (!slot->frame || !slot->lockReady) return -1;
    const uint32_t start = clock.now(clock.context);
    for (;;) {
        {
            CaptureLockGuard hold(&slot->lock);
            if (slot->ready) {
                std::memcpy(frame, slot->frame, kGreyFrameBytes);
                slot->ready = 0;
                return 0;
            }
        }
        if (static_cast<uint32_t>(clock.now(clock.context) - start) >= kFrameWaitMs) return -1;
        clock.sleep(clock.context, kFramePollMs);
    }
}
