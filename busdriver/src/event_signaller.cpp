#include "event_signaller.h"

#include "device_impl.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace brisel::busdriver {
namespace {

// Interrupts a write that waits on a host's event. Nothing else in the process uses it,
// and unlike a real-time signal it is delivered under qemu-user too.
constexpr int kInterruptSignal = SIGURG;

// The handler is the process's, so it is installed once; without SA_RESTART the
// interrupted write returns EINTR instead of waiting on.
void installInterruptHandler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return ::sigaction(kInterruptSignal, &action, nullptr) == 0;
    }();
    (void)installed;
}

// A thread may start with every signal blocked (brisel-busd blocks its stop signals).
void acceptInterrupts() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, kInterruptSignal);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

// 0 once written, else the error: EAGAIN from a full event, EINTR from an interrupt.
int signal(int fd) {
    const uint64_t one = 1;
    return ::write(fd, &one, sizeof(one)) == sizeof(one) ? 0 : errno;
}

} // namespace

EventSignaller::~EventSignaller() {
    end();
}

void EventSignaller::replace(std::optional<Events> events) {
    const std::lock_guard replacing(replaceMutex_);
    end();
    if (!events) {
        return;
    }
    installInterruptHandler();
    {
        const std::lock_guard lock(mutex_);
        queued_ = 0;
        stopping_ = false;
        done_ = false;
    }
    thread_ = std::thread([this, owned = std::move(*events)]() mutable { run(std::move(owned)); });
    const std::lock_guard lock(mutex_);
    set_ = true;
}

void EventSignaller::post(std::size_t index) {
    {
        const std::lock_guard lock(mutex_);
        if (!set_ || queued_ == queue_.size()) {
            return;
        }
        queue_[(head_ + queued_) % queue_.size()] = static_cast<uint8_t>(index);
        ++queued_;
    }
    posted_.notify_one();
}

bool EventSignaller::eventsSet() const {
    const std::lock_guard lock(mutex_);
    return set_;
}

// Stops the thread once it has written what was posted, interrupting any write that waits
// until the thread has ended: a bounded wait whatever the host does with its events.
void EventSignaller::end() {
    if (!thread_.joinable()) {
        return;
    }
    std::unique_lock lock(mutex_);
    set_ = false;
    stopping_ = true;
    posted_.notify_one();
    while (!ended_.wait_for(lock, std::chrono::milliseconds(1), [&] { return done_; })) {
        pthread_kill(thread_.native_handle(), kInterruptSignal);
    }
    lock.unlock();
    thread_.join();
}

void EventSignaller::run(Events events) {
    acceptInterrupts();
    tryRealtimePriority();
    std::unique_lock lock(mutex_);
    while (true) {
        posted_.wait(lock, [&] { return queued_ > 0 || stopping_; });
        if (queued_ == 0) {
            break;
        }
        const std::size_t index = queue_[head_];
        head_ = (head_ + 1) % queue_.size();
        --queued_;
        lock.unlock();
        const int error = signal(events[index].get());
        lock.lock();
        // A write that waited is not tried again, and on the way out nor is the rest.
        if (error == EINTR && stopping_) {
            break;
        }
    }
    done_ = true;
    ended_.notify_all();
}

} // namespace brisel::busdriver
