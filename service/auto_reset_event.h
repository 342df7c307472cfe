// An event that resets itself when a waiter takes it, unsignalled at
// creation, like a Win32 auto-reset event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class AutoResetEvent {
  public:
    void Set() {
        std::lock_guard<std::mutex> hold(lock_);
        signalled_ = true;
        changed_.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> hold(lock_);
        signalled_ = false;
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return signalled_; });
        signalled_ = false;
    }
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!changed_.wait_for(hold, limit, [this] { return signalled_; })) return false;
        signalled_ = false;
        return true;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool signalled_ = false;
};
