// The main window's shell behaviour in-process, against a simulated device on the test's own
// runtime folder: connection and retry, the device check, reconnection, the master volume
// slot, driver messages, the settings button rule, Quit and the preset reload.

#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/DroppedThreads.h"
#include "gui/uis/windows/main_window/MixerMeterThread.h"
#include "gui/uis/windows/main_window/PipeThread.h"
#include "gui/uis/windows/main_window/QuitSignals.h"
#include "gui/uis/windows/main_window/ReadMasterVolumeThread.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/trayIcon.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "shell_test_support.h"
#include "window/window_fixture.h"

#include <windows.h>

#include <gmock/gmock.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <optional>

using namespace window_test;
using shell_test::countOf;
using shell_test::waitUntil;

namespace {

// How long a test waits for what the panel does in its own time (a rebuild, a retry, a
// recall): no promise, so long enough for a sanitizer build on a machine busy with others.
constexpr std::chrono::seconds kPanelsOwnTime{120};

class ShellWindow : public WindowWithDeviceTest {
protected:
    std::size_t countCode(uint32_t code) const {
        std::size_t n = 0;
        for (const auto& entry : log()) {
            n += entry.code == code;
        }
        return n;
    }

    // The output-volume frames sent: their channel bytes in order.
    std::vector<int> outputVolumeChannels() const {
        std::vector<int> channels;
        for (const auto& entry : log()) {
            if (entry.code == USB_CONTROL_WRITE && entry.input.size() == USB_CONTROL_FRAME_SIZE &&
                entry.input[1] == std::byte{AUDIO_OUT_FU_ID} &&
                entry.input[3] == std::byte{AUDIO_FU_CONTROL_VOLUME}) {
                channels.push_back(std::to_integer<int>(entry.input[4]));
            }
        }
        return channels;
    }

    // The device-change broadcasts posted since the record was last cleared.
    static int deviceChangeBroadcasts() {
        int n = 0;
        for (const auto& posted : brisel::shell::record().messages) {
            n += posted.window == HWND_BROADCAST && posted.message == WM_DEVICECHANGE &&
                 posted.wParam == DBT_DEVNODES_CHANGED;
        }
        return n;
    }

