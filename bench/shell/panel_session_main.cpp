// The panel as BriselMixer runs it, driven by a script of what a user does once the start-up
// recall is over (the line "panel_session: recalled" says when that is):
//   panel_session first-session     moves IN 1's fader, selects OUT 2, moves IN 2's fader
//                                   there and quits from the tray: a new user's first state
//   panel_session load-preset DIR   prints "panel_session: loading preset", loads the preset
//                                   DIR from the tray and quits once the new window recalled
//   panel_session start             quits from the tray once the start's recall is over
// Before it quits it prints "panel_session: mix sends asked for N": the mix sends the strips
// handed to the sender in the whole run (whether or not a newer one folded them).
// The state files are those of the per-user data folder, as for BriselMixer.

#include "main_window.h"

#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/trayIcon.h"
#include "gui/widgets/py_slider/py_slider.h"

// Builds against trees from before the write-behind too, so both can be measured side by side.
#if __has_include("gui/core/StateFileWriter.h")
#include "gui/core/StateFileWriter.h"
#define PANEL_SESSION_WRITES_BEHIND 1
#endif

#include <QApplication>
#include <QPointer>
#include <QSlider>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

void say(const char* line) {
    std::printf("panel_session: %s\n", line);
    std::fflush(stdout);
}

bool runs(const QPointer<QTimer>& timer) {
    return timer && timer->isActive();
}

// A window's recall has run and its device sequence is over (a window a reload replaced has
// no recall timer any more).
bool recalled() {
    for (const MainWindow* window : panelWindows()) {
        if (!window->timerForRecall || window->timerForRecall->isActive()) {
            continue;
        }
        const AudioSetting& dialog = *window->audio_set_windows;
        if (!runs(dialog.otg_turn_off_timer) && !runs(dialog.otg_turn_on_timer) &&
            !runs(dialog.muteCleanTimer)) {
            return true;
        }
    }
    return false;
}

// Runs `then` once the recall of the window that is current by then is over.
void afterRecall(std::function<void()> then) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, then = std::move(then)] {
        if (recalled()) {
            poll->deleteLater();
            say("recalled");
            then();
        }
    });
    poll->start(20);
}

uint64_t mixSendsAskedFor = 0;

void quit() {
    std::printf("panel_session: mix sends asked for %llu\n",
                static_cast<unsigned long long>(mixSendsAskedFor));
    std::fflush(stdout);
    panelWindows().front()->trayExit();
}

void moveFader(ChannelStrip* strip, int tenths) {
    strip->slider->slider->setValue(tenths);
}

void firstSession() {
    moveFader(G_IN_MIXER_STRIP_LIST.at(0), -120);
    ChannelStrip* out2 = G_OUT_MIXER_STRIP_LIST.at(1);
    out2->selected();
    out2->setSlected();
    moveFader(G_IN_MIXER_STRIP_LIST.at(1), -60);
    quit();
}

void loadPreset(const QString& folder) {
    MainWindow& window = *panelWindows().front();
    window.tray_icon->askFolder = [folder](const QString&) { return folder; };
    say("loading preset");
    // The reload deletes this window: the next recall is watched from outside it.
    QTimer::singleShot(0, qApp, [] { afterRecall(quit); });
    window.tray_icon->loadPreset();
}

} // namespace

int main(int argc, char* argv[]) {
    const bool first = argc > 1 && std::strcmp(argv[1], "first-session") == 0;
    const bool preset = argc > 2 && std::strcmp(argv[1], "load-preset") == 0;
    const bool start = argc > 1 && std::strcmp(argv[1], "start") == 0;
    if (!first && !preset && !start) {
        std::fprintf(stderr, "usage: panel_session first-session | load-preset DIR | start\n");
        return 2;
    }
    const QString presetFolder = preset ? QString::fromLocal8Bit(argv[2]) : QString();
    Themes::initialise();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisel Mixer"));
#ifdef PANEL_SESSION_WRITES_BEHIND
    const StateFileWriter stateFiles;
#endif
    deviceSender().onSubmit = [](const DeviceWork& work) {
        mixSendsAskedFor += dynamic_cast<const FaderIoControlThread*>(&work) != nullptr ? 1 : 0;
    };
    new MainWindow(); // as in BriselMixer: a preset reload deletes it
    afterRecall([first, start, presetFolder] {
        if (first) {
            firstSession();
        } else if (start) {
            quit();
        } else {
            loadPreset(presetFolder);
        }
    });
    return QApplication::exec();
}
