// The module-wide lock: every call into the reader SDK, from the container's
// thread and from every polling thread, and every access to the settings a
// polling read uses, goes through it. Recursive, so a read sequence that
// holds it may call members that take it again.
#ifndef KESTROVA_CONTROL_SDK_LOCK_H
#define KESTROVA_CONTROL_SDK_LOCK_H

#include <windows.h>

class SdkLock {
  public:
    SdkLock();
    ~SdkLock();
    SdkLock(const SdkLock&) = delete;
    SdkLock& operator=(const SdkLock&) = delete;
};

#endif
