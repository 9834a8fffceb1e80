/*
 * Checks the Win32 event and wait functions: how signals are kept, taken and reset, and what a
 * wait returns on success, timeout and failure. Most tests set events and then wait with a zero
 * timeout, which reads the state without blocking. The rest use a second thread to signal or to
 * wait. EventOwner closes the handles, so threads that use one are joined before it leaves scope.
 */
#include "brisel/wait_until.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Owns one event for the length of a scope, so the handle is closed even when an assertion ends
// the test early.
struct EventOwner {
    explicit EventOwner(BOOL manual, BOOL initial = FALSE)
        : handle(CreateEventA(nullptr, manual, initial, nullptr)) {}
    ~EventOwner() { CloseHandle(handle); }
    HANDLE handle;
};

TEST(Events, autoResetEventIsConsumedBySuccessfulWait) {
    EventOwner event(FALSE, TRUE);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
    SetEvent(event.handle);
    SetEvent(event.handle); // a flag, not a count
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
}

TEST(Events, manualResetEventStaysSignalledUntilReset) {
    EventOwner event(TRUE, FALSE);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
    SetEvent(event.handle);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
    // A nonzero timeout makes no difference here: the event is still signalled, because the
    // earlier wait did not take it.
    EXPECT_EQ(WaitForSingleObject(event.handle, 10), WAIT_OBJECT_0);
    ResetEvent(event.handle);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
}

TEST(Events, waitTimesOutAfterItsTimeLimit) {
    EventOwner event(FALSE);
    // Read before the wait begins, so the measured time cannot be shorter than the wait. The
    // steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event.handle, 50), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(Events, waitAnyReturnsLowestSignalledIndexAndResetsOnlyThatOne) {
    EventOwner a(FALSE), b(FALSE), c(FALSE);
    const HANDLE handles[] = {a.handle, b.handle, c.handle};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
    // Signalled in the opposite order to their index. The first wait must still return 1 and leave
    // the signal of index 2 for the next.
    SetEvent(c.handle);
    SetEvent(b.handle);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Events, waitAnyWakesWhenAnotherThreadSignals) {
    EventOwner a(FALSE), b(FALSE);
    const HANDLE handles[] = {a.handle, b.handle};
    std::thread signaller([&] {
        // Gives the main thread time to block first. The result is the same if it has not, because
        // the event keeps its signal.
        Sleep(20);
        SetEvent(b.handle);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 5000), WAIT_OBJECT_0 + 1);
    signaller.join();
}

TEST(Events, waitAllNeedsEverySignal) {
    // One event of each kind, to show that a successful wait-all consumes the auto-reset event and
    // leaves the manual one signalled.
    EventOwner a(FALSE), b(TRUE);
    const HANDLE handles[] = {a.handle, b.handle};
    SetEvent(a.handle);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a.handle, 0), WAIT_OBJECT_0) << "a failed wait-all takes nothing";
    SetEvent(a.handle);
    SetEvent(b.handle);
    // A wait-all reports WAIT_OBJECT_0 whichever event was signalled last, so the result carries
    // no index.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a.handle, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b.handle, 0), WAIT_OBJECT_0);
}

TEST(Events, waitOnClosedOrForeignHandleFails) {
    HANDLE closed = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    CloseHandle(closed);
    // Signalled and placed first, so this wait would succeed if handles were only checked as they
    // were reached. The whole array has to be validated before any signal is taken.
    EventOwner live(FALSE, TRUE);
    const HANDLE handles[] = {live.handle, closed};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
    // A valid handle, but not of a kind that can be waited on.
    HANDLE transaction = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(transaction, 0), WAIT_FAILED);
    CloseHandle(transaction);
    EXPECT_EQ(WaitForSingleObject(live.handle, 0), WAIT_OBJECT_0) << "a failed wait takes nothing";
}

TEST(Events, oneSignalWakesExactlyOneOfManyWaiters) {
    EventOwner event(FALSE);
    constexpr int kWaiters = 4;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event.handle, 10000) == WAIT_OBJECT_0) {
                ++woken;
            }
        });
    }
    // One signal at a time: each is taken by one waiter, whether it was already waiting or
    // arrives later. A signal that woke more would leave a later one untaken.
    for (int signal = 1; signal <= kWaiters; ++signal) {
        SetEvent(event.handle);
        EXPECT_TRUE(brisel::testing::waitUntil([&] { return woken >= signal; }));
        // The count must be exact and not merely high enough: a higher number would mean that one
        // signal released two waiters.
        EXPECT_EQ(woken.load(), signal);
    }
    // Joined before the final checks, and before the event they wait on is closed.
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT) << "every signal was taken";
}

TEST(Events, signalPublishesWritesMadeBeforeIt) {
    EventOwner event(FALSE);
    int payload = 0; // plain data: a race detector must see the event as the handover
    std::thread producer([&] {
        payload = 42;
        SetEvent(event.handle);
    });
    // The wait is the only synchronisation between the write and the read below; the join comes
    // too late to order them.
    ASSERT_EQ(WaitForSingleObject(event.handle, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(payload, 42);
    producer.join();
}

} // namespace
