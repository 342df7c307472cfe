/*
 * Holds the installed platform table in an atomic pointer that any thread reads without a lock.
 */
#include "platform.h"

#include <atomic>

namespace {
std::atomic<const ServicePlatform*> g_platform{nullptr};
}  // namespace

void SetServicePlatform(const ServicePlatform* platform) { g_platform.store(platform); }
const ServicePlatform* GetServicePlatform() { return g_platform.load(); }
