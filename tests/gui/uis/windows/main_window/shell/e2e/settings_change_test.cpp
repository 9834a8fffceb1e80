// A settings change in the dialog reaches the device and the streaming host.

#include "panel_fixture.h"

#include "gui/widgets/py_combo_box/py_combo_box.h"
#include "gui/widgets/py_push_button/py_push_button.h"

#include <QTest>

namespace {

using namespace e2e;

struct SettingsChange {
    const char* name;
    PyComboBox* AudioSetting::*combo;
    const char* choice;
    const char* stateKey;
    json stateValue;
};

class ASettingsChange : public PanelWithPrograms,
                        public ::testing::WithParamInterface<SettingsChange> {};

// The apply sequence stops all audio first, which the device answers with a hardware stop
// (the driver asks the host for a reset), and ends with the panel's reset request on the
// driver's pipe once the device holds the new setting. A host that has already restarted
// after the first takes both; the panel itself asks exactly once.
TEST_P(ASettingsChange, reachesTheDeviceAndThePanelAsksTheStreamingHostForOneReset) {
    MainWindow& w = connectedWindow();
    Program& host = streamingHost();
    ASSERT_TRUE(waitFor([&] { return w.asioStatus == 1; })) << host.output();

    AudioSetting& dialog = *w.audio_set_windows;
    w.traySetting();
    ASSERT_TRUE(dialog.isVisible());
    (dialog.*GetParam().combo)->setCurrentText(QString::fromLatin1(GetParam().choice));
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_TRUE(waitFor([&] { return !sequenceRuns(w); }));

    EXPECT_EQ(deviceState().value(GetParam().stateKey, json()), GetParam().stateValue);

    // The sequence is over; whatever the host was asked has reached it by the time it ends.
    ASSERT_TRUE(host.signalAndWait(SIGTERM)) << host.output();
    EXPECT_EQ(host.exitCode(), 0) << host.output();
    const std::string& output = host.output();
    EXPECT_EQ(host.countPrinted("Client connected"), 1) << output; // the panel's request
    EXPECT_EQ(host.countPrinted("Hardware stop."), 1) << output;
    EXPECT_LT(output.find("Hardware stop."), output.find("Client connected")) << output;
    EXPECT_EQ(host.countPrinted("reset request ("), 2) << output;
    EXPECT_EQ(host.countPrinted("start after reset: 0"), 2) << output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ASettingsChange,
                         ::testing::Values(
                             // A new sample rate takes the initialising branch of the sequence.
                             SettingsChange{"sampleRate", &AudioSetting::sampleRateSelect, "44100",
                                            "sample_rate", 44100},
                             // A new slow-USB mode takes the audio restart branch.
                             SettingsChange{"slowUsbMode", &AudioSetting::safemodeselect, "OFF",
                                            "safe_mode", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device goes away right after the apply's OTG chip "off" and stays away past every try
// of the "on": once it is back, the reconnection's apply, which finds nothing else to
// change, turns the chip on.
TEST_F(PanelWithPrograms, aReconnectionTurnsOnTheOtgChipThatAPowerCycleLeftOff) {
    MainWindow& w = connectedWindow();
    AudioSetting& dialog = *w.audio_set_windows;
    w.traySetting();
    dialog.safemodeselect->setCurrentText(QStringLiteral("OFF"));
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return timerRuns(dialog.otg_turn_on_timer); }))
        << "the chip was not turned off";
    // Held while the device goes: the "on" must find it gone.
    const QPointer<QTimer> on = dialog.otg_turn_on_timer;
    on->stop();
    ASSERT_EQ(deviceState().value("otg_chip_on", true), false);
    const Finished hidden = busctl({QStringLiteral("hide")});
    ASSERT_EQ(hidden.exitCode, 0) << hidden.output;
    on->start(0);
    ASSERT_TRUE(waitFor([&] {
        return dialog.otgChipLeftOff() && !timerRuns(dialog.otg_turn_on_timer);
    })) << "the tries did not end";
    ASSERT_TRUE(waitFor([&] { return w.timerForFreshDevice.isActive(); }))
        << "the panel did not notice the device gone";

    const Finished shown = busctl({QStringLiteral("show")});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_TRUE(waitFor([&] { return !dialog.otgChipLeftOff(); }))
        << "the reconnection did not turn the chip on";
    EXPECT_EQ(deviceState().value("otg_chip_on", false), true);
    EXPECT_EQ(deviceState().value("safe_mode", true), false) << "the setting is kept";
}

} // namespace
