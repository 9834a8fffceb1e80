#pragma once
// Whether the device has stopped answering, as the window's own requests found it. Once one
// of them runs out of the device's time limit, the others fail at once instead of waiting on
// it again, until the device is seen answering again (a meter poll, which waits on a thread of
// its own). So a stall holds the GUI thread for one time limit, not one per request. Used on
// the GUI thread only, but for noteTimedOutOffThread().

#include "gui/uis/windows/main_window/IoControl.h"

#include <atomic>
#include <functional>

class DeviceStall {
public:
    // A time-out on a thread of its own (the strips' sender, the pollers) stalls every window
    // at once: the GUI thread reads it before its next request instead of waiting a next turn
    // of the loop. The meter poll that finds the device answering ends it as any stall.
    static void noteTimedOutOffThread() { timedOutOffThread_.store(true); }
    static void noteTimedOutOffThread(const BriselIoControl& connection) {
        if (connection.timedOut()) {
            noteTimedOutOffThread();
        }
    }

    bool stalled() const { return stalled_ || timedOutOffThread_.load(); }
    // A stall only a thread of its own has found: the window has not begun it.
    bool foundOffThreadOnly() const { return !stalled_ && timedOutOffThread_.load(); }

    // Takes what a connection found: one that timed out begins a stall.
    void note(const BriselIoControl& connection) {
        if (connection.timedOut()) {
            noteTimedOut();
        }
    }
    void noteTimedOut() {
        if (!stalled_) {
            stalled_ = true;
            if (stopped) {
                stopped();
            }
        }
    }
    void noteAnswered() {
        stalled_ = false;
        timedOutOffThread_.store(false);
    }

    // Told once per stall, when it begins: what was not sent waits for the device to answer.
    std::function<void()> stopped = [] {};

private:
    bool stalled_ = false;
    inline static std::atomic<bool> timedOutOffThread_{false};
};
