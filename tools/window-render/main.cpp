// window-render OUTPUT_DIR [WIDTHxHEIGHT]: renders the assembled mixer window for each
// shipped product id into OUTPUT_DIR/window_<pid>.png, offscreen, against an in-process
// simulated device whose input tones drive the meters. Runs from the folder of the
// resources (build/<preset>/bin); uses a private runtime and per-user data folder.
#include "brisel/busdriver/device.h"
#include "gui/core/Settings.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/setup_main_window.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QParallelAnimationGroup>
#include <QPixmap>
#include <QSlider>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path privateFolder() {
    std::string pattern = fs::temp_directory_path() / "window-render-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// Levels a user might have set: inputs spread over the fader range, the speaker knob at -6.
void setLevels(MainWindow& window) {
    if (!G_OUT_MIXER_STRIP_LIST.empty()) {
        G_OUT_MIXER_STRIP_LIST.front()->selected();
    }
    const int inputLevels[] = {0, -30, -60, -120, -45, -90, -150, -200, -60, -30, -240, -100};
    for (std::size_t i = 0; i < G_IN_MIXER_STRIP_LIST.size(); ++i) {
        G_IN_MIXER_STRIP_LIST[i]->slider->slider->setValue(inputLevels[i % std::size(inputLevels)]);
    }
    for (StripList* list : {&G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
                            &G_WDM_IN_MIXER_STRIP_LIST, &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            list->at(i)->slider->slider->setValue(-static_cast<int>(i % 5) * 60);
        }
    }
    window.speaker_knob->set_value(-6);
}

// Sends the mix record, reads the device's meters into the shared record and refreshes.
bool readMeters(MainWindow& window) {
    BriselIoControl io;
    if (!io.createDevice() || !io.io_set_mixer(G_FADER_DATA.snapshot())) {
        return false;
    }
    MIXER_METER_DATA_STRUCT raw{};
    const bool read = io.io_get_meter_data(raw);
    io.close_handle();
    if (!read) {
        return false;
    }
    {
        const std::lock_guard lock(G_METER_DATA_LOCK);
        convert_meter_data(raw, G_METER_DATA);
    }
    SetupMainWindow::meterFresh(window);
    return true;
}

bool render(const std::string& pid, const QDir& dir, QSize size) {
    brisel::busdriver::DeviceOptions options;
    options.productId = static_cast<uint32_t>(std::stoul(pid, nullptr, 16));
    brisel::busdriver::Device device(options);
    device.start();

    MainWindow window;
    window.resize(size);
    G_DEVICE_PID = pid;
    if (!SetupMainWindow::rebuildChannels(window, Settings().items.at(pid))) {
        return false;
    }
    window.show();
    // The window connects to the device on its own and may build its strips again; let that
    // settle (for a second of its timers) and drop the strips it replaced, which only a
    // running event loop would delete.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (window.group) {
        window.group->setCurrentTime(window.group->totalDuration());
    }
    setLevels(window);
    // Two polls, so peak holds and bars settle as they would after a moment of running.
    for (int poll = 0; poll < 2; ++poll) {
        if (!readMeters(window)) {
            std::fprintf(stderr, "meters of %s could not be read\n", pid.c_str());
            return false;
        }
        QCoreApplication::processEvents();
    }
    const QString file =
        dir.filePath(QStringLiteral("window_%1.png").arg(QString::fromStdString(pid)));
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.toLocal8Bit().constData());
    SetupMainWindow::deleteAllChannels(window);
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: window-render OUTPUT_DIR [WIDTHxHEIGHT]\n");
        return 2;
    }
    QSize size(1600, 1000);
    if (argc == 3 && std::sscanf(argv[2], "%dx%d", &size.rwidth(), &size.rheight()) != 2) {
        std::fprintf(stderr, "size must be WIDTHxHEIGHT\n");
        return 2;
    }
    const fs::path folder = privateFolder();
    ::setenv("BRISEL_RUNTIME_DIR", (folder / "run").c_str(), 1);
    ::setenv("BRISEL_REGISTRY", (folder / "registry.json").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    const fs::path screens = folder / "screens.json";
    std::ofstream(screens) << R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 2560,
        "height": 1440, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.c_str());
    }
    Themes::initialise();
    int status = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Brisel Mixer"));
        QDir dir(QString::fromLocal8Bit(argv[1]));
        if (!dir.mkpath(QStringLiteral("."))) {
            std::fprintf(stderr, "cannot create %s\n", argv[1]);
            status = 1;
        }
        for (const char* pid : {"0x0001", "0x0002"}) {
            if (status == 0 && !render(pid, dir, size)) {
                status = 1;
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
