#include "capture_alloc.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<CaptureAllocator> g_allocator{nullptr};
}

void* CaptureAlloc(std::size_t bytes) {
    CaptureAllocator allocator = g_allocator.load();
    return allocator ? allocator(bytes) : std::malloc(bytes);
}

void CaptureFree(void* block) { std::free(block); }

CaptureAllocator SetCaptureAllocator(CaptureAllocator allocator) { return g_allocator.exchange(allocator); }
