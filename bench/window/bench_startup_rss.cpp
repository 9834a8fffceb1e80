// bench_startup_rss: the memory a start-up takes on 0x0002 with a record stored for every
// strip under every bus, against a simulated device in-process, offscreen, from the folder
// of the resources (build/<preset>/bin), on a private per-user data folder.
//  - a first window stores the records (every bus selected in turn, every strip's fader
//    moved), then goes;
//  - the peak resident size is then reset, and a second window starts as the panel does:
//    connection, rebuild and the recall that routes every stored record to the device;
//  - idle: the resident size once the recall is done and the GUI loop has run a while.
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

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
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

} // namespace

int main(int argc, char** argv) {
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Themes::initialise();
    int status = 0;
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
        long peakKb = -1;
        long idleKb = -1;
        DeviceSender::Counts before{};
        DeviceSender::Counts after{};
        if (auto first = startWindow()) {
            strips = storeEveryStrip();
            dropWindow(first);
            turnLoop(500ms);
            ::malloc_trim(0);
            resetPeak();
            before = deviceSender().counts();
            if (auto second = startWindow()) {
                after = deviceSender().counts();
                turnLoop(1000ms);
                peakKb = statusKb("VmHWM");
                idleKb = statusKb("VmRSS");
                dropWindow(second);
            }
        }

        std::fflush(stdout);
        ::dup2(console, STDOUT_FILENO);
        ::close(console);
        ::close(nowhere);
        if (peakKb < 0 || idleKb <= 0) {
            std::printf("the panel did not start and recall\n");
            status = 1;
        } else {
            const double ratio = double(peakKb) / double(idleKb);
            std::printf("0x0002 start-up, %zu strips with stored records, %llu units sent or "
                        "folded by the recall\n",
                        strips,
                        static_cast<unsigned long long>(after.submitted - before.submitted));
            std::printf("peak RSS %ld kB, idle RSS %ld kB: peak/idle %.2f (target <= 1.50: %s)\n",
                        peakKb, idleKb, ratio, ratio <= 1.5 ? "met" : "NOT met");
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
