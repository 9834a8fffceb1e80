#pragma once
// Shared by the shell's test programs: a Qt application for the whole program, waits with a
// deadline that keep the event loop turning, and console capture.

#include "brisel/count_of.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace shell_test {

// Turns the event loop until done() holds or the deadline passes; the result of done().
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > deadline.count()) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500); // polling step of the deadline wait
    }
    return true;
}

// Standard output written while it lives.
class CapturedOutput {
public:
    CapturedOutput() { ::testing::internal::CaptureStdout(); }
    ~CapturedOutput() {
        if (!taken_) {
            ::testing::internal::GetCapturedStdout();
        }
    }
    std::string take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

using brisel::testing::countOf;

} // namespace shell_test
