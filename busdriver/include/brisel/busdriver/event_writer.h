#pragma once
// The host's stream events, written by the clock thread itself as a device's interrupt
// would. The blocking flag of an eventfd belongs to the open file the host shares with the
// device, so a host can make its events blocking again and fill them: then a write waits
// for as long as the host likes. Every write is therefore cut short after a limit by a
// timer aimed at the writing thread alone, and events that once made a write wait are only
// written when they have room.

#include "brisel/wire.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <signal.h>
#include <time.h>

namespace brisel::busdriver {

// Interrupts a write that waits on a host's event. Unlike a real-time signal it is
// delivered under qemu-user too. Only the writing thread takes it: brisel-busd blocks it
// everywhere else.
inline constexpr int kEventInterruptSignal = SIGURG;

// Half 0, half 1 and the stop event of one host.
class HostEvents {
public:
    using Fds = std::array<wire::UniqueFd, 3>;

    explicit HostEvents(Fds fds) : fds_(std::move(fds)) {}

    int fd(std::size_t index) const { return fds_[index].get(); }
    // Whether a write to these events once had to be cut short.
    bool stalled() const { return stalled_.load(std::memory_order_relaxed); }
    void markStalled() { stalled_.store(true, std::memory_order_relaxed); }

private:
    Fds fds_;
    std::atomic<bool> stalled_{false};
};

class EventWriter {
public:
    enum class Result {
        written,
        full,     // no room: the host has not read its event
        cutShort, // the write waited past the limit; the events are marked stalled
    };

    // Made on the thread that writes: from here on it takes kEventInterruptSignal.
    // afterArming runs between arming the limit and the write (tests).
    explicit EventWriter(std::chrono::nanoseconds limit, std::function<void()> afterArming = {});
    ~EventWriter();
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

    // Starts the limit of the next write now: the clock arms it before it spins to the
    // deadline, so that arming costs the hand-over nothing. Only for a write that follows:
    // a limit left running interrupts the thread every period for nothing.
    void armAhead();
    // Stops the limit armed ahead of a write that does not come.
    void disarm();
    // Signals events' event index once, and stops the limit. Never waits longer than about
    // the limit.
    Result write(HostEvents& events, std::size_t index);
    // Whether the limit's timer runs, as the system tells it.
    bool armed() const;

private:
    itimerspec limit_{};
    timer_t timer_{};
    bool hasTimer_ = false;
    bool armed_ = false;
    sigset_t previousMask_{};
    std::function<void()> afterArming_;
};

} // namespace brisel::busdriver
