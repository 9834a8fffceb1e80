#pragma once
// The panel's main window in the test itself, with brisel-busd, brisel-busctl and asio-host
// as programs beside it.

#include "e2e_support.h"

#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/MixerMeterThread.h"
#include "gui/uis/windows/main_window/PipeThread.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace e2e {

inline bool timerRuns(const QPointer<QTimer>& timer) {
    return timer && timer->isActive();
}

class PanelWithPrograms : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        // An earlier test's OK leaves its choices in the process-wide record.
        G_DEVICE_SET_INFO = audio_setting::initial_device_settings();
    }

    // The window connected to the device, its recall and start-up device sequence done.
    MainWindow& connectedWindow() {
        MainWindow& w = window();
        const bool settled = waitFor([&] {
            noteMeterThreads();
            return connected(w) && w.timerForRecall && !w.timerForRecall->isActive() &&
                   !sequenceRuns(w);
        });
        EXPECT_TRUE(settled) << "the panel did not connect and recall";
        return w;
    }

    static bool connected(MainWindow& w) {
        return w.mixer_meter_thread && w.mixer_meter_thread->isRunning() &&
               !w.timerForFreshDevice.isActive() && w.pipe_thread && w.pipe_thread->isRunning();
    }

    // The dialog's apply sequence has deferred steps on timers of its own.
    static bool sequenceRuns(MainWindow& w) {
        const AudioSetting& dialog = *w.audio_set_windows;
        return timerRuns(dialog.otg_turn_off_timer) || timerRuns(dialog.otg_turn_on_timer) ||
               timerRuns(dialog.muteCleanTimer);
    }

    // The most meter threads seen polling at once, sampled at every turn of the waits.
    void noteMeterThreads() {
        mostMeterThreads_ = std::max(mostMeterThreads_, MixerMeterThread::running());
    }

    Program& streamingHost() {
        registerDriver();
        return startHost({QStringLiteral("--seconds"), QStringLiteral("120")});
    }

    int mostMeterThreads_ = 0;
};

} // namespace e2e
