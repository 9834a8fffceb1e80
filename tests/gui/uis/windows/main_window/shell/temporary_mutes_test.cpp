// The device's two temporary mutes, the 48 V muting window and the settings sequence's
// monitor mute, run against a simulated device, and end in the ways a window can end inside
// them: the sequence's own timer, the window going as at the end of the process, the tray's
// Quit, a preset load or reload, and one held bus strip going on its own. The device gets the
// buses back, the files keep the user's state (or the newly loaded one), nothing of a gone
// window is named, and a second apply gives back the MUTE the user left, not the first one's.

#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/MixerMeterThread.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/trayIcon.h"
#include "gui/widgets/py_combo_box/py_combo_box.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "shell_test_support.h"
#include "window/window_fixture.h"

#include <QSlider>
#include <QTest>

#include <cstring>
#include <functional>
#include <iterator>
#include <map>

using namespace window_test;
using namespace std::chrono_literals;
using shell_test::waitUntil;

namespace {

constexpr auto kForever = std::chrono::minutes(10);

// What the simulated device runs at from its start.
constexpr const char* kDeviceSettings =
    R"({"usb_buffer": "48", "audio_buffer": "512", "sampleRate": "48000",
        "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "1"})";

class TemporaryMutes : public WindowWithDeviceTest {
protected:
    void SetUp() override {
        WindowWithDeviceTest::SetUp();
        writeUserFile("deviceSetting.json", kDeviceSettings);
        startDevice(0x0001);
    }

    void TearDown() override {
        ChannelStrip::releaseMutingWindow();
        channel_strip::MutingWindow::instance().interval = 4000ms;
        for (MainWindow* panel : otherPanels()) {
            QCoreApplication::removePostedEvents(panel, QEvent::DeferredDelete);
            delete panel;
        }
        WindowWithDeviceTest::TearDown();
    }

    // Connected, its recall and start-up sequence done.
    MainWindow& connectedWindow() {
        MainWindow& w = window();
        settle(w);
        w.show(); // the clicks reach shown buttons, as the user's do
        return w;
    }

    static void settle(MainWindow& w) {
        EXPECT_TRUE(waitUntil(
            [&] {
                return w.mixer_meter_thread && w.mixer_meter_thread->isRunning() &&
                       !w.timerForFreshDevice.isActive() && w.timerForRecall &&
                       !w.timerForRecall->isActive();
            },
            30s))
            << "the panel did not connect and recall";
    }

    // The outputs at 0 dB, as the user set them: a muted bus then shows on the device.
    static void userSetsTheOutputsToZeroDb() {
        for (ChannelStrip* strip : G_OUT_MIXER_STRIP_LIST) {
            strip->slider->slider->setValue(0);
        }
    }

    static ChannelStrip& phantomPoweredInput() {
        for (ChannelStrip* strip : G_IN_MIXER_STRIP_LIST) {
            if (strip->Button_48V != nullptr) {
                return *strip;
            }
        }
        throw std::runtime_error("no input with 48 V");
    }

