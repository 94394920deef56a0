#pragma once
// A small auto-reset event: Set() wakes one waiter or leaves the event
// signalled until the next successful test consumes it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace device {

class AutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        cv_.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }
    // Tests without waiting; a signalled event is consumed (reset).
    bool TryWait() {
        std::lock_guard<std::mutex> lock(mutex_);
        bool was = signalled_;
        signalled_ = false;
        return was;
    }
    // Waits at most `limit`; true (and consumed) when it was signalled.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, limit, [this] { return signalled_; })) return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace device
