// The control socket's waits under signals: a signal that interrupts a wait neither ends
// the connection nor gives the client more time than its limit.

#include "brisel/busdriver/control.h"
#include "brisel/child_process.h"
#include "brisel/wait_until.h"
#include "control_stream.h"
#include "device_fixture.h"
#include "signal_storm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <string>

namespace brisel::busdriver::testing {
namespace {

using namespace std::chrono_literals;
using brisel::testing::waitUntil;

// With a storm, every thread of the process but the test's takes a signal every hundred
// microseconds or so, each interrupting the wait it lands in.
class BusControlSignals : public BusDevice, public ::testing::WithParamInterface<bool> {
protected:
    static void SetUpTestSuite() { keepInterruptingHandler(SIGUSR2); }

    void SetUp() override {
        if (stormy() && !brisel::testing::emulatorWords().empty()) {
            GTEST_SKIP() << "every thread of this process includes the emulator's own";
        }
        BusDevice::SetUp();
        control.start();
        storm.emplace(stormy() ? everyOtherThread(SIGUSR2) : std::function<void()>([] {}),
                      std::chrono::microseconds(100));
    }

    bool stormy() const { return GetParam(); }

    ControlServer control{device, 0};
    std::optional<SignalStorm> storm;
};

// An interrupted wait for the rest of the line was taken for a client that sent none.
TEST_P(BusControlSignals, aLineSentInPiecesIsAnswered) {
    for (const char* line : {"[\"state\"]\n", "[\"log\"]\n", "[\"stamps\"]\n"}) {
        for (int i = 0; i < 8; ++i) {
            const auto answer = answerToLineInPieces(control.path(), line, *storm);
            ASSERT_TRUE(answer) << line << " round " << i << ": dropped";
            EXPECT_EQ(answer->rfind("{\"ok\":true}\n", 0), 0u) << *answer;
        }
    }
}

// Each send waited the whole limit again, after taking part of the answer or after a
// signal: 4 s for a client that never reads, and never under a storm.
TEST_P(BusControlSignals, aClientThatNeverReadsIsDroppedWithinTheWriteLimit) {
    const std::vector<std::byte> mix(MixRecord::kByteSize, std::byte{0x3C});
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(request(IOCTL_SET_MIXER, mix).status, 0u);
    }
    const wire::UniqueFd stuck = connectStream(control.path());
    ASSERT_TRUE(sendText(stuck.get(), "[\"log\"]\n"));
    const auto hungUp = [&] {
        pollfd polled{stuck.get(), POLLRDHUP, 0};
        return ::poll(&polled, 1, 0) > 0 && (polled.revents & (POLLRDHUP | POLLHUP));
    };
    ASSERT_TRUE(waitUntil(hungUp, 60s)) << "never dropped";
    const int queued = queuedForReading(stuck.get());
    EXPECT_LT(queued, 24 * static_cast<int>(MixRecord::kByteSize) * 2)
        << "given up before the whole log";
}

INSTANTIATE_TEST_SUITE_P(Table, BusControlSignals, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "storm" : "quiet"; });

} // namespace
} // namespace brisel::busdriver::testing
