// bench_startup_rss: the memory a start-up takes on 0x0002 with a record stored for every
// strip under every bus, against a simulated device in-process, offscreen, from the folder
// of the resources (build/<preset>/bin), on a private per-user data folder.
//  - a first window stores the records (every bus selected in turn, every strip's fader
//    moved), then goes;
//  - the program then runs itself again (--measure), and that fresh process starts as the
//    panel does: connection, rebuild and the recall that routes every stored record to the
//    device; its peak resident size is the start-up's;
//  - idle: its resident size once the recall is done, the GUI loop has run a while and the
//    allocator has given back what is free.
// Target: the start-up's peak within 1.5 times the panel's idle resident size.
#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/setup_main_window.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSlider>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

long peakKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void turnLoop(std::chrono::milliseconds duration) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

bool turnLoopUntil(const std::function<bool()>& done, std::chrono::seconds within) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > std::chrono::milliseconds(within).count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A window connected to the device with its recall done.
std::unique_ptr<MainWindow> startWindow() {
    auto window = std::make_unique<MainWindow>();
    window->audio_set_windows->wait = [](std::chrono::milliseconds) {};
    MainWindow* w = window.get();
    const bool recalled =
        turnLoopUntil([w] { return w->timerForRecall && !w->timerForRecall->isActive(); }, 120s);
    if (!recalled) {
        return nullptr;
    }
    deviceSender().waitForIdle(120s);
    return window;
}

const StripList* const busLists[] = {&G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                                     &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST};
const StripList* const sourceLists[] = {&G_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST,
                                        &G_ASIO_OUT_MIXER_STRIP_LIST};

// Every bus selected in turn and every strip's fader moved: a record for every strip.
std::size_t storeEveryStrip() {
    std::size_t strips = 0;
    for (const StripList* buses : busLists) {
        for (ChannelStrip* bus : StripList(*buses)) {
            bus->selected();
            bus->slider->slider->setValue(-50);
            for (const StripList* sources : sourceLists) {
                for (ChannelStrip* source : StripList(*sources)) {
                    source->slider->slider->setValue(-100);
                }
            }
            // Reports delivered, as the user's pace between two buses allows.
            deviceSender().waitForIdle(60s);
            QCoreApplication::processEvents();
        }
    }
    for (const StripList* list : busLists) {
        strips += list->size();
    }
    for (const StripList* list : sourceLists) {
        strips += list->size();
    }
    return strips;
}

void dropWindow(std::unique_ptr<MainWindow>& window) {
    SetupMainWindow::deleteAllChannels(*window);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The measured start-up, in a process of its own: "<peak kB> <idle kB> <units>".
int measure(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brisel Mixer"));
    std::fflush(stdout);
    const int console = ::dup(STDOUT_FILENO);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    ::dup2(nowhere, STDOUT_FILENO);
    auto window = startWindow();
    const uint64_t units = deviceSender().counts().submitted;
    long peak = -1;
    long idle = -1;
    if (window) {
        turnLoop(1000ms);
        peak = peakKb();
        ::malloc_trim(0);
        idle = statusKb("VmRSS");
        dropWindow(window);
    }
    std::fflush(stdout);
    ::dup2(console, STDOUT_FILENO);
    std::printf("%ld %ld %llu\n", peak, idle, static_cast<unsigned long long>(units));
    return window ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Themes::initialise();
    if (argc > 1 && std::string(argv[1]) == "--measure") {
        return measure(argc, argv);
    }
    std::string pattern = fs::temp_directory_path() / "bench-startup-rss-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path folder = pattern;
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    const fs::path userSettings = folder / "data" / "Brisel Mixer" / "settings";
    fs::create_directories(userSettings);
    // What the device runs at: the start-up sequence has nothing to change.
    std::ofstream(userSettings / "deviceSetting.json")
        << R"({"usb_buffer": "48", "audio_buffer": "512", "sampleRate": "48000",
               "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "1"})";
    int status = 1;
    {
        const brisel::testing::TempRuntime runtime;
        brisel::busdriver::DeviceOptions options;
        options.productId = 0x0002;
        brisel::busdriver::Device device(options);
        device.start();
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Brisel Mixer"));

        std::fflush(stdout);
        const int console = ::dup(STDOUT_FILENO);
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, STDOUT_FILENO);
        std::size_t strips = 0;
        if (auto first = startWindow()) {
            strips = storeEveryStrip();
            dropWindow(first);
        }
        std::fflush(stdout);
        ::dup2(console, STDOUT_FILENO);
        ::close(console);
        ::close(nowhere);

        QProcess measured;
        measured.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        measured.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure")});
        measured.waitForFinished(600000);
        long peak = -1;
        long idle = -1;
        unsigned long long units = 0;
        const QByteArray reply = measured.readAllStandardOutput().trimmed();
        const QList<QByteArray> lines = reply.split('\n');
        if (std::sscanf(lines.last().constData(), "%ld %ld %llu", &peak, &idle, &units) == 3 &&
            peak > 0 && idle > 0) {
            const double ratio = double(peak) / double(idle);
            std::printf("0x0002 start-up, %zu strips with stored records, %llu units handed "
                        "to the sender\n",
                        strips, units);
            std::printf("peak RSS %ld kB, idle RSS %ld kB: peak/idle %.2f (target <= 1.50: %s)\n",
                        peak, idle, ratio, ratio <= 1.5 ? "met" : "NOT met");
            status = 0;
        } else {
            std::printf("the measured start-up did not complete\n");
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
