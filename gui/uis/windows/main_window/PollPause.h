#pragma once
// The pause of a polling thread between two cycles, cut short when the thread's stop flag is
// set through stop(). The flag itself stays a plain atomic that the thread tests at the start
// of each cycle.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class PollPause {
public:
    explicit PollPause(std::atomic<bool>& quit) : quit_(quit) {}

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
    }

    // Waits the pause out; false when the stop flag ended it (or was already set).
    bool wait(std::chrono::milliseconds pause) {
        lastPause_ = pause.count();
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, pause, [this] { return quit_.load(); });
    }

    // The length asked of the latest wait (0 before the first), so tests can check a
    // thread's period without timing it.
    std::chrono::milliseconds lastPause() const { return std::chrono::milliseconds(lastPause_); }

private:
    std::atomic<bool>& quit_;
    std::atomic<std::chrono::milliseconds::rep> lastPause_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
};
