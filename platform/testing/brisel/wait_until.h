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

// What runs between two looks at the predicate when the caller gives nothing else.
inline void pauseBriefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// True as soon as `predicate()` holds; false once `deadline` has passed without it (the
// predicate is asked one last time at the deadline). `between` runs between two looks: a
// test with an event loop passes one that processes its events, so queued work can run.
template <class Predicate, class Between>
[[nodiscard]] bool waitUntil(Predicate&& predicate, WaitClock::time_point deadline,
                             Between&& between) {
    while (!predicate()) {
        if (WaitClock::now() >= deadline) {
            return static_cast<bool>(predicate());
        }
        between();
    }
    return true;
}

template <class Predicate, class Rep, class Period, class Between>
[[nodiscard]] bool waitUntil(Predicate&& predicate, std::chrono::duration<Rep, Period> within,
                             Between&& between) {
    return waitUntil(std::forward<Predicate>(predicate),
                     WaitClock::now() + std::chrono::duration_cast<WaitClock::duration>(within),
                     std::forward<Between>(between));
}

template <class Predicate>
[[nodiscard]] bool waitUntil(Predicate&& predicate, WaitClock::time_point deadline) {
    return waitUntil(std::forward<Predicate>(predicate), deadline, pauseBriefly);
}

template <class Predicate, class Rep, class Period>
[[nodiscard]] bool waitUntil(Predicate&& predicate, std::chrono::duration<Rep, Period> within) {
    return waitUntil(std::forward<Predicate>(predicate), within, pauseBriefly);
}

template <class Predicate> [[nodiscard]] bool waitUntil(Predicate&& predicate) {
    return waitUntil(std::forward<Predicate>(predicate), kDefaultPatience);
}

} // namespace brisel::testing
