/*
 * Holds threads until they have ended: drop() adds one, and reap() deletes those no longer
 * running.
 */
#include "gui/uis/windows/main_window/DroppedThreads.h"

#include <algorithm>

void DroppedThreads::drop(std::unique_ptr<QThread> thread) {
    if (thread) {
        threads_.push_back(std::move(thread));
    }
    reap();
}

std::size_t DroppedThreads::reap() {
    std::erase_if(threads_, [](const std::unique_ptr<QThread>& thread) {
        return thread->isFinished() || !thread->isRunning();
    });
    return threads_.size();
}

bool DroppedThreads::waitAll(QDeadlineTimer deadline) {
    // The deadline is one point in time shared by all threads, so the total wait does not grow
    // with their number.
    for (const auto& thread : threads_) {
        if (!thread->wait(deadline)) {
            break;
        }
    }
    return reap() == 0;
}

DroppedThreads& droppedThreads() {
    static DroppedThreads threads;
    return threads;
}