    // The last mix matrix the device was sent, once everything handed to the sender ran.
    MIXER_MIX_DATA_STRUCT lastMix() const {
        EXPECT_TRUE(deviceSender().waitForIdle(10s));
        MIXER_MIX_DATA_STRUCT mix{};
        bool found = false;
        for (const auto& entry : log()) {
            if (entry.code == IOCTL_SET_MIXER && entry.input.size() == sizeof(mix)) {
                std::memcpy(&mix, entry.input.data(), sizeof(mix));
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no mix was sent";
        return mix;
    }

    // The first two outputs' gains on the device (the monitor pair).
    std::pair<double, double> deviceOutputs() const {
        const MIXER_MIX_DATA_STRUCT mix = lastMix();
        return {mix.Out[0], mix.Out[1]};
    }

    // Windows a reload made, beside the test's own.
    std::vector<MainWindow*> otherPanels() const {
        std::vector<MainWindow*> panels = panelWindows();
        std::erase(panels, window_.get());
        return panels;
    }

    static bool listsNameOnlyStripsOf(const MainWindow* owner) {
        for (const StripList* list :
             {&G_IN_MIXER_STRIP_LIST, &G_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
              &G_WDM_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
              &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
            for (const ChannelStrip* strip : *list) {
                if (owner == nullptr || !owner->isAncestorOf(strip)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The tray's Quit with the end of the process recorded.
    void quitFromTheTray(MainWindow& w) {
        w.endProcess = [this](int status) { quitStatus_ = status; };
        w.tray_icon->quitAction->trigger();
        EXPECT_EQ(quitStatus_, 0);
    }

    // The window goes as the entry point deletes it once the event loop has ended, strips
    // still listed.
    void windowGoesAsAtTheEnd() {
        window_.reset();
        runDeferredDeletes();
        EXPECT_TRUE(listsNameOnlyStripsOf(nullptr)) << "the lists name strips that are gone";
    }

    std::optional<int> quitStatus_;

public:
    // A preset folder holding the user's own buses.
    fs::path presetFolder() const {
        const fs::path source = runtime_.root() / "preset";
        fs::create_directories(source);
        std::ofstream(source / "buses.json") << userFile("buses.json")->dump(4);
        return source;
    }
};

// ---- the 48 V muting window --------------------------------------------------------------

struct PhantomEnd {
    const char* name;
    std::function<void(TemporaryMutes&, MainWindow&)> end;
    friend void PrintTo(const PhantomEnd& end, std::ostream* out) { *out << end.name; }
};

class PhantomPowerWindow : public TemporaryMutes, public ::testing::WithParamInterface<PhantomEnd> {
public:
    void quit(MainWindow& w) { quitFromTheTray(w); }
    void windowGoes() { windowGoesAsAtTheEnd(); }
};

TEST_P(PhantomPowerWindow, endsWithTheBusesBackOnTheDeviceAndTheUsersStateOnFile) {
    // The window outlasts the test unless it ends it.
    channel_strip::MutingWindow::instance().interval = kForever;
    MainWindow& w = connectedWindow();
    userSetsTheOutputsToZeroDb();
    const auto before = deviceOutputs();
    ASSERT_GT(before.first, 0.0);
    ASSERT_GT(before.second, 0.0);
    ASSERT_EQ(storedBusMute("OUT0"), false);

    QTest::mouseClick(phantomPoweredInput().Button_48V, Qt::LeftButton);
    ASSERT_TRUE(G_48V_MUTING_STATUS);
    EXPECT_EQ(deviceOutputs(), std::make_pair(0.0, 0.0)) << "every bus muted on the device";
    EXPECT_EQ(storedBusMute("OUT0"), false) << "the user's state stays on file";

    GetParam().end(*this, w);
    EXPECT_FALSE(G_48V_MUTING_STATUS);
    EXPECT_EQ(deviceOutputs(), before) << "the device has its buses back";
    EXPECT_EQ(storedBusMute("OUT0"), false);
    EXPECT_EQ(storedBusMute("OUT1"), false);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PhantomPowerWindow,
    ::testing::Values(PhantomEnd{"theWindowGoing",
                                 [](TemporaryMutes& test, MainWindow&) {
                                     static_cast<PhantomPowerWindow&>(test).windowGoes();
                                 }},
                      PhantomEnd{"trayQuit",
                                 [](TemporaryMutes& test, MainWindow& w) {
                                     static_cast<PhantomPowerWindow&>(test).quit(w);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a held bus strip going on its own ------------------------------------------------------

// Every state file of a folder, by name, as bytes.
std::map<std::string, std::string> storedFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

struct GoingBus {
    const char* name;
    StripList* list;
    friend void PrintTo(const GoingBus& bus, std::ostream* out) { *out << bus.name; }
};

class HeldBusGoing : public TemporaryMutes, public ::testing::WithParamInterface<GoingBus> {};

// A strip's teardown ends the window it is held in: the device gets every bus back, but the
// files are not the going strip's to change. A preset load copies its files in before the
// window is torn down, so the strips' state is no longer the user's.
TEST_P(HeldBusGoing, endsTheWindowWithTheBusesBackOnTheDeviceAndTheFilesAsLoaded) {
    channel_strip::MutingWindow::instance().interval = kForever;
    connectedWindow();
    // Every bus at 0 dB, so each one's mute shows in the mix record.
    for (const StripList* list : {&G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                                  &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        for (ChannelStrip* strip : *list) {
            strip->slider->slider->setValue(0);
        }
    }
    const MIXER_MIX_DATA_STRUCT before = lastMix();
    ASSERT_NE(before.Out, MixVector{});
    ASSERT_NE(before.WdmMic, MixVector{});
    ASSERT_NE(before.AsioLoop, MixVector{});
    ChannelStrip& phantom = phantomPoweredInput();
    StripList& list = *GetParam().list;
    ChannelStrip* const going = list.back();
    const std::string flag = going->stripFlag.toStdString();

    QTest::mouseClick(phantom.Button_48V, Qt::LeftButton);
    ASSERT_TRUE(G_48V_MUTING_STATUS);
    const MIXER_MIX_DATA_STRUCT muted = lastMix();
    ASSERT_EQ(muted.Out, MixVector{});
    ASSERT_EQ(muted.WdmMic, MixVector{});
    ASSERT_EQ(muted.AsioLoop, MixVector{});

    // The preset: the going bus muted and lowered.
    json preset = *userFile("buses.json");
    preset["0x0001"][flag]["isMute"] = true;
    preset["0x0001"][flag]["fader_value"] = -12.0;
    const fs::path source = runtime_.root() / "preset";
    fs::create_directories(source);
    std::ofstream(source / "buses.json") << preset.dump(4);
    {
        StdoutCapture quiet;
        Settings().loadPresetPathFiles(QString::fromStdString(source));
    }
    const auto loaded = storedFiles(userSettings());

    const QPointer<ChannelStrip> watched = going;
    std::erase(list, going); // the rest of the panel no longer names it
    going->deleteLater();
    runDeferredDeletes();
    ASSERT_TRUE(watched.isNull());

    EXPECT_FALSE(G_48V_MUTING_STATUS);
    const MIXER_MIX_DATA_STRUCT after = lastMix();
    EXPECT_EQ(after.Out, before.Out);
    EXPECT_EQ(after.WdmMic, before.WdmMic);
    EXPECT_EQ(after.AsioLoop, before.AsioLoop);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof(before)), 0) << "the whole record as before";
    EXPECT_EQ(storedBusMute(flag.c_str()), true) << "the loaded record was stored over";
    EXPECT_EQ(storedFiles(userSettings()), loaded);

    // The window forgot the strip: the next press holds the buses that are left.
    QTest::mouseClick(phantom.Button_48V, Qt::LeftButton);
    ASSERT_TRUE(G_48V_MUTING_STATUS);
    ChannelStrip::releaseMutingWindow();
    EXPECT_FALSE(G_48V_MUTING_STATUS);
    const MIXER_MIX_DATA_STRUCT again = lastMix();
    EXPECT_EQ(std::memcmp(&again, &before, sizeof(before)), 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, HeldBusGoing,
                         ::testing::Values(GoingBus{"anOutput", &G_OUT_MIXER_STRIP_LIST},
                                           GoingBus{"aRecordingBus", &G_WDM_IN_MIXER_STRIP_LIST},
                                           GoingBus{"aLoopBackBus",
                                                    &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a preset load or reload inside the 48 V window ----------------------------------------

class ReloadInsideTheWindow : public TemporaryMutes, public ::testing::WithParamInterface<bool> {};

TEST_P(ReloadInsideTheWindow, theOldWindowsTeardownLeavesTheLoadedFilesAlone) {
    const bool factory = GetParam();
    channel_strip::MutingWindow::instance().interval = kForever;
    // The factory files are the application folder's.
    useSettings([](json&) {});
    MainWindow& w = connectedWindow();
    userSetsTheOutputsToZeroDb();
    G_WDM_IN_MIXER_STRIP_LIST.front()->slider->slider->setValue(0);
    ASSERT_TRUE(deviceSender().waitForIdle(10s));

    // The preset: the same buses, the first recording bus muted and lowered (the outputs
    // follow the monitor section's recall).
    json loaded = *userFile("buses.json");
    loaded["0x0001"]["REC0"]["isMute"] = true;
    loaded["0x0001"]["REC0"]["fader_value"] = -12.0;
    const fs::path source = factory ? fs::current_path() / "settings" : runtime_.root() / "preset";
    fs::create_directories(source);
    std::ofstream(source / "buses.json") << loaded.dump(4);
    w.tray_icon->askFolder = [&](const QString&) { return QString::fromStdString(source); };

    QTest::mouseClick(phantomPoweredInput().Button_48V, Qt::LeftButton);
    ASSERT_TRUE(G_48V_MUTING_STATUS);
    (factory ? w.tray_icon->factoryPresetAction : w.tray_icon->loadPresetAction)->trigger();
    // The old window stays the test's to delete; its strips go as the loop would delete them.
    QCoreApplication::removePostedEvents(&w, QEvent::DeferredDelete);
    runDeferredDeletes();
    EXPECT_FALSE(G_48V_MUTING_STATUS) << "the old window's muting ended with it";
    EXPECT_EQ(*userFile("buses.json"), loaded) << "the loaded buses were stored over";

    const auto panels = otherPanels();
    ASSERT_EQ(panels.size(), 1u);
    settle(*panels.front());
    EXPECT_TRUE(listsNameOnlyStripsOf(panels.front()));
    // The new window runs with the loaded state.
    const ChannelStrip& recording = *G_WDM_IN_MIXER_STRIP_LIST.front();
    EXPECT_EQ(recording.muteButton->value, 1);
    EXPECT_EQ(recording.faderPositionDb(), -12.0);
}

INSTANTIATE_TEST_SUITE_P(Presets, ReloadInsideTheWindow, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "factoryPreset" : "loadPreset";
                         });

// ---- the settings sequence's monitor mute ----------------------------------------------------

struct SettingsEnd {
    const char* name;
    std::function<void(TemporaryMutes&, MainWindow&)> end;
    friend void PrintTo(const SettingsEnd& end, std::ostream* out) { *out << end.name; }
};

class SettingsMonitorMute : public TemporaryMutes,
                            public ::testing::WithParamInterface<SettingsEnd> {
public:
    void quit(MainWindow& w) { quitFromTheTray(w); }
    void windowGoes() { windowGoesAsAtTheEnd(); }
};

TEST_P(SettingsMonitorMute, mutesTheDeviceButStoresTheUsersStateAndEndsUnmuted) {
    // A first session leaves the outputs at 0 dB and the monitor unmuted on file.
    connectedWindow();
    userSetsTheOutputsToZeroDb();
    const auto before = deviceOutputs();
    ASSERT_GT(before.first, 0.0);

    // The stored settings differ from the device's: the next start-up applies them, with the
    // monitor muted meanwhile.
    writeUserFile("deviceSetting.json",
                  R"({"usb_buffer": "48", "audio_buffer": "256", "sampleRate": "48000",
                      "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "1"})");
    MainWindow& w = rebuildWindow();
    w.audio_set_windows->unmuteDelay = kForever;
    settle(w);
    ASSERT_TRUE(w.audio_set_windows->muteCleanTimer &&
                w.audio_set_windows->muteCleanTimer->isActive())
        << "the start-up sequence did not run";
    EXPECT_EQ(w.mute_button->value, 1) << "the MUTE button shows the monitor muted";
    EXPECT_EQ(deviceOutputs(), std::make_pair(0.0, 0.0)) << "the monitor muted on the device";
    EXPECT_EQ(storedMuteStatus(), false) << "pannel.json keeps the user's MUTE";
    EXPECT_EQ(storedBusMute("OUT0"), false) << "buses.json keeps the user's state";
    EXPECT_EQ(storedBusMute("OUT1"), false);
    w.storePannelData(); // a resize or a knob meanwhile
    EXPECT_EQ(storedMuteStatus(), false);

    GetParam().end(*this, w);
    EXPECT_EQ(deviceOutputs(), before) << "the device has the monitor back";
    EXPECT_EQ(storedMuteStatus(), false);
    EXPECT_EQ(storedBusMute("OUT0"), false);
    EXPECT_EQ(storedBusMute("OUT1"), false);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SettingsMonitorMute,
    ::testing::Values(SettingsEnd{"itsTimer",
                                  [](TemporaryMutes&, MainWindow& w) {
                                      QPointer<QTimer> timer = w.audio_set_windows->muteCleanTimer;
                                      timer->start(20ms);
                                      EXPECT_TRUE(waitUntil([&] { return !timer->isActive(); }));
                                      EXPECT_EQ(w.mute_button->value, 0);
                                  }},
                      SettingsEnd{"theWindowGoing",
                                  [](TemporaryMutes& test, MainWindow&) {
                                      static_cast<SettingsMonitorMute&>(test).windowGoes();
                                  }},
                      SettingsEnd{"trayQuit",
                                  [](TemporaryMutes& test, MainWindow& w) {
                                      static_cast<SettingsMonitorMute&>(test).quit(w);
                                      EXPECT_EQ(w.mute_button->value, 0);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the settings sequence's OTG chip left off ---------------------------------------------

class OtgChipLeftOff : public TemporaryMutes, public ::testing::WithParamInterface<SettingsEnd> {
public:
    void quit(MainWindow& w) { quitFromTheTray(w); }
    void windowGoes() { windowGoesAsAtTheEnd(); }
};

// The window ends between the chip's "off" and an "on" that has not landed: the chip is not
// left off behind it.
TEST_P(OtgChipLeftOff, isTurnedOnByTheWindowsEnd) {
    MainWindow& w = connectedWindow();
    AudioSetting& dialog = *w.audio_set_windows;
    w.traySetting();
    dialog.asioBufferSelect->setCurrentText(QStringLiteral("256"));
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return dialog.otg_turn_on_timer && dialog.otg_turn_on_timer->isActive();
    })) << "the chip was not turned off";
    dialog.otg_turn_on_timer->stop(); // the "on" has not landed yet
    ASSERT_FALSE(device_->state().otgChipOn);

    GetParam().end(*this, w);
    EXPECT_TRUE(device_->state().otgChipOn);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OtgChipLeftOff,
    ::testing::Values(SettingsEnd{"theWindowGoing",
                                  [](TemporaryMutes& test, MainWindow&) {
                                      static_cast<OtgChipLeftOff&>(test).windowGoes();
                                  }},
                      SettingsEnd{"trayQuit",
                                  [](TemporaryMutes& test, MainWindow& w) {
                                      static_cast<OtgChipLeftOff&>(test).quit(w);
                                  }},
                      SettingsEnd{"aPresetReload",
                                  [](TemporaryMutes& test, MainWindow& w) {
                                      const fs::path source = test.presetFolder();
                                      w.tray_icon->askFolder = [source](const QString&) {
                                          return QString::fromStdString(source);
                                      };
                                      w.tray_icon->loadPresetAction->trigger();
                                      QCoreApplication::removePostedEvents(&w,
                                                                           QEvent::DeferredDelete);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The chip's "off" fails: it may have reached the chip all the same, so the chip counts as
// left off and a quit before the "on" sends it one.
struct OffFault {
    const char* name;
    std::function<void(brisel::busdriver::Device&)> begin;
    std::function<void(brisel::busdriver::Device&)> end;
    friend void PrintTo(const OffFault& fault, std::ostream* out) { *out << fault.name; }
};

class AnOtgChipOffThatFails : public TemporaryMutes,
                              public ::testing::WithParamInterface<OffFault> {
protected:
    // The chip's "on" writes the device took after `since`.
    int onWritesAfter(uint64_t since) const {
        int taken = 0;
        for (const auto& entry : device_->log(since)) {
            taken += entry.code == USB_CONTROL_WRITE && entry.ok && entry.input.size() > 1 &&
                     entry.input[1] == std::byte{TURN_ON_OTG_CHIP};
        }
        return taken;
    }
};

TEST_P(AnOtgChipOffThatFails, leavesTheChipCountedOffAndAQuitTurnsItOn) {
    MainWindow& w = connectedWindow();
    AudioSetting& dialog = *w.audio_set_windows;
    ASSERT_TRUE(deviceSender().waitForIdle(10s)) << "a send of the start would meet the fault";
    const uint64_t since = device_->lastLoggedSeq();
    GetParam().begin(*device_);
    {
        StdoutCapture quiet;
        dialog.turn_off_otg(); // the settings sequence's step
    }
    GetParam().end(*device_);
    ASSERT_TRUE(dialog.otg_turn_on_timer && dialog.otg_turn_on_timer->isActive());
    dialog.otg_turn_on_timer->stop(); // the "on" has not landed yet
    EXPECT_TRUE(dialog.otgChipLeftOff());

    quitFromTheTray(w);
    EXPECT_EQ(onWritesAfter(since), 1);
    EXPECT_TRUE(device_->state().otgChipOn);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AnOtgChipOffThatFails,
    ::testing::Values(OffFault{"refused",
                               [](brisel::busdriver::Device& device) {
                                   device.failRequests(USB_CONTROL_WRITE, 1);
                               },
                               [](brisel::busdriver::Device& device) { device.heal(); }},
                      OffFault{"theDeviceHidden",
                               [](brisel::busdriver::Device& device) { device.setHidden(true); },
                               [](brisel::busdriver::Device& device) { device.setHidden(false); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- two applies with the user's MUTE between them ------------------------------------------

class ApplyTwice : public TemporaryMutes, public ::testing::WithParamInterface<bool> {
protected:
    // The user's OK in the settings dialog, with a new ASIO buffer size; the sequence's
    // unmute waits until the test runs it.
    static void userApplies(MainWindow& w, const char* bufferSize) {
        AudioSetting& dialog = *w.audio_set_windows;
        dialog.unmuteDelay = kForever;
        w.traySetting();
        ASSERT_TRUE(dialog.isVisible());
        ASSERT_GE(dialog.asioBufferSelect->findText(QString::fromLatin1(bufferSize)), 0);
        dialog.asioBufferSelect->setCurrentText(QString::fromLatin1(bufferSize));
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
        ASSERT_TRUE(dialog.muteCleanTimer && dialog.muteCleanTimer->isActive())
            << "the sequence did not run";
        EXPECT_EQ(w.mute_button->value, 1) << "the monitor muted meanwhile";
    }

    static void sequencesUnmuteRuns(MainWindow& w) {
        const QPointer<QTimer> timer = w.audio_set_windows->muteCleanTimer;
        timer->start(0ms);
        ASSERT_TRUE(waitUntil([&] { return !timer->isActive(); }));
    }

    void expectTheMonitor(const char* when, MainWindow& w, bool muted,
                          std::pair<double, double> unmuted) {
        SCOPED_TRACE(when);
        EXPECT_EQ(w.mute_button->value, muted ? 1 : 0);
        EXPECT_EQ(deviceOutputs(), muted ? std::make_pair(0.0, 0.0) : unmuted);
        EXPECT_EQ(storedMuteStatus(), muted);
        EXPECT_EQ(storedBusMute("OUT0"), muted);
        EXPECT_EQ(storedBusMute("OUT1"), muted);
    }
};

// Each apply gives back the MUTE state it found: a press between two applies is the user's,
// and the second apply must not bring back the state the first one found.
TEST_P(ApplyTwice, theSecondApplyLeavesTheMonitorAsTheUserLeftIt) {
    const bool mutedFirst = GetParam();
    MainWindow& w = connectedWindow();
    userSetsTheOutputsToZeroDb();
    const auto unmuted = deviceOutputs();
    ASSERT_GT(unmuted.first, 0.0);
    ASSERT_GT(unmuted.second, 0.0);
    if (mutedFirst) {
        QTest::mouseClick(w.mute_button, Qt::LeftButton);
    }
    expectTheMonitor("before the first apply", w, mutedFirst, unmuted);

    ASSERT_NO_FATAL_FAILURE(userApplies(w, "256"));
    ASSERT_NO_FATAL_FAILURE(sequencesUnmuteRuns(w));
    expectTheMonitor("after the first apply", w, mutedFirst, unmuted);

    QTest::mouseClick(w.mute_button, Qt::LeftButton);
    expectTheMonitor("after the user's MUTE press", w, !mutedFirst, unmuted);

    ASSERT_NO_FATAL_FAILURE(userApplies(w, "512"));
    EXPECT_EQ(deviceOutputs(), std::make_pair(0.0, 0.0)) << "the monitor muted on the device";
    EXPECT_EQ(storedMuteStatus(), !mutedFirst) << "pannel.json keeps the user's MUTE";
    ASSERT_NO_FATAL_FAILURE(sequencesUnmuteRuns(w));
    expectTheMonitor("after the second apply", w, !mutedFirst, unmuted);
}

INSTANTIATE_TEST_SUITE_P(UserStates, ApplyTwice, ::testing::Bool(), [](const auto& info) {
    return info.param ? "mutedThenUnmuted" : "unmutedThenMuted";
});

} // namespace
