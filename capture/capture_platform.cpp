#include "capture_platform.h"

#include <atomic>

namespace {
std::atomic<const CapturePlatform*> g_platform{nullptr};
CaptureTimings g_timings;
CaptureOptionFiles g_optionFiles;
}  // namespace

void SetCapturePlatform(const CapturePlatform* platform) { g_platform = platform; }

const CapturePlatform* GetCapturePlatform() { return g_platform.load(); }

CaptureTimings& CaptureTiming() { return g_timings; }

CaptureOptionFiles& CaptureOptionFilePaths() { return g_optionFiles; }

void CaptureSleep(uint32_t ms) {
    const CapturePlatform* platform = g_platform.load();
    if (platform && platform->sleepMs && ms > 0) platform->sleepMs(ms);
}
