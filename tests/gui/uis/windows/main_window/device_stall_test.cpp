// A device that stops answering: a connection notes that its open or one of its requests ran
// out of the time limit, and the window's DeviceStall begins one stall at the first such
// time-out, told once however many time-outs follow, until the device answers again.

#include "brisel/device_hooks.h"
#include "brisel/fake_device.h"
#include "brisel/runtime.h"
#include "brisel/test_runtime.h"
#include "brisel/wire.h"
#include "gui/uis/windows/main_window/DeviceStall.h"
#include "gui/uis/windows/main_window/IoControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>

namespace {

using brisel::testing::FakeAnswer;
using brisel::testing::FakeDevice;
using brisel::testing::FakeRequest;
using namespace std::chrono_literals;

std::filesystem::path bus0Socket() {
    return *brisel::runtime::deviceSocketPath(BRISEL_BUS_DEVICE_PATHS[0],
                                              brisel::runtime::Folder::create);
}

// Bus 0 answering every request (success, no data) until it is stopped; from then on it
// holds each request it gets, as a device whose process was stopped does, until it goes.
class StoppableDevice {
public:
    explicit StoppableDevice(uint32_t refusedCode = 0)
        : device_(
              std::make_unique<FakeDevice>(bus0Socket(), [this, refusedCode](FakeRequest& request) {
                  if (stopped_.load()) {
                      released_.wait();
                  }
                  return FakeAnswer{request.code == refusedCode ? ERROR_GEN_FAILURE : 0, {}, {}};
              })) {}
    StoppableDevice(const StoppableDevice&) = delete;
    StoppableDevice& operator=(const StoppableDevice&) = delete;
    ~StoppableDevice() {
        release_.set_value(); // the held requests end, so the device's threads can be joined
        device_.reset();
    }

    void stop() { stopped_.store(true); }

private:
    std::atomic<bool> stopped_{false};
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::unique_ptr<FakeDevice> device_;
};

// The stall the pollers and the sender leave is process-wide: no test leaves one behind.
class StallTest : public ::testing::Test {
protected:
    StallTest() {
        BriselIoControl::forgetReportedPaths();
        DeviceStall().noteAnswered();
    }
    ~StallTest() override { DeviceStall().noteAnswered(); }

    // A stall that counts how often it was told that one began.
    std::unique_ptr<DeviceStall> countingStall() {
        auto stall = std::make_unique<DeviceStall>();
        stall->stopped = [this] { ++begun_; };
        return stall;
    }

    std::unique_ptr<BriselIoControl> openedConnection() {
        auto connection = std::make_unique<BriselIoControl>();
        ::testing::internal::CaptureStdout();
        const bool opened = connection->createDevice();
        const std::string said = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(opened) << said;
        return connection;
    }

