#include "brisel/busdriver/event_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace brisel::busdriver {
namespace {

// The disposition is the process's; set at each writer's start, so that nothing set in
// between leaves the write uninterrupted. Without SA_RESTART the interrupted write returns
// EINTR instead of waiting on.
void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(kEventInterruptSignal, &action, nullptr);
}

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kEventInterruptSignal);
    return set;
}

itimerspec timerSpec(std::chrono::nanoseconds every) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(every);
    const timespec ts{static_cast<time_t>(seconds.count()),
                      static_cast<long>((every - seconds).count())};
    // Repeating: an expiry that lands before the write has begun to wait interrupts
    // nothing, so the next one must come.
    return itimerspec{ts, ts};
}

bool hasRoom(int fd) {
    pollfd polled{fd, POLLOUT, 0};
    return ::poll(&polled, 1, 0) == 1 && (polled.revents & POLLOUT);
}

} // namespace

EventWriter::EventWriter(std::chrono::nanoseconds limit, std::function<void()> afterArming)
    : limit_(timerSpec(std::max(limit, std::chrono::nanoseconds(1)))),
      afterArming_(std::move(afterArming)) {
    installInterruptHandler();
    const sigset_t interrupt = interruptSet();
    pthread_sigmask(SIG_UNBLOCK, &interrupt, &previousMask_);
    sigevent aim{};
    aim.sigev_notify = SIGEV_THREAD_ID;
    aim.sigev_signo = kEventInterruptSignal;
    aim._sigev_un._tid = ::gettid(); // glibc names no field for it
    hasTimer_ = ::timer_create(CLOCK_MONOTONIC, &aim, &timer_) == 0;
}

EventWriter::~EventWriter() {
    if (hasTimer_) {
        ::timer_delete(timer_);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void EventWriter::armAhead() {
    if (hasTimer_ && !armed_) {
        ::timer_settime(timer_, 0, &limit_, nullptr);
        armed_ = true;
    }
}

void EventWriter::disarm() {
    static constexpr itimerspec kDisarmed{};
    if (armed_) {
        ::timer_settime(timer_, 0, &kDisarmed, nullptr);
        armed_ = false;
    }
}

bool EventWriter::armed() const {
    itimerspec left{};
    return hasTimer_ && ::timer_gettime(timer_, &left) == 0 &&
           (left.it_value.tv_sec != 0 || left.it_value.tv_nsec != 0);
}

EventWriter::Result EventWriter::write(HostEvents& events, std::size_t index) {
    const int fd = events.fd(index);
    // Without a timer nothing would end a write that waits, so every write looks first.
    if ((events.stalled() || !hasTimer_) && !hasRoom(fd)) {
        disarm();
        return Result::full;
    }
    armAhead();
    if (afterArming_) {
        afterArming_();
    }
    const uint64_t one = 1;
    const ssize_t wrote = ::write(fd, &one, sizeof(one));
    const int error = errno;
    // The host is on its way by now: this costs it nothing.
    disarm();
    if (wrote == sizeof(one)) {
        return Result::written;
    }
    // An eventfd write only returns EINTR when it waited.
    if (error == EINTR) {
        events.markStalled();
        return Result::cutShort;
    }
    return Result::full;
}

} // namespace brisel::busdriver
