// BriselMixer as a program beside brisel-busd: one panel per runtime folder, a panel killed
// outright does not block the next one, and a quit signal ends the panel with its state
// stored.

#include "e2e_support.h"

#include "gui/uis/windows/main_window/PipeThread.h"
#include "gui/uis/windows/main_window/trayIcon.h"

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>

#include <sys/syscall.h>

namespace {

using namespace e2e;

constexpr std::string_view kAlreadyRunning = "Brisel Mixer is already running.";
// Printed once the connected device's strips are built and the driver pipe is served.
constexpr std::string_view kConnected = "Pipe created";
// Printed once the window is built and the device has answered.
constexpr std::string_view kDeviceChecked = "device check success";

class MixerProgram : public EndToEndTest {
protected:
    Program&
    startPanel(const QStringList& arguments = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        return *panels_.emplace_back(
            std::make_unique<Program>(QStringLiteral(BRISEL_MIXER), arguments, environment));
    }

    // The gain the device holds for an output bus (0 when it holds none or no mix).
    double deviceOutputGain(int channel) {
        const json state = deviceState();
        for (const json& cell : state.value("mixer_cells", json::array())) {
            if (cell.value("field", "") == "Out" && cell.value("channel", -1) == channel) {
                return cell.value("gain", 0.0);
            }
        }
        return 0.0;
    }

    // OUT 1 and OUT 2 at 0 dB and not muted, as a user left them.
    void storeOutputsAtZeroDb() {
        json buses = json::object();
        for (int index : {0, 1}) {
            buses["0x0001"]["OUT" + std::to_string(index)] = {{"monitorStatus", false},
                                                              {"monitorChoiced", 1},
                                                              {"headphoneStatus", false},
                                                              {"cueStatus", false},
                                                              {"soloMakeMuteStatus", false},
                                                              {"fader_value", 0.0},
                                                              {"isStereo", false},
                                                              {"isMute", false},
                                                              {"isSolo", false},
                                                              {"index", index}};
        }
        writeUserFile("buses.json", buses.dump(4));
    }

    // Whether a thread of the program waits for a message, as a device request waits for
    // its answer.
    static bool waitsInReceive(const Program& program) {
        std::error_code error;
        const std::filesystem::path tasks = "/proc/" + std::to_string(program.pid()) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream call(task.path() / "syscall");
            long number = -1;
            if (call >> number && number == SYS_recvmsg) {
                return true;
            }
        }
        return false;
    }

    // The daemon does not answer while this lives (it is stopped, not gone).
    class StoppedDaemon {
    public:
        explicit StoppedDaemon(Program& daemon) : pid_(static_cast<pid_t>(daemon.pid())) {
            ::kill(pid_, SIGSTOP);
        }
        StoppedDaemon(const StoppedDaemon&) = delete;
        StoppedDaemon& operator=(const StoppedDaemon&) = delete;
        ~StoppedDaemon() { ::kill(pid_, SIGCONT); }

    private:
        pid_t pid_;
    };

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

// Inside the second the start-up sequence holds the monitor muted: the panel ends with the
// device unmuted and the user's MUTE and bus states on file.
TEST_P(AQuitSignal, insideTheSettingsMuteLeavesNeitherTheDeviceNorTheFilesMuted) {
    storeOutputsAtZeroDb();
    writeUserFile("deviceSetting.json",
                  R"({"usb_buffer": "48", "audio_buffer": "256", "sampleRate": "48000",
                      "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "1"})");
    Program& panel = startPanel();
    ASSERT_TRUE(panel.waitForOutput("Driver is need reset!")) << panel.output();
    ASSERT_TRUE(panel.signalAndWait(GetParam())) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_EQ(storedMuteStatus(), false);
    EXPECT_EQ(storedBusMute("OUT0"), false);
    EXPECT_EQ(storedBusMute("OUT1"), false);
    EXPECT_GT(deviceOutputGain(0), 0.0) << "the monitor is left muted on the device";
    EXPECT_GT(deviceOutputGain(1), 0.0);
}

// The device stops answering: the panel still ends at once, with its state stored.
TEST_P(AQuitSignal, endsThePanelWhileTheDeviceDoesNotAnswer) {
    Program& panel = startPanel();
    // Connected, recalled and its start-up sequence done: the panel only polls now.
    ASSERT_TRUE(panel.waitForOutput("no need to change")) << panel.output();
    const StoppedDaemon stopped(*daemon_);
    // A poll went out after the stop and waits for its answer.
    ASSERT_TRUE(waitFor([&] { return waitsInReceive(panel); })) << panel.output();
    ASSERT_TRUE(panel.signalAndWait(GetParam(), std::chrono::seconds(10))) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_TRUE(panel.printed("app quit")) << panel.output();
    EXPECT_TRUE(userFile("pannel.json"));
}

TEST_F(MixerProgram, endsFromTheTrayWhileTheDeviceDoesNotAnswer) {
    MainWindow& w = window();
    ASSERT_TRUE(waitFor([&] {
        return w.pipe_thread && w.pipe_thread->isRunning() && w.timerForRecall &&
               !w.timerForRecall->isActive();
    }));
    std::optional<int> ended;
    w.endProcess = [&](int status) { ended = status; };
    const StoppedDaemon stopped(*daemon_);
    QElapsedTimer clock;
    clock.start();
    w.tray_icon->quitAction->trigger();
    EXPECT_LT(clock.elapsed(), 10000) << "Quit waited for the device";
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(userFile("pannel.json"));
}

// Qt's own options reach the application object whole: the screen probe before it takes
// them out of a copy only.
TEST_F(MixerProgram, takesQtsOptionsFromItsCommandLine) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("brisel-no-such-platform"));
    Program& panel =
        startPanel({QStringLiteral("-platform"), QStringLiteral("offscreen")}, environment);
    ASSERT_TRUE(panel.waitForOutput(kDeviceChecked)) << panel.output();
    ASSERT_TRUE(panel.signalAndWait(SIGTERM)) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
}

} // namespace