    brisel::testing::TempRuntime runtime_;
    int begun_ = 0;
};

struct RequestCase {
    std::string name;
    std::function<bool(BriselIoControl&)> answered; // whether the request got its answer
    friend void PrintTo(const RequestCase& request, std::ostream* out) { *out << request.name; }
};

// Long enough for the open's handshake on a loaded machine under a sanitizer; the request
// after the stop uses it up in every case, as the device never answers it.
constexpr auto kAnswerLimit = 2s;

class ARequestOnAnOpenConnection : public StallTest,
                                   public ::testing::WithParamInterface<RequestCase> {
protected:
    const brisel::testing::DeviceAnswerLimit limit_{kAnswerLimit};
};

// The device answers the open and a first request, then stops: the request after the stop
// runs out, and that is a time-out of the connection, which begins the stall.
TEST_P(ARequestOnAnOpenConnection, thatRunsOutIsATimeOutAndBeginsTheStall) {
    StoppableDevice device;
    const auto connection = openedConnection();
    ASSERT_TRUE(connection->is_open());
    ASSERT_TRUE(connection->io_set_master_mute(0)) << "the device did not answer before its stop";
    ASSERT_FALSE(connection->timedOut());

    device.stop();
    ::testing::internal::CaptureStdout();
    const bool answered = GetParam().answered(*connection);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(connection->timedOut()) << "the request ran out, but the connection says not";

    const auto stall = countingStall();
    stall->note(*connection);
    EXPECT_TRUE(stall->stalled());
    EXPECT_EQ(begun_, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ARequestOnAnOpenConnection,
    ::testing::Values(
        RequestCase{"setter", [](auto& io) { return io.io_set_master_volume(-10); }},
        RequestCase{"valueRead", [](auto& io) { return io.io_get_device_pid().has_value(); }},
        RequestCase{"hardwareStatus",
                    [](auto& io) { return !is_none(io.io_get_vol_mute_error()); }},
        RequestCase{"frameWrite", [](auto& io) { return io.io_close_feedback(); }},
        RequestCase{"frameRead", [](auto& io) { return io.io_get_firmware_version().has_value(); }},
        RequestCase{"meterRead",
                    [](auto& io) {
                        MIXER_METER_DATA_STRUCT meters{};
                        return io.io_get_meter_data(meters);
                    }},
        RequestCase{"wholeMixRecord",
                    [](auto& io) { return io.io_set_mixer(MIXER_MIX_DATA_STRUCT{}); }}),
    [](const auto& info) { return info.param.name; });

// The same time-out met on the strips' sender or a poller stalls the window as well.
TEST_F(StallTest, aRequestThatRunsOutOnAThreadOfItsOwnStallsTheWindow) {
    const brisel::testing::DeviceAnswerLimit limit{kAnswerLimit};
    StoppableDevice device;
    const auto connection = openedConnection();
    ASSERT_TRUE(connection->is_open());
    device.stop();
    MIXER_METER_DATA_STRUCT meters{};
    EXPECT_FALSE(connection->io_get_meter_data(meters));

    const DeviceStall window;
    ASSERT_FALSE(window.stalled());
    DeviceStall::noteTimedOutOffThread(*connection);
    EXPECT_TRUE(window.stalled());
}

// A device that answers with a refusal has answered: nothing stalls.
TEST_F(StallTest, aRequestTheDeviceRefusesIsNoTimeOut) {
    const brisel::testing::DeviceAnswerLimit patience; // the refusal is under test, not time
    const StoppableDevice device(IOCTL_SET_MASTER_MUTE);
    const auto connection = openedConnection();
    ASSERT_TRUE(connection->is_open());
    EXPECT_FALSE(connection->io_set_master_mute(1));
    EXPECT_FALSE(connection->timedOut());

    const auto stall = countingStall();
    stall->note(*connection);
    EXPECT_FALSE(stall->stalled());
    EXPECT_EQ(begun_, 0);
}

// A connection whose open ran out: bus 0 takes connections into its queue and never answers
// the open's handshake. Only the limit has to pass, so it may be short.
std::unique_ptr<BriselIoControl> connectionWhoseOpenTimedOut() {
    const brisel::testing::DeviceAnswerLimit limit{100ms};
    const brisel::wire::UniqueFd listener = brisel::wire::listenSeqpacket(bus0Socket().c_str());
    EXPECT_TRUE(listener);
    auto connection = std::make_unique<BriselIoControl>();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(connection->createDevice());
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(connection->timedOut());
    return connection;
}

// Every request of a stall may run out, the same connection may be noted after each of its
// requests, and a window's several users note theirs: the stall is told once, and once more
// for the next stall after the device answered again.
TEST_F(StallTest, isToldOncePerStallHoweverManyTimeOutsItMeets) {
    const auto timedOut = connectionWhoseOpenTimedOut();
    const BriselIoControl answering;
    ASSERT_FALSE(answering.timedOut());
    const auto stall = countingStall();

    stall->note(*timedOut);
    ASSERT_TRUE(stall->stalled());
    stall->note(*timedOut);
    stall->noteTimedOut();
    stall->note(answering);
    stall->note(*timedOut);
    stall->noteTimedOut();
    EXPECT_TRUE(stall->stalled());
    EXPECT_EQ(begun_, 1) << "the first stall was told more than once";

    stall->noteAnswered();
    EXPECT_FALSE(stall->stalled());
    stall->note(answering);
    EXPECT_EQ(begun_, 1) << "a connection that got its answers began a stall";

    stall->noteTimedOut();
    stall->note(*timedOut);
    stall->noteTimedOut();
    EXPECT_TRUE(stall->stalled());
    EXPECT_EQ(begun_, 2) << "the second stall was not told once";
}

// A time-out on a poller or the sender stalls the window without telling it (those threads
// have their own way back); the window's own time-out within that stall tells it once.
TEST_F(StallTest, aTimeOutOffTheGuiThreadStallsAndTheWindowsOwnIsToldOnce) {
    const auto stall = countingStall();
    DeviceStall::noteTimedOutOffThread();
    DeviceStall::noteTimedOutOffThread();
    EXPECT_TRUE(stall->stalled());
    EXPECT_EQ(begun_, 0);

    stall->noteTimedOut();
    stall->noteTimedOut();
    DeviceStall::noteTimedOutOffThread();
    stall->noteTimedOut();
    EXPECT_EQ(begun_, 1);

    stall->noteAnswered();
    EXPECT_FALSE(stall->stalled());
    EXPECT_FALSE(DeviceStall().stalled()) << "the answer did not end the stall for every window";
}

} // namespace
