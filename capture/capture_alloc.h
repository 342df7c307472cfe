#pragma once
// Every heap block of the capture core goes through here, so a test can make
// an allocation fail where the platform never would.
#include <cstddef>

using CaptureAllocator = void* (*)(std::size_t bytes);

// malloc-compatible block, or null; free it with CaptureFree.
void* CaptureAlloc(std::size_t bytes);
void CaptureFree(void* block);

// Installs `allocator` (null restores malloc) and returns the one it replaces.
// The allocator must return blocks that std::free accepts, or null.
CaptureAllocator SetCaptureAllocator(CaptureAllocator allocator);
