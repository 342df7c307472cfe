// Win32 backing of the capture locks: a critical section and a manual-reset event.
#include "capture_sync.h"

#include <windows.h>

#include <new>

bool InitCaptureLock(CaptureLock* lock) {
    auto* section = new (std::nothrow) CRITICAL_SECTION;
    if (!section) return false;
    InitializeCriticalSection(section);
    lock->impl = section;
    return true;
}

void EnterCaptureLock(CaptureLock* lock) { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(lock->impl)); }

void LeaveCaptureLock(CaptureLock* lock) { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(lock->impl)); }

void DeleteCaptureLock(CaptureLock* lock) {
    auto* section = static_cast<CRITICAL_SECTION*>(lock->impl);
    if (!section) return;
    DeleteCriticalSection(section);
    delete section;
    lock->impl = nullptr;
}

CaptureEvent* CreateCaptureEvent(bool signalled) {
    return reinterpret_cast<CaptureEvent*>(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

void SetCaptureEvent(CaptureEvent* event) { SetEvent(reinterpret_cast<HANDLE>(event)); }

void ResetCaptureEvent(CaptureEvent* event) { ResetEvent(reinterpret_cast<HANDLE>(event)); }

bool WaitCaptureEvent(CaptureEvent* event, uint32_t timeoutMs) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(event), timeoutMs) == WAIT_OBJECT_0;
}

void CloseCaptureEvent(CaptureEvent* event) {
    if (event) CloseHandle(reinterpret_cast<HANDLE>(event));
}
