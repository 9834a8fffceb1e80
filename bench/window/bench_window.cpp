// bench_window [ROUNDS]: the full 0x0002 window, offscreen, from the folder of the resources
// (build/<preset>/bin), on a private per-user data folder.
//  - build: MainWindow construction plus the six strip builders, then the first layout and
//    paint (target: under 300 ms);
//  - meter refresh: every meter of every strip gets a new level, then meterFresh and the
//    repaint it causes, as one 120 ms poll costs the GUI thread (target: under 2 ms).
// Prints the median and the 99th percentile of each, as wall time and as the GUI thread's
// own CPU time (the second is what the thread costs on a busy machine).
#include "gui/core/Settings.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/setup_main_window.h"
#include "main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QParallelAnimationGroup>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::round(share * double(values.size() - 1)));
    return values[at];
}

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void report(const char* what, const std::vector<double>& ms, double target) {
    const double median = percentile(ms, 0.5);
    std::printf("%-28s median %8.3f ms  p99 %8.3f ms  (%zu runs, target < %.0f ms: %s)\n", what,
                median, percentile(ms, 0.99), ms.size(), target,
                median < target ? "met" : "NOT met");
}

// A level in tenths of dB that differs for every meter and every poll.
float levelAt(int poll, int kind, int channel) {
    const double phase = poll * 0.37 + kind * 1.7 + channel * 0.61;
    return static_cast<float>(std::round(-300 + 280 * std::sin(phase)));
}

void fillMeters(int poll) {
    const std::lock_guard lock(G_METER_DATA_LOCK);
    MeterDbLevels* const kinds[] = {&G_METER_DATA.INPUT_METER,    &G_METER_DATA.OUTPUT_METER,
                                    &G_METER_DATA.ASIO_OUT_METER, &G_METER_DATA.WDM_IN_METER,
                                    &G_METER_DATA.WDM_OUT_METER,  &G_METER_DATA.ASIO_LOOP_IN_METER};
    for (int kind = 0; kind < 6; ++kind) {
        for (int channel = 0; channel < MAX_CHANNELS; ++channel) {
            (*kinds[kind])[channel] = levelAt(poll, kind, channel);
        }
    }
}

std::unique_ptr<MainWindow> buildWindow(const nlohmann::ordered_json& section) {
    auto window = std::make_unique<MainWindow>();
    SetupMainWindow::rebuildChannels(*window, section);
    return window;
}

void dropWindow(std::unique_ptr<MainWindow>& window) {
    SetupMainWindow::deleteAllChannels(*window);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    std::string pattern = fs::temp_directory_path() / "bench-window-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path folder = pattern;
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("BRISEL_RUNTIME_DIR", (folder / "run").c_str(), 1);
    const fs::path screens = folder / "screens.json";
    std::ofstream(screens) << R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 2560,
        "height": 1440, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.c_str());
    }
    Themes::initialise();
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Brisel Mixer"));
        G_DEVICE_PID = "0x0002";
        const nlohmann::ordered_json section = Settings().items.at("0x0002");
        // Strips print their console lines (no stored state, no device); keep the figures
        // readable by sending those to /dev/null while measuring.
        std::fflush(stdout);
        const int console = ::dup(STDOUT_FILENO);
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, STDOUT_FILENO);

        std::vector<double> builds;
        std::vector<double> shows;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer timer;
            timer.start();
            auto window = buildWindow(section);
            builds.push_back(timer.nsecsElapsed() / 1e6);
            window->resize(1920, 1040);
            window->show();
            QCoreApplication::processEvents();
            shows.push_back(timer.nsecsElapsed() / 1e6);
            dropWindow(window);
        }

        auto window = buildWindow(section);
        window->resize(1920, 1040);
        window->show();
        if (window->group) {
            window->group->setCurrentTime(window->group->totalDuration());
        }
        QCoreApplication::processEvents();
        std::vector<double> refreshes;
        std::vector<double> refreshCpu;
        for (int poll = 0; poll < rounds; ++poll) {
            fillMeters(poll);
            QElapsedTimer timer;
            const double cpuStart = threadCpuMs();
            timer.start();
            SetupMainWindow::meterFresh(*window);
            QCoreApplication::processEvents();
            refreshes.push_back(timer.nsecsElapsed() / 1e6);
            refreshCpu.push_back(threadCpuMs() - cpuStart);
        }
        std::size_t strips = G_IN_MIXER_STRIP_LIST.size() + G_OUT_MIXER_STRIP_LIST.size() +
                             G_WDM_IN_MIXER_STRIP_LIST.size() + G_WDM_OUT_MIXER_STRIP_LIST.size() +
                             G_ASIO_OUT_MIXER_STRIP_LIST.size() +
                             G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST.size();
        dropWindow(window);

        std::fflush(stdout);
        ::dup2(console, STDOUT_FILENO);
        ::close(console);
        ::close(nowhere);
        std::printf("0x0002 window, %zu strips, 1920x1040 offscreen\n", strips);
        report("build (construct + strips)", builds, 300);
        report("build + first show/paint", shows, 300);
        report("meter refresh + repaint", refreshes, 2);
        report("  the same, GUI thread CPU", refreshCpu, 2);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
