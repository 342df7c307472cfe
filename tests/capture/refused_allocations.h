#pragma once
// Makes the capture core's allocations fail where a test picks, for as long as
// one of these lives: the blocks `refuse` picks by size are refused and
// counted, every other one is made as usual. One at a time.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <utility>

#include "capture_alloc.h"

class RefusedAllocations {
  public:
    using Pick = std::function<bool(std::size_t bytes)>;

    explicit RefusedAllocations(Pick refuse) {
        Picked() = std::move(refuse);
        Count() = 0;
        previous_ = SetCaptureAllocator(&Allocate);
    }
    ~RefusedAllocations() {
        SetCaptureAllocator(previous_);
        Picked() = nullptr;
    }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;

    // Refuses every block.
    static bool All(std::size_t) { return true; }

    // How many blocks were refused so far.
    int refusals() const { return Count().load(); }

  private:
    static Pick& Picked() {
        static Pick pick;
        return pick;
    }
    static std::atomic<int>& Count() {
        static std::atomic<int> count{0};
        return count;
    }
    static void* Allocate(std::size_t bytes) {
        if (Picked()(bytes)) {
            ++Count();
            return nullptr;
        }
        return std::malloc(bytes);
    }

    CaptureAllocator previous_ = nullptr;
};
