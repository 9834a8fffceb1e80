// A new device and a new panel on a folder of user state files, as a new process of the
// panel meets them: once the start-up recall and its device sequence are over and every
// strip send has run, the device's state is written to a file and the program ends.
//   brisel_fresh_start SETTINGS_FOLDER MASTER_VOLUME MASTER_MUTE STATE_FILE
// It serves its own device in a private runtime folder and runs in the current folder,
// which holds the panel's settings.json and resources.

#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "device_state_file.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool runs(const QPointer<QTimer>& timer) {
    return timer && timer->isActive();
}

bool recalled(const MainWindow& window) {
    const AudioSetting& dialog = *window.audio_set_windows;
    return window.timerForRecall && !window.timerForRecall->isActive() &&
           !runs(dialog.otg_turn_off_timer) && !runs(dialog.otg_turn_on_timer) &&
           !runs(dialog.muteCleanTimer);
}

int fail(const std::string& why) {
    std::fprintf(stderr, "brisel_fresh_start: %s\n", why.c_str());
    std::fflush(nullptr);
    std::_Exit(2);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 5) {
        return fail("usage: brisel_fresh_start SETTINGS_FOLDER MASTER_VOLUME MASTER_MUTE "
                    "STATE_FILE");
    }
    const fs::path files = argv[1];
    const auto masterVolume = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 10));
    const auto masterMute = static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 10));
    const fs::path stateFile = argv[4];

    const brisel::testing::TempRuntime runtime;
    const fs::path home = runtime.root() / "home";
    fs::create_directories(home / "Brisel Mixer");
    fs::copy(files, home / "Brisel Mixer" / "settings", fs::copy_options::recursive);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);

    brisel::busdriver::DeviceOptions options;
    options.productId = 0x0001;
    brisel::busdriver::Device device(options);
    device.start();
    // The hardware keeps its master controls from one process to the next.
    device.updateState([&](brisel::busdriver::DeviceState& state) {
        state.masterVolume = masterVolume;
        state.masterMute = masterMute;
    });

    Themes::initialise();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brisel Mixer"));
    auto* window = new MainWindow();
    // The start's device sequence ends as it does at its own pace, only sooner: the
    // comparison is of what it ends in.
    window->audio_set_windows->wait = [](std::chrono::milliseconds) {};
    window->audio_set_windows->unmuteDelay = std::chrono::milliseconds(1);

    QElapsedTimer waited;
    waited.start();
    while (!recalled(*window)) {
        if (waited.elapsed() > 120'000) {
            return fail("the recall did not end");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!deviceSender().waitForIdle(60s)) {
        return fail("the strip sends did not end");
    }
    QCoreApplication::processEvents();

    const fs::path partial = stateFile.string() + ".part";
    std::ofstream(partial) << fresh_start::stateRecord(device.state()).dump();
    fs::rename(partial, stateFile);
    // The answer is on file: the process ends as a quit from the tray does, without the
    // window's teardown.
    std::fflush(nullptr);
    std::_Exit(0);
}
