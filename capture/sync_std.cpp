// Standard-library backing of the capture locks for builds without Win32.
#include "capture_sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

// The Win32 critical section it stands in for is recursive.
bool InitCaptureLock(CaptureLock* lock) {
    auto* mutex = new (std::nothrow) std::recursive_mutex;
    lock->impl = mutex;
    return mutex != nullptr;
}

void EnterCaptureLock(CaptureLock* lock) { static_cast<std::recursive_mutex*>(lock->impl)->lock(); }

void LeaveCaptureLock(CaptureLock* lock) { static_cast<std::recursive_mutex*>(lock->impl)->unlock(); }

void DeleteCaptureLock(CaptureLock* lock) {
    delete static_cast<std::recursive_mutex*>(lock->impl);
    lock->impl = nullptr;
}

struct CaptureEvent {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled;
};

CaptureEvent* CreateCaptureEvent(bool signalled) {
    auto* event = new (std::nothrow) CaptureEvent;
    if (event) event->signalled = signalled;
    return event;
}

void SetCaptureEvent(CaptureEvent* event) {
    {
        std::lock_guard<std::mutex> hold(event->mutex);
        event->signalled = true;
    }
    event->changed.notify_all();
}

void ResetCaptureEvent(CaptureEvent* event) {
    std::lock_guard<std::mutex> hold(event->mutex);
    event->signalled = false;
}

bool WaitCaptureEvent(CaptureEvent* event, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(event->mutex);
    return event->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                   [event] { return event->signalled; });
}

void CloseCaptureEvent(CaptureEvent* event) { delete event; }
