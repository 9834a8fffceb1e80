// BriselMixer as a program beside brisel-busd: one panel per runtime folder, a panel killed
// outright does not block the next one, and a quit signal ends the panel with its state
// stored.

#include "e2e_support.h"

#include <fstream>

namespace {

using namespace e2e;

constexpr std::string_view kAlreadyRunning = "Brisel Mixer is already running.";
// Printed once the connected device's strips are built and the driver pipe is served.
constexpr std::string_view kConnected = "Pipe created";
// Printed once the window is built and the device has answered.
constexpr std::string_view kDeviceChecked = "device check success";

class MixerProgram : public EndToEndTest {
protected:
    Program& startPanel() {
        return *panels_.emplace_back(
            std::make_unique<Program>(QStringLiteral(BRISEL_MIXER), QStringList{}));
    }

    // Panels still running are asked to quit: a killed one would leave its single-instance
    // segment behind in the system.
    void TearDown() override {
        for (const auto& panel : panels_) {
            EXPECT_TRUE(panel->signalAndWait(SIGTERM)) << panel->output();
        }
        panels_.clear();
        EndToEndTest::TearDown();
    }

    std::vector<std::unique_ptr<Program>> panels_;
};

TEST_F(MixerProgram, aSecondPanelSaysSoAndExitsWithZeroWhileTheFirstRunsOn) {
    Program& first = startPanel();
    ASSERT_TRUE(first.waitForOutput(kConnected)) << first.output();

    Program& second = startPanel();
    ASSERT_TRUE(second.waitForExit()) << second.output();
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.countPrinted(kAlreadyRunning), 1) << second.output();
    // The guard comes first: the second panel neither reads its settings nor connects.
    EXPECT_FALSE(second.printed("pannel.json")) << second.output();
    EXPECT_FALSE(second.printed("device check")) << second.output();
    EXPECT_TRUE(first.running());
    EXPECT_FALSE(first.printed(kAlreadyRunning));
}

TEST_F(MixerProgram, aPanelKilledOutrightDoesNotBlockTheNextOne) {
    Program& killed = startPanel();
    ASSERT_TRUE(killed.waitForOutput(kConnected)) << killed.output();
    ASSERT_TRUE(killed.signalAndWait(SIGKILL));

    Program& next = startPanel();
    ASSERT_TRUE(next.waitForOutput(kConnected)) << next.output();
    EXPECT_FALSE(next.printed(kAlreadyRunning));

    // Clearing what the killed panel left must not clear a live panel's guard.
    Program& third = startPanel();
    ASSERT_TRUE(third.waitForExit()) << third.output();
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(third.printed(kAlreadyRunning)) << third.output();
    EXPECT_TRUE(next.running());
}

class AQuitSignal : public MixerProgram, public ::testing::WithParamInterface<int> {};

TEST_P(AQuitSignal, endsThePanelWithItsStateStored) {
    Program& panel = startPanel();
    ASSERT_TRUE(panel.waitForOutput(kDeviceChecked)) << panel.output();
    ASSERT_TRUE(panel.signalAndWait(GetParam())) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_TRUE(panel.printed("app quit")) << panel.output();
    const auto stored = userFile("pannel.json");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains("WindowWidth")) << stored->dump();

    // The panel let go of its guard: the next one starts.
    Program& next = startPanel();
    EXPECT_TRUE(next.waitForOutput(kDeviceChecked)) << next.output();
}

INSTANTIATE_TEST_SUITE_P(Signals, AQuitSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

} // namespace