    bool meterThreadRunsAndReported(MainWindow& w) {
        return waitUntil(
            [&] {
                return w.mixer_meter_thread && w.mixer_meter_thread->isRunning() &&
                       !w.timerForFreshDevice.isActive();
            },
            kPanelsOwnTime);
    }
};

TEST_F(ShellWindow, aListedProductIsBuiltRecalledAndPolled) {
    startDevice(0x0002);
    brisel::shell::clearRecord();
    MainWindow& w = window();
    EXPECT_EQ(G_DEVICE_PID, "0x0002");
    EXPECT_FALSE(G_IN_MIXER_STRIP_LIST.empty());
    EXPECT_EQ(outputVolumeChannels(), (std::vector<int>{1, 2, 5, 6}));
    EXPECT_EQ(deviceChangeBroadcasts(), 1); // the system hears of the device's endpoints
    ASSERT_TRUE(w.masterVolumeThread && w.pipe_thread && w.pipe);
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    // The recall runs once, 200 ms later: the first output bus is the current one.
    EXPECT_EQ(w.timerForRecall->interval(), 200);
    ASSERT_TRUE(waitUntil([&] { return !w.timerForRecall->isActive(); }));
    ASSERT_EQ(G_BUS_SELECTED.size(), 1u);
    EXPECT_EQ(G_BUS_SELECTED[0], (json{{"1", G_OUT_MIXER_STRIP_LIST.front()->index}}));
}

TEST_F(ShellWindow, productOneGetsTwoOutputVolumes) {
    startDevice(0x0001);
    window();
    EXPECT_EQ(outputVolumeChannels(), (std::vector<int>{1, 2}));
}

TEST_F(ShellWindow, anUnlistedProductOnlyPolls) {
    startDevice(0x0007);
    brisel::shell::clearRecord();
    MainWindow& w = window();
    EXPECT_EQ(G_DEVICE_PID, "0x0007");
    EXPECT_TRUE(G_IN_MIXER_STRIP_LIST.empty());
    EXPECT_TRUE(outputVolumeChannels().empty());
    EXPECT_EQ(deviceChangeBroadcasts(), 0);
    EXPECT_FALSE(w.masterVolumeThread);
    EXPECT_FALSE(w.pipe_thread);
    EXPECT_TRUE(meterThreadRunsAndReported(w));
}

TEST_F(ShellWindow, aFailingDeviceCheckRetriesWithoutAMeterThread) {
    startDevice();
    device_->failRequests(USB_CONTROL_WRITE);
    StdoutCapture output;
    MainWindow& w = window();
    const std::string lines = output.text();
    EXPECT_EQ(countOf(lines, "device check fail\n"), 1);
    EXPECT_EQ(countOf(lines, "device check success"), 0);
    EXPECT_TRUE(w.timerForFreshDevice.isActive());
    EXPECT_EQ(w.timerForFreshDevice.interval(), 100);
    EXPECT_FALSE(w.mixer_meter_thread->isRunning());
    EXPECT_EQ(countCode(GET_DEVICE_PID), 0u);
    EXPECT_TRUE(G_IN_MIXER_STRIP_LIST.empty());
}

TEST_F(ShellWindow, withoutADeviceItKeepsRetryingAndConnectsOnceOneAppears) {
    MainWindow& w = window();
    ASSERT_TRUE(waitUntil([&] { return w.timerForFreshDevice.isActive(); }));
    EXPECT_EQ(w.timerForFreshDevice.interval(), 100);
    EXPECT_TRUE(G_IN_MIXER_STRIP_LIST.empty());
    startDevice(0x0001);
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    EXPECT_FALSE(G_IN_MIXER_STRIP_LIST.empty());
    // No tray on the offscreen desktop: the window stays shown through the retries.
    EXPECT_TRUE(w.isVisible());
}

TEST_F(ShellWindow, aLostDeviceIsReconnectedAndRebuiltWithOneMeterThread) {
    startDevice(0x0001);
    MainWindow& w = window();
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    const unsigned firstGeneration = w.meterGeneration();
    const ChannelStrip* firstStrip = G_IN_MIXER_STRIP_LIST.front();

    device_->setHidden(true);
    ASSERT_TRUE(
        waitUntil([&] { return w.timerForFreshDevice.isActive() && !w.pipe; }, kPanelsOwnTime));
    device_->setHidden(false);
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    EXPECT_GT(w.meterGeneration(), firstGeneration);      // a new meter thread
    EXPECT_NE(G_IN_MIXER_STRIP_LIST.front(), firstStrip); // rebuilt
    ASSERT_TRUE(w.pipe && w.pipe_thread && w.pipe_thread->isRunning());

    // The reconnection replaced the meter thread; the one before it had ended, so never two
    // threads write the levels (the new one may already have ended with a failed read).
    EXPECT_LE(w.meterThreadCount(), 1);
}

TEST_F(ShellWindow, masterVolumeFollowsTheDeviceOnlyWithLinkAndRestartsAudioAtHundredErrors) {
    startDevice(0x0001);
    MainWindow& w = window();
    StdoutCapture output;
    w.masterVolumeThreadCallBack({0xFFF6, 1, 0}); // LINK off: recorded, not shown
    EXPECT_EQ(w.old_monitor_volume, -10);
    EXPECT_EQ(w.speaker_knob->value, -80);
    w.monitorLinkButton->set_value(1);
    w.masterVolumeThreadCallBack({0xFFF6, 1, 0}); // no change: the knob stays
    EXPECT_EQ(w.speaker_knob->value, -80);
    w.masterVolumeThreadCallBack({0xFFEC, 0, 99}); // -20
    EXPECT_EQ(w.speaker_knob->value, -19);
    EXPECT_EQ(w.usb_error_label->text(), "Usb Errors Count:  99");
    EXPECT_EQ(w.usb_error_label->styleSheet(), "color: gray");
    EXPECT_EQ(w.usb_error_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(device_->state().audioRestarts, 0u);
    w.masterVolumeThreadCallBack({0xFFEC, 0, 100});
    EXPECT_EQ(w.usb_error_label->styleSheet(), "color: red");
    EXPECT_EQ(device_->state().audioRestarts, 1u);
    w.masterVolumeThreadCallBack({0xFFEC, 0, 150});
    EXPECT_EQ(device_->state().audioRestarts, 2u);
    w.masterVolumeThreadCallBack({0xFFEC, 0, 3});
    EXPECT_EQ(w.usb_error_label->styleSheet(), "color: gray");
    EXPECT_EQ(device_->state().audioRestarts, 2u);
    const std::string lines = output.text();
    EXPECT_EQ(countOf(lines, "master volume: "), 6); // one per call, whatever changed
    EXPECT_EQ(countOf(lines, "convert to signed 16bit: -20\n"), 4);
}

struct SignedCase {
    qint64 word;
    int value;
};

class SignedWord : public ::testing::TestWithParam<SignedCase> {};

TEST_P(SignedWord, bitFifteenMakesItNegative) {
    StdoutCapture quiet;
    EXPECT_EQ(MainWindow::convert_to_signed_16bit(GetParam().word), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Words, SignedWord,
                         ::testing::Values(SignedCase{65526, -10}, SignedCase{32767, 32767},
                                           SignedCase{32768, -32768}, SignedCase{0, 0}));

TEST_F(ShellWindow, driverMessagesResetTheSettingsButtonCount) {
    startDevice(0x0001);
    MainWindow& w = window();
    StdoutCapture output;
    w.pipe_data({64, 1024, 44100, 1, 0});
    EXPECT_EQ(w.asioStatus, 1u);
    EXPECT_EQ(w.audio_set_windows->asioStatus, 1u);
    EXPECT_TRUE(w.audio_set_windows->windowFlags() & Qt::WindowStaysOnTopHint);
    for (int press = 1; press <= 3; ++press) {
        w.aduio_setting();
        EXPECT_FALSE(w.audio_set_windows->isVisible()) << press;
    }
    w.aduio_setting();
    EXPECT_TRUE(w.audio_set_windows->isVisible());
    w.audio_set_windows->close();
    w.pipe_data({64, 1024, 44100, 1, 0});
    EXPECT_EQ(w.clickSetupButtonCount, 0);
    w.aduio_setting();
    EXPECT_FALSE(w.audio_set_windows->isVisible());
    const std::string lines = output.text();
    EXPECT_EQ(countOf(lines, "pipe data asio status 1\n"), 2);
    EXPECT_EQ(countOf(lines, "audio setting status 1 4\n"), 1);
}

TEST_F(ShellWindow, quitStopsEveryThreadStoresThePanelAndEndsWithZero) {
    startDevice(0x0001);
    MainWindow& w = window();
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    std::optional<int> ended;
    w.endProcess = [&](int status) { ended = status; };
    w.cue_knob->set_value(-33);
    fs::remove(userSettings() / "pannel.json"); // only Quit's own store may bring it back
    brisel::shell::clearRecord();
    StdoutCapture output;
    w.tray_icon->quitAction->trigger();
    const std::string lines = output.text();
    ASSERT_EQ(ended, 0);
    EXPECT_TRUE(w.mixer_meter_thread->isFinished());
    EXPECT_TRUE(w.masterVolumeThread->isFinished());
    EXPECT_TRUE(w.pipe_thread->isFinished());
    const auto stored = userFile("pannel.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("cueValue", 0), -33);
    EXPECT_EQ(stored->value("WindowWidth", 0), w.width());
    const auto record = brisel::shell::record();
    ASSERT_FALSE(record.messages.empty());
    EXPECT_EQ(record.messages.back().message, WM_DEVICECHANGE);
    EXPECT_EQ(record.messages.back().wParam, DBT_DEVNODES_CHANGED);
    EXPECT_EQ(countOf(lines, "app quit"), 0);
}

// A meter thread the device holds up (here its pause hook holds it, as a request that gets
// no answer would) is waited for a moment only: Quit, the window going and a reconnection
// each go on without it, and it is deleted once it has ended.
enum class HeldThreadEnd { trayQuit, windowGoing, reconnection };

class WithHeldMeterThread : public ShellWindow {
protected:
    void TearDown() override {
        release_.set_value();
        EXPECT_TRUE(droppedThreads().waitAll(QDeadlineTimer(std::chrono::seconds(10))));
        ShellWindow::TearDown();
    }

    // The window's next meter thread is held at its first pause until the test ends.
    void holdTheNextMeterThread(MainWindow& w) {
        w.meterThreadMade = [this](MixerMeterThread& thread) {
            thread.onPause = [this] {
                held_ = true;
                released_.wait_for(std::chrono::minutes(2)); // a fault still lets the test end
            };
        };
    }

    // A new meter thread, made by a reconnection while the device is there and held at its
    // first pause; nothing when it never got there.
    QPointer<MixerMeterThread> holdANewMeterThread(MainWindow& w) {
        holdTheNextMeterThread(w);
        w.handle_meter_thread();
        if (!waitUntil([&] { return held_.load(); })) {
            return nullptr;
        }
        return w.mixer_meter_thread.get();
    }

    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::atomic<bool> held_{false};
};

class HeldMeterThread : public WithHeldMeterThread,
                        public ::testing::WithParamInterface<HeldThreadEnd> {};

TEST_P(HeldMeterThread, isWaitedForAMomentOnly) {
    startDevice(0x0007); // no strips, no start-up sequence: the ends are short on a busy machine
    MainWindow& w = window();
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    const QPointer<MixerMeterThread> heldThread = holdANewMeterThread(w);
    ASSERT_TRUE(heldThread) << "the new meter thread never paused";
    std::optional<int> ended;
    w.endProcess = [&](int status) { ended = status; };

    QElapsedTimer clock;
    clock.start();
    switch (GetParam()) {
    case HeldThreadEnd::trayQuit:
        w.tray_icon->quitAction->trigger();
        EXPECT_EQ(ended, 0);
        break;
    case HeldThreadEnd::windowGoing:
        SetupMainWindow::deleteAllChannels(w);
        window_.reset();
        break;
    case HeldThreadEnd::reconnection:
        w.meterThreadMade = [](MixerMeterThread&) {};
        w.handle_meter_thread();
        EXPECT_NE(w.mixer_meter_thread.get(), heldThread.data());
        break;
    }
    // Only a wait for the held thread comes near its hold; a busy machine stretches any
    // window's going by seconds, and how short the moment is belongs to the benchmarks.
    EXPECT_LT(clock.elapsed(), 30000) << "the held thread was waited for";
    EXPECT_TRUE(heldThread) << "a running thread was deleted";
    EXPECT_TRUE(heldThread && heldThread->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldMeterThread,
                         ::testing::Values(HeldThreadEnd::trayQuit, HeldThreadEnd::windowGoing,
                                           HeldThreadEnd::reconnection),
                         [](const auto& info) {
                             switch (info.param) {
                             case HeldThreadEnd::trayQuit:
                                 return "trayQuit";
                             case HeldThreadEnd::windowGoing:
                                 return "windowGoing";
                             case HeldThreadEnd::reconnection:
                                 return "reconnection";
                             }
                             return "unknown";
                         });

// A retry leaves the previous attempt's meter thread to end on its own: the GUI thread holds
// only the retry's own open, which fails at once here with the device gone.
TEST_F(WithHeldMeterThread, isNotWaitedForByTheNextRetry) {
    startDevice(0x0001);
    MainWindow& w = window();
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    const QPointer<MixerMeterThread> heldThread = holdANewMeterThread(w);
    ASSERT_TRUE(heldThread) << "the new meter thread never paused";
    device_.reset();
    w.meterThreadMade = [](MixerMeterThread&) {};

    QElapsedTimer clock;
    clock.start();
    w.handle_meter_thread();
    EXPECT_LT(clock.elapsed(), MainWindow::stopPatience.count())
        << "the retry waited for the thread before it";
    EXPECT_NE(w.mixer_meter_thread.get(), heldThread.data());
    EXPECT_TRUE(heldThread && heldThread->isRunning()) << "the held thread was not dropped";
}

// A quit in a stall has two seconds: the open in progress takes up to its one-second limit,
// and what is left is shared by the wait for the threads and the wait for the sender.
TEST_F(WithHeldMeterThread, stoppingTheThreadsLeavesTheSenderItsShareOfTheQuit) {
    constexpr qint64 quitBoundMs = 2000;
    constexpr qint64 openLimitMs = 1000;
    startDevice(0x0001);
    MainWindow& w = window();
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    const QPointer<MixerMeterThread> heldThread = holdANewMeterThread(w);
    ASSERT_TRUE(heldThread) << "the new meter thread never paused";

    QElapsedTimer clock;
    clock.start();
    w.stopThreads();
    EXPECT_LT(clock.elapsed(), quitBoundMs - openLimitMs - MainWindow::quitPatience.count())
        << "the threads were waited for too long";
    EXPECT_TRUE(heldThread && heldThread->isRunning()) << "the held thread was not dropped";
}

// Once the event loop has ended, a thread the device holds up does not keep the process: it
// ends at once with status 0, and the thread never runs into the process's static
// destruction.
TEST_F(WithHeldMeterThread, doesNotOutliveTheEndOfTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    startDevice(0x0007); // no strips: the window's own going is short even on a busy machine
    MainWindow& w = window();
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    EXPECT_EXIT(
        {
            w.meterThreadMade = [this](MixerMeterThread& thread) {
                thread.onPause = [this] {
                    held_ = true;
                    // Far longer than any quit, as a device that never answers would.
                    std::promise<void> never;
                    never.get_future().wait_for(std::chrono::minutes(2));
                    std::fputs("the held meter thread ended\n", stderr);
                };
            };
            w.handle_meter_thread();
            const bool held = waitUntil([&] { return held_.load(); }, std::chrono::minutes(1));
            window_.release(); // the end of the process deletes it
            std::exit(held ? endPanelProcess(0) : 3);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("held meter thread")));
}

// A quit signal that comes while a retry is due ends the event loop without that retry: a
// device that does not answer would hold the loop's end for the retry's open.
TEST_F(ShellWindow, aQuitSignalEndsTheLoopWithoutTheRetryDueWithIt) {
    MainWindow& w = window(); // no device: the retry runs
    ASSERT_TRUE(w.timerForFreshDevice.isActive() ||
                waitUntil([&] { return w.timerForFreshDevice.isActive(); }));
    const QuitSignals quitSignals(*qApp);
    const unsigned generation = w.meterGeneration();
    ASSERT_EQ(::raise(SIGTERM), 0);
    w.timerForFreshDevice.start(0); // due in the same turn of the loop as the signal
    QTimer safety;                  // a loop the signal does not end still ends the test
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QApplication::exit(1); });
    safety.start(std::chrono::seconds(30));
    EXPECT_EQ(QApplication::exec(), 0) << "the signal did not end the loop";
    EXPECT_EQ(w.meterGeneration(), generation) << "a retry ran after the quit signal";
    EXPECT_FALSE(w.timerForFreshDevice.isActive());
}

// Quit gives the requests the sender still has for the device its patience, and no more.
struct SenderAtQuit {
    const char* name;
    std::chrono::milliseconds busyFor;
    bool idleAtTheEnd;
};

class QuitWithTheSenderBusy : public ShellWindow,
                              public ::testing::WithParamInterface<SenderAtQuit> {};

TEST_P(QuitWithTheSenderBusy, waitsForItsRequestsWithinItsPatienceOnly) {
    startDevice(0x0001);
    MainWindow& w = window();
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    std::optional<bool> idleAtTheEnd;
    w.endProcess = [&](int) {
        idleAtTheEnd = deviceSender().waitForIdle(std::chrono::milliseconds(0));
    };
    deviceSender().submit(std::make_shared<PauseWork>(GetParam().busyFor));
    QElapsedTimer clock;
    clock.start();
    w.tray_icon->quitAction->trigger();
    EXPECT_LT(clock.elapsed(), 2000) << "Quit waited past its patience";
    EXPECT_EQ(idleAtTheEnd, GetParam().idleAtTheEnd);
    EXPECT_TRUE(deviceSender().waitForIdle(std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(
    Sender, QuitWithTheSenderBusy,
    ::testing::Values(SenderAtQuit{"shorterThanThePatience", std::chrono::milliseconds(300), true},
                      SenderAtQuit{"longerThanThePatience", std::chrono::seconds(3), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellWindow, aPresetLoadReplacesTheWindowAndLeavesNoStripOfTheOldOne) {
    startDevice(0x0001);
    MainWindow& w = window();
    ASSERT_TRUE(meterThreadRunsAndReported(w));
    const fs::path preset = runtime_.root() / "preset";
    fs::create_directories(preset);
    std::ofstream(preset / "pannel.json") << R"({"WindowWidth": 0})";
    w.tray_icon->askFolder = [&](const QString&) { return QString::fromStdString(preset); };

    StdoutCapture quiet;
    w.tray_icon->loadPresetAction->trigger();
    MainWindow* next = nullptr;
    for (MainWindow* panel : panelWindows()) {
        if (panel != &w) {
            next = panel;
        }
    }
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->isVisible());
    EXPECT_TRUE(w.mixer_meter_thread->isFinished());
    EXPECT_FALSE(w.timerForFreshDevice.isActive());
    // The new window started from the preset's panel state.
    EXPECT_EQ(next->pannelSettings, json({{"WindowWidth", 0}}));
    // Every strip in the lists belongs to the new window.
    for (ChannelStrip* strip : G_IN_MIXER_STRIP_LIST) {
        EXPECT_TRUE(next->isAncestorOf(strip));
    }
    // The old window is scheduled for deletion; the test owns it, so it is kept from that.
    QCoreApplication::removePostedEvents(&w, QEvent::DeferredDelete);
    SetupMainWindow::deleteAllChannels(*next);
    delete next;
}

TEST_F(ShellWindow, theRecallPutsTheStoredDeviceSettingsOnTheDeviceAndKeepsTheFile) {
    // The record is process-wide: this test leaves it as it found it.
    struct KeepDeviceSettings {
        json saved = G_DEVICE_SET_INFO;
        ~KeepDeviceSettings() { G_DEVICE_SET_INFO = saved; }
    } keep;
    G_DEVICE_SET_INFO = audio_setting::initial_device_settings();
    const json stored = {{"usb_buffer", "16"},  {"audio_buffer", "256"}, {"sampleRate", "96000"},
                         {"clock", "INTERNAL"}, {"safemode", "ON"},      {"wdmNumbers", "1"}};
    writeUserFile("deviceSetting.json", stored.dump(4));
    startDevice(0x0001);
    MainWindow& w = window();
    ASSERT_TRUE(waitUntil([&] { return w.timerForRecall && !w.timerForRecall->isActive(); },
                          kPanelsOwnTime));
    const auto state = device_->state();
    EXPECT_EQ(state.sampleRate, 96000u);
    EXPECT_EQ(state.bufferSize, 256u);
    EXPECT_EQ(state.usbBufferSize, 16u);
    EXPECT_EQ(userFile("deviceSetting.json"), stored);
}

} // namespace
