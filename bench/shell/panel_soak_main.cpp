// The panel as BriselMixer runs it, plus a script that moves the faders: every 50 ms one
// strip's fader goes to a new position. Prints its resident memory at the start (once the
// strips exist) and at the end. usage: panel_soak SECONDS

#include "main_window.h"

#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/widgets/py_slider/py_slider.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSlider>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Opens the proc file anew at each call, so two calls give two independent readings. The result is
// -1 when the file can't be opened or has no VmRSS line.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // For "VmRSS:   51200 kB", mid(6) drops the label, trimmed() the padding, and the part
            // before the space gives 51200.
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

// Builds a new list at each call, so a strip added or removed since the last move is taken into
// account.
std::vector<ChannelStrip*> allStrips() {
    std::vector<ChannelStrip*> strips;
    for (const StripList* list :
         {&G_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
          &G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
          &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        strips.insert(strips.end(), list->begin(), list->end());
    }
    return strips;
}

} // namespace

int main(int argc, char* argv[]) {
    // The time includes the 3 s warm-up: the default 600 leaves 597 s of moves, about 11940 at one
    // per 50 ms.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    Themes::initialise();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisel Mixer"));
    MainWindow window;

    long moves = 0;
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        const auto strips = allStrips();
        if (strips.empty()) {
            return;
        }
        // bounded(n) yields 0 to n - 1 and needs n above zero, hence the empty check first.
        ChannelStrip* strip = strips[QRandomGenerator::global()->bounded(int(strips.size()))];
        QSlider* fader = strip->slider->slider;
        // The upper bound is exclusive, so the + 1 lets the fader reach its maximum.
        fader->setValue(
            QRandomGenerator::global()->bounded(fader->minimum(), fader->maximum() + 1));
        ++moves;
    });
    // The first reading comes before the mover starts, so the baseline holds no fader moves.
    QTimer::singleShot(3000, [&] {
        std::printf("soak: memory at start %ld KiB\n", residentKiB());
        std::fflush(stdout);
        mover.start(50);
    });
    QTimer::singleShot(seconds * 1000, [&] {
        std::printf("soak: memory at end %ld KiB after %ld fader moves\n", residentKiB(), moves);
        std::fflush(stdout);
        window.trayExit();
    });
    return QApplication::exec();
}
