// What the device does to the panel: it vanishes and comes back, it counts USB errors.

#include "panel_fixture.h"

#include "gui/uis/windows/main_window/channelStrip.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

using namespace e2e;

TEST_F(PanelWithPrograms, aHiddenDeviceIsReconnectedAndRebuiltWithNeverTwoMeterThreads) {
    MainWindow& w = connectedWindow();
    const QPointer<ChannelStrip> firstStrip = G_IN_MIXER_STRIP_LIST.front();
    // A new thread may take the old one's address, so its end is what tells them apart.
    bool firstThreadGone = false;
    QObject::connect(w.mixer_meter_thread.get(), &QObject::destroyed,
                     [&] { firstThreadGone = true; });

    ASSERT_EQ(busctl({QStringLiteral("hide")}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] {
        noteMeterThreads();
        return w.timerForFreshDevice.isActive() && !w.pipe;
    }));
    ASSERT_EQ(busctl({QStringLiteral("show")}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] {
        noteMeterThreads();
        // The replaced strips go with their deferred deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return firstThreadGone && connected(w) && w.timerForRecall &&
               !w.timerForRecall->isActive() && !sequenceRuns(w) && firstStrip.isNull();
    })) << "rebuilt: "
        << firstStrip.isNull();

    EXPECT_FALSE(G_IN_MIXER_STRIP_LIST.empty());
    EXPECT_EQ(mostMeterThreads_, 1);
    EXPECT_EQ(MixerMeterThread::running(), 1);
}

TEST_F(PanelWithPrograms, aHundredUsbErrorsRestartTheAudioOnce) {
    MainWindow& w = connectedWindow();
    const int restarts = deviceState().value("audio_restarts", -1);
    ASSERT_GE(restarts, 0);

    ASSERT_EQ(busctl({QStringLiteral("errors"), QStringLiteral("99")}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return w.usb_error_label->text() == "Usb Errors Count:  99"; }));
    EXPECT_EQ(w.usb_error_label->styleSheet(), "color: gray");
    EXPECT_EQ(deviceState().value("audio_restarts", -1), restarts);

    ASSERT_EQ(busctl({QStringLiteral("errors"), QStringLiteral("100")}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return w.usb_error_label->text() == "Usb Errors Count:  100"; }));
    EXPECT_EQ(w.usb_error_label->styleSheet(), "color: red");
    // The slot restarts the audio on the GUI thread before it returns.
    EXPECT_EQ(deviceState().value("audio_restarts", -1), restarts + 1);
}

} // namespace
