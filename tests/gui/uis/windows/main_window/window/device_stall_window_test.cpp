// The window beside a device that stops answering after it took the window's open: the
// request that runs out begins the window's stall, which is said once however many time-outs
// follow in it, and said again for the next stall once the device answered meanwhile.

#include "window_fixture.h"

#include "brisel/count_of.h"
#include "brisel/device_hooks.h"
#include "brisel/fake_device.h"
#include "brisel/runtime.h"
#include "brisel/wait_until.h"
#include "gui/uis/windows/main_window/MixerMeterThread.h"

#include <QApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using namespace window_test;
using brisel::testing::FakeAnswer;
using brisel::testing::FakeDevice;
using brisel::testing::FakeRequest;
using namespace std::chrono_literals;

constexpr std::string_view kStallLine =
    "The device does not answer; waiting for it to answer again";
// What the window does in its own time (retries, a reconnection) under a sanitizer on a
// loaded machine: only a fault runs it out.
constexpr auto kPanelsOwnTime = 120s;

using brisel::testing::countOf;

// Bus 0 as a device that answers every request with zeros (a product without a section in
// the settings, so nothing is built), until it is stopped: then it holds every request it
// gets, as a stopped device process does, until it is resumed or goes. It takes opens all
// along, so a stop between an open and its requests is a matter of when stop() is called.
class StoppableZeroDevice {
public:
    StoppableZeroDevice()
        : device_(std::make_unique<FakeDevice>(
              *brisel::runtime::deviceSocketPath(BRISEL_BUS_DEVICE_PATHS[0],
                                                 brisel::runtime::Folder::create),
              [this](FakeRequest& request) {
                  std::unique_lock lock(mutex_);
                  if (stopped_) {
                      ++held_;
                      resumed_.wait(lock, [this] { return !stopped_; });
                  }
                  return FakeAnswer{0, std::vector<std::byte>(request.outLength), {}};
              })) {}
    StoppableZeroDevice(const StoppableZeroDevice&) = delete;
    StoppableZeroDevice& operator=(const StoppableZeroDevice&) = delete;
    ~StoppableZeroDevice() {
        resume(); // the held requests end, so the device's threads can be joined
        device_.reset();
    }

    void stop() {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    void resume() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = false;
        }
        resumed_.notify_all();
    }
    int held() const {
        const std::lock_guard lock(mutex_);
        return held_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable resumed_;
    bool stopped_ = false;
    int held_ = 0;
    std::unique_ptr<FakeDevice> device_;
};

class AWindowWhoseDeviceStops : public WindowTest {
protected:
    void TearDown() override {
        WindowTest::TearDown();
        device_.reset();
    }

    // Waits with the event loop turning, so the window's retries and reports run.
    template <class Predicate> bool waitFor(Predicate&& done) {
        return brisel::testing::waitUntil(std::forward<Predicate>(done), kPanelsOwnTime, [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        });
    }

    // Long enough for an open's handshake on a loaded machine; a held request uses it up.
    const brisel::testing::DeviceAnswerLimit limit_{2s};
    std::unique_ptr<StoppableZeroDevice> device_ = std::make_unique<StoppableZeroDevice>();
};

TEST_F(AWindowWhoseDeviceStops, saysOncePerStallThatTheDeviceDoesNotAnswer) {
    // The steps run with standard output captured, so they say what failed instead of
    // asserting (a failure's text would go into the capture).
    const auto steps = [&]() -> std::string {
        device_->stop();
        MainWindow& w = window(); // its device check, after the open, runs out
        if (!w.deviceStall->stalled()) {
            return "the check that ran out did not begin the stall";
        }
        // More time-outs in the same stall: the retries' meter threads meet the stopped
        // device, and the window's and the dialog's own requests (they share the stall) run
        // out too.
        if (!waitFor([&] { return device_->held() >= 3; })) {
            return "the retries did not look for the device";
        }
        w.deviceStall->noteTimedOut();
        w.audio_set_windows->deviceStall->noteTimedOut();

        // The device answers a meter poll again: the stall ends and the window reconnects.
        // The meter threads the retries dropped end with their requests, so none of them
        // is left to run out later.
        device_->resume();
        if (!waitFor([&] {
                return !w.deviceStall->stalled() && !w.timerForFreshDevice.isActive() &&
                       w.mixer_meter_thread && w.mixer_meter_thread->isRunning() &&
                       MainWindow::meterThreadCount() == 1;
            })) {
            return "the window did not reconnect once the device answered";
        }

        // It stops again while the next retry's connection is open: a second stall.
        w.mixer_meter_thread->requestStop();
        if (!w.mixer_meter_thread->wait(QDeadlineTimer(kPanelsOwnTime))) {
            return "the meter thread did not end";
        }
        device_->stop();
        w.handle_meter_thread();
        if (!w.deviceStall->stalled()) {
            return "the second stall did not begin";
        }
        w.deviceStall->noteTimedOut();
        return {};
    };
    std::string failed;
    std::string said;
    {
        StdoutCapture capture;
        failed = steps();
        said = capture.text();
    }
    ASSERT_EQ(failed, "");
    EXPECT_EQ(countOf(said, kStallLine), 2);
}

} // namespace
