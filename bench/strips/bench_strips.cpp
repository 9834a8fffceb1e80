// A fader drag on a source strip routed to a stereo output bus: how many sends were asked
// for and how many reached the device, how soon after the last step the device holds the
// final matrix, and what each step costs the GUI thread. Runs from the program folder (the
// resources are there) against an in-process simulated device on a private runtime folder.
#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_slider/py_slider.h"

#include <QApplication>
#include <QBoxLayout>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void printSpread(const char* what, const std::vector<double>& values, const char* target) {
    std::printf("%s: p50 %.3f ms, p99 %.3f ms, max %.3f ms (%s)\n", what, percentile(values, 0.5),
                percentile(values, 0.99), *std::max_element(values.begin(), values.end()), target);
}

// When each unit of work finished on the sender's worker.
struct FinishTimes {
    std::mutex mutex;
    std::map<const DeviceWork*, Clock::time_point> at;
};

} // namespace

int main(int argc, char** argv) {
    constexpr int steps = 200;
    constexpr int drags = 50;

    brisel::testing::TempRuntime runtime;
    const std::filesystem::path data = runtime.root() / "data";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Themes::initialise();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Brisel Mixer");

    brisel::busdriver::Device device;
    device.start();
    G_DEVICE_PID = "0x0001";

    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* source = new ChannelStrip({.fader_png = "image/fader_2.png",
                                     .trackName = "ASIO 1",
                                     .basicName = "ASIO",
                                     .isAsioOut = true});
    auto* out0 = new ChannelStrip({.fader_png = "image/fader_3.png",
                                   .height = 200,
                                   .trackName = "OUT 1",
                                   .basicName = "OUT",
                                   .isOutput = true});
    auto* out1 = new ChannelStrip({.fader_png = "image/fader_3.png",
                                   .height = 200,
                                   .trackName = "OUT 2",
                                   .basicName = "OUT",
                                   .isOutput = true,
                                   .index = 1,
                                   .listIndex = 1});
    for (ChannelStrip* strip : {source, out0, out1}) {
        layout->addWidget(strip);
    }
    G_ASIO_OUT_MIXER_STRIP_LIST = {source};
    G_OUT_MIXER_STRIP_LIST = {out0, out1};
    G_STORE_CHANNEL_TO_BUS_INFO = {{"0x0001", nlohmann::ordered_json::object()}};
    out0->link_button->set_value(1);
    out0->selected(); // a stereo bus: two entries
    deviceSender().waitForIdle(std::chrono::seconds(10));

    FinishTimes finished;
    deviceSender().afterRun = [&](const DeviceWork& work) {
        const auto now = Clock::now();
        const std::lock_guard lock(finished.mutex);
        finished.at[&work] = now;
    };
    const DeviceWork* lastSubmitted = nullptr;
    deviceSender().onSubmit = [&](const DeviceWork& work) { lastSubmitted = &work; };

    std::vector<double> stepWithoutStore;
    std::vector<double> stepWithStore;
    std::vector<double> settleTimes;
    uint64_t askedFor = 0;
    uint64_t reached = 0;
    QSlider* fader = source->slider->slider;
    for (int drag = 0; drag < drags; ++drag) {
        // Odd drags store every step as the panel does; even drags leave the store out, so
        // the GUI-thread cost of routing and handing over the send shows on its own.
        const bool storing = drag % 2 == 1;
        source->recallByBus = !storing;
        const auto before = deviceSender().counts();
        Clock::time_point lastStep;
        for (int step = 0; step < steps; ++step) {
            const int position = drag % 4 < 2 ? -600 + step : -400 - step;
            const auto start = Clock::now();
            fader->setValue(position);
            lastStep = Clock::now();
            (storing ? stepWithStore : stepWithoutStore).push_back(ms(lastStep - start));
        }
        const DeviceWork* finalUnit = lastSubmitted;
        deviceSender().waitForIdle(std::chrono::seconds(30));
        {
            const std::lock_guard lock(finished.mutex);
            settleTimes.push_back(ms(finished.at.at(finalUnit) - lastStep));
            finished.at.clear();
        }
        const auto after = deviceSender().counts();
        askedFor += after.submitted - before.submitted;
        reached += after.executed - before.executed;
        QCoreApplication::processEvents(); // the strip takes its finished units off its list
    }
    source->recallByBus = false;
    deviceSender().afterRun = nullptr;
    deviceSender().onSubmit = nullptr;

    MIXER_MIX_DATA_STRUCT sent{};
    for (const auto& entry : device.log()) {
        if (entry.code == IOCTL_SET_MIXER && entry.input.size() == sizeof sent) {
            std::memcpy(&sent, entry.input.data(), sizeof sent);
        }
    }
    const MIXER_MIX_DATA_STRUCT panel = G_FADER_DATA.snapshot();
    const bool same = std::memcmp(&sent, &panel, sizeof sent) == 0;

    std::printf("bench_strips: %d drags of %d steps on an ASIO playback strip routed to a stereo "
                "output bus\n",
                drags, steps);
    std::printf("sends asked for: %llu (%.1f per drag)\n",
                static_cast<unsigned long long>(askedFor), static_cast<double>(askedFor) / drags);
    std::printf("sends that reached the device: %llu (%.1f per drag)\n",
                static_cast<unsigned long long>(reached), static_cast<double>(reached) / drags);
    printSpread("last step until the device holds the final matrix", settleTimes,
                "target p99 < 5 ms");
    printSpread("GUI-thread time per step without the state-file write", stepWithoutStore,
                "target < 0.5 ms");
    printSpread("GUI-thread time per step with the state-file write", stepWithStore,
                "for comparison");
    std::printf("device holds the panel's matrix at the end: %s\n", same ? "yes" : "NO");

    G_ASIO_OUT_MIXER_STRIP_LIST.clear();
    G_OUT_MIXER_STRIP_LIST.clear();
    return same ? 0 : 1;
}
