/*
 * One critical section is built and destroyed with the module's statics, and each SdkLock enters
 * it on construction and leaves it on destruction.
 */
#include "sdk_lock.h"

namespace {

struct ModuleLock {
    CRITICAL_SECTION section;
    ModuleLock() { InitializeCriticalSection(&section); }
    ~ModuleLock() { DeleteCriticalSection(&section); }
};

ModuleLock g_sdkLock;

}  // namespace

SdkLock::SdkLock() { EnterCriticalSection(&g_sdkLock.section); }
SdkLock::~SdkLock() { LeaveCriticalSection(&g_sdkLock.section); }
