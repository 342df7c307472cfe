#pragma once
// Locks and events of the capture library's records. The records hold only
// these small handles; the Win32 build backs them with a critical section and
// a manual-reset event, other builds with the standard library.
#include <cstdint>

// A critical section. `impl` is null until InitCaptureLock.
struct CaptureLock {
    void* impl;
};

bool InitCaptureLock(CaptureLock* lock);
void EnterCaptureLock(CaptureLock* lock);
void LeaveCaptureLock(CaptureLock* lock);
void DeleteCaptureLock(CaptureLock* lock);

// A manual-reset event; the records use it as a lock with a time-out.
struct CaptureEvent;

CaptureEvent* CreateCaptureEvent(bool signalled);
void SetCaptureEvent(CaptureEvent* event);
void ResetCaptureEvent(CaptureEvent* event);
// True when the event is signalled within `timeoutMs` milliseconds.
bool WaitCaptureEvent(CaptureEvent* event, uint32_t timeoutMs);
void CloseCaptureEvent(CaptureEvent* event);

// Holds a CaptureLock for one scope, so every early return leaves it.
class CaptureLockGuard {
  public:
    explicit CaptureLockGuard(CaptureLock* lock) : lock_(lock) { EnterCaptureLock(lock_); }
    ~CaptureLockGuard() { LeaveCaptureLock(lock_); }
    CaptureLockGuard(const CaptureLockGuard&) = delete;
    CaptureLockGuard& operator=(const CaptureLockGuard&) = delete;

  private:
    CaptureLock* lock_;
};
