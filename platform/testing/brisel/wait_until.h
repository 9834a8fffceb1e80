#pragma once
// The one way a test waits for what another thread or process does: poll the predicate
// until it holds or the deadline passes. A stalled peer fails the test at the deadline
// instead of hanging the suite; a fast one costs no fixed sleep.

#include <chrono>
#include <thread>
#include <utility>

namespace brisel::testing {

using WaitClock = std::chrono::steady_clock;

// Long enough for a loaded machine; it only runs out when something is broken.
inline constexpr std::chrono::milliseconds kDefaultPatience{5000};

// True as soon as `predicate()` holds; false once `deadline` has passed without it (the
// predicate is asked one last time at the deadline).
template <class Predicate>
[[nodiscard]] bool waitUntil(Predicate&& predicate, WaitClock::time_point deadline) {
    constexpr std::chrono::milliseconds kPollStep{1};
    while (!predicate()) {
        if (WaitClock::now() >= deadline) {
            return static_cast<bool>(predicate());
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

template <class Predicate, class Rep, class Period>
[[nodiscard]] bool waitUntil(Predicate&& predicate, std::chrono::duration<Rep, Period> within) {
    return waitUntil(std::forward<Predicate>(predicate),
                     WaitClock::now() + std::chrono::duration_cast<WaitClock::duration>(within));
}

template <class Predicate> [[nodiscard]] bool waitUntil(Predicate&& predicate) {
    return waitUntil(std::forward<Predicate>(predicate), kDefaultPatience);
}

} // namespace brisel::testing
