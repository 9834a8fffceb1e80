#pragma once
// SIGINT, SIGTERM and SIGHUP (its terminal closes, the session ends) end the panel's event
// loop as a close of its last window would, so the panel stores its state on the way out.
// The handler only writes a byte; the loop does the rest: it stops every panel's
// reconnection first, then quits. A SIGHUP ignored from the start (nohup) stays ignored.

#include <chrono>
#include <memory>

class QApplication;
class QSocketNotifier;

class QuitSignals {
public:
    // Takes the three signals for the application's event loop; one at a time per process.
    // Made after the application and gone before it.
    explicit QuitSignals(QApplication& app);
    // Gives the signals back to what had them before.
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Waits up to `pause` for a quit signal, which stays pending for the event loop to act on;
// true when one is pending. Without a QuitSignals in the process it just sleeps. GUI thread.
bool waitForQuitSignal(std::chrono::milliseconds pause);
inline bool quitSignalPending() {
    return waitForQuitSignal(std::chrono::milliseconds::zero());
}
