#pragma once
// Worker threads the panel has let go of while one of their device requests may still be
// under way. The GUI thread never waits on the device for them: each ends on its own (every
// device request has a time limit) and is deleted once it has ended, never while it runs.
// Used on the GUI thread only.

#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <memory>
#include <vector>

class DroppedThreads {
public:
    DroppedThreads() = default;
    DroppedThreads(const DroppedThreads&) = delete;
    DroppedThreads& operator=(const DroppedThreads&) = delete;
    // Whatever still runs is waited for here, at the end of the process.
    ~DroppedThreads() = default;

    // Takes a thread that has been asked to stop; one that has ended already goes at once.
    void drop(std::unique_ptr<QThread> thread);
    // Deletes those that have ended; how many still run.
    std::size_t reap();
    // Waits until every one has ended or the deadline has passed; true when none runs.
    bool waitAll(QDeadlineTimer deadline);

private:
    std::vector<std::unique_ptr<QThread>> threads_;
};

// The panel's one list: a thread may outlive the window that dropped it.
DroppedThreads& droppedThreads();

// A thread that still runs is dropped, and the pointer is empty afterwards; one that has
// ended (or never started) stays where it is.
template <class Thread> void dropUnlessEnded(std::unique_ptr<Thread>& thread) {
    if (thread && thread->isRunning()) {
        droppedThreads().drop(std::move(thread));
    }
}

// Asks the thread to stop and waits for it at most `within`; one that is still busy then
// is dropped instead of awaited.
template <class Thread>
void stopWithin(std::unique_ptr<Thread>& thread, std::chrono::milliseconds within) {
    if (!thread) {
        return;
    }
    thread->requestStop();
    thread->wait(QDeadlineTimer(within));
    dropUnlessEnded(thread);
}
