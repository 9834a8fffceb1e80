// A fader drag on a source strip routed to a stereo output bus: how many sends were asked
// for and how many reached the device, how soon after the last step the device holds the
// final matrix, and what each step costs the GUI thread. Then bus selections with every
// source muted on every bus (each recalls a muted record onto a strip muted already): what a
// selection costs the GUI thread and how many sends it asks for. Runs from the program folder
// (the resources are there) against an in-process simulated device on a private runtime
// folder.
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

// Keeps the fraction: 1500 microseconds give 1.5.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Needs at least one value, for the percentiles and for the dereferenced maximum alike.
void printSpread(const char* what, const std::vector<double>& values, const char* target) {
    std::printf("%s: p50 %.3f ms, p99 %.3f ms, max %.3f ms (%s)\n", what, percentile(values, 0.5),
                percentile(values, 0.99), *std::max_element(values.begin(), values.end()), target);
}

// When each unit of work finished on the sender's worker.
struct FinishTimes {
    // Guards the map, which the worker fills and the GUI thread reads and clears.
    std::mutex mutex;
    // The key is the unit's address, used for identity and not dereferenced. It identifies a unit
    // only within one drag, as a later unit may get the same address.
    std::map<const DeviceWork*, Clock::time_point> at;
};

constexpr int kMutedSources = 24;
// An even number, so the two buses get 200 selections each.
constexpr int kSelections = 400;

// One time per selection, but a single average for the sends.
struct Selections {
    std::vector<double> times;
    double sendsPerSelection = 0;
};

// Two mono output buses, every source muted on both in the records: after the first
// selection of each, every selection recalls a muted record onto a strip muted already.
Selections measureMutedBusSelections(QWidget& host) {
    using json = nlohmann::ordered_json;
    // The host's layout takes the strips as children of the host, so these vectors hold plain
    // pointers and own nothing.
    std::vector<ChannelStrip*> sources;
    json records = json::object();
    for (int i = 0; i < kMutedSources; ++i) {
        auto* strip = new ChannelStrip({.fader_png = "image/fader_2.png",
                                        .trackName = "ASIO",
                                        .basicName = "ASIO",
                                        .isAsioOut = true,
                                        .index = i,
                                        .listIndex = i});
        host.layout()->addWidget(strip);
        sources.push_back(strip);
        // Keyed by the strip's own stripFlag, the name under which the record belongs to that
        // source. isMute is what makes this the muted case.
        records[strip->stripFlag.toStdString()] = {{"pan_value", 0},
                                                   {"soloMakeMuteStatus", false},
                                                   {"fader_value", -12.0},
                                                   {"isStereo", false},
                                                   {"isMute", true},
                                                   {"isSolo", false},
                                                   {"index", i}};
    }
    std::vector<ChannelStrip*> buses;
    // The indexes are 4 and 5, while listIndex 0 and 1 match the places in the bus list set below.
    for (int i = 4; i < 6; ++i) {
        auto* bus = new ChannelStrip({.fader_png = "image/fader_3.png",
                                      .height = 200,
                                      .trackName = "OUT",
                                      .basicName = "OUT",
                                      .isOutput = true,
                                      .index = i,
                                      .listIndex = i - 4});
        host.layout()->addWidget(bus);
        buses.push_back(bus);
    }
    // Lists and records have to be in place before the first selection, which works from them.
    G_ASIO_OUT_MIXER_STRIP_LIST = sources;
    G_OUT_MIXER_STRIP_LIST = buses;
    G_STORE_CHANNEL_TO_BUS_INFO = {{"0x0001",
                                    {{buses[0]->stripFlag.toStdString(), records},
                                     {buses[1]->stripFlag.toStdString(), records}}}};
    // Warm-up outside the figures: the first selection of a bus may still change the strips'
    // state. Waiting for idle then keeps its sends out of the measured part.
    for (ChannelStrip* bus : buses) {
        bus->selected();
    }
    deviceSender().waitForIdle(std::chrono::seconds(30));

    Selections result;
    const auto before = deviceSender().counts();
    for (int i = 0; i < kSelections; ++i) {
        // Alternates between the buses, so no selection repeats the bus selected just before it.
        ChannelStrip* bus = buses[static_cast<std::size_t>(i % 2)];
        // The clock covers the call itself; waiting for the sender comes after the loop and is not
        // in these times.
        const auto start = Clock::now();
        bus->selected();
        result.times.push_back(ms(Clock::now() - start));
    }
    deviceSender().waitForIdle(std::chrono::seconds(30));
    // The cast comes before the division, so 600 sends over 400 selections would give 1.5 and not
    // 1.
    result.sendsPerSelection =
        static_cast<double>(deviceSender().counts().submitted - before.submitted) / kSelections;
    // Lets events queued for the strips run while the lists still hold them.
    QCoreApplication::processEvents();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    constexpr int steps = 200;
    constexpr int drags = 200;

    // Declared first so that it is destroyed last, after the device and the widgets that work
    // inside its folder.
    brisel::testing::TempRuntime runtime;
    // The data folder replaces one set by the caller (last argument 1), so stored state stays in
    // the private folder. The platform is a default (last argument 0) and must be set before
    // QApplication reads it.
    const std::filesystem::path data = runtime.root() / "data";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Themes::initialise();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Brisel Mixer");

    brisel::busdriver::Device device;
    device.start();
    // The same key selects this device's records in G_STORE_CHANNEL_TO_BUS_INFO below.
    G_DEVICE_PID = "0x0001";

    // Owns the strips through its layout. As it is declared after the application, it is destroyed
    // before it, as widgets must be.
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
    // Starts with no stored records, so the first selection has nothing to recall.
    G_STORE_CHANNEL_TO_BUS_INFO = {{"0x0001", nlohmann::ordered_json::object()}};
    // The link has to be on before the selection for the bus to count as stereo.
    out0->link_button->set_value(1);
    out0->selected(); // a stereo bus: two entries
    // Drains the set-up sends, so that they stay out of the drag counts and the hooks below are
    // installed while the sender is idle.
    deviceSender().waitForIdle(std::chrono::seconds(10));

    FinishTimes finished;
    // The time is taken before the lock, so waiting for the mutex does not lengthen the settle
    // time.
    deviceSender().afterRun = [&](const DeviceWork& work) {
        const auto now = Clock::now();
        const std::lock_guard lock(finished.mutex);
        finished.at[&work] = now;
    };
    // Overwritten at each submission, so after the last step of a drag it names the unit with the
    // final matrix.
    const DeviceWork* lastSubmitted = nullptr;
    deviceSender().onSubmit = [&](const DeviceWork& work) { lastSubmitted = &work; };

    // Of the 200 drags, 10 store (19, 39, up to 199): 38000 samples go here and 2000 into the list
    // with the store.
    std::vector<double> stepWithoutStore;
    std::vector<double> stepWithStore;
    std::vector<double> settleTimes;
    uint64_t askedFor = 0;
    uint64_t reached = 0;
    QSlider* fader = source->slider->slider;
    for (int drag = 0; drag < drags; ++drag) {
        // Every 20th drag stores at every step as the panel does; the others leave the store
        // out, so the GUI-thread cost of routing and handing over the send shows on its own.
        const bool storing = drag % 20 == 19;
        // With recallByBus set, the strip treats the move as a recall and skips the store.
        source->recallByBus = !storing;
        const auto before = deviceSender().counts();
        Clock::time_point lastStep;
        for (int step = 0; step < steps; ++step) {
            // Drags 0 and 1 of each four climb from -600 to -401, drags 2 and 3 fall from -400 to
            // -599. Positions next to each other differ, even across drags (-401 to -400, -599 to
            // -600), which matters because a slider signals nothing when its value stays the same.
            const int position = drag % 4 < 2 ? -600 + step : -400 - step;
            const auto start = Clock::now();
            fader->setValue(position);
            lastStep = Clock::now();
            (storing ? stepWithStore : stepWithoutStore).push_back(ms(lastStep - start));
        }
        const DeviceWork* finalUnit = lastSubmitted;
        // Has to come before the lookup: the finish time exists only once the worker has run the
        // unit.
        deviceSender().waitForIdle(std::chrono::seconds(30));
        {
            const std::lock_guard lock(finished.mutex);
            // at() throws if the last unit never ran, so the figure depends on the sender not
            // dropping the newest unit, whatever it skips before it.
            settleTimes.push_back(ms(finished.at.at(finalUnit) - lastStep));
            // Emptied per drag, so that a reused address can't bring back an old time.
            finished.at.clear();
        }
        // Read once the sender is idle, so both differences cover the whole drag. Submitted minus
        // executed is the number of sends that were merged or skipped.
        const auto after = deviceSender().counts();
        askedFor += after.submitted - before.submitted;
        reached += after.executed - before.executed;
        QCoreApplication::processEvents(); // the strip takes its finished units off its list
    }
    source->recallByBus = false;
    // The hooks refer to locals of main and would go on recording during the bus selections below,
    // so they come off while the sender is idle.
    deviceSender().afterRun = nullptr;
    deviceSender().onSubmit = nullptr;

    // Each matching log entry overwrites the one before, which leaves the last matrix sent. The
    // size check keeps the copy within the entry's data. With no match the struct stays zero.
    MIXER_MIX_DATA_STRUCT sent{};
    for (const auto& entry : device.log()) {
        if (entry.code == IOCTL_SET_MIXER && entry.input.size() == sizeof sent) {
            std::memcpy(&sent, entry.input.data(), sizeof sent);
        }
    }
    const MIXER_MIX_DATA_STRUCT panel = G_FADER_DATA.snapshot();
    // Compares raw bytes, so a match means equality to the bit, with no tolerance for rounding.
    const bool same = std::memcmp(&sent, &panel, sizeof sent) == 0;

    std::printf("bench_strips: %d drags of %d steps on an ASIO playback strip routed to a stereo "
                "output bus\n",
                drags, steps);
    // One send per step would show as 200.0 per drag, the number of steps.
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

    // Drops the pointers alone; the drag strips live on as children of the host beside the new
    // ones.
    G_ASIO_OUT_MIXER_STRIP_LIST.clear();
    G_OUT_MIXER_STRIP_LIST.clear();
    const auto selection = measureMutedBusSelections(host);
    std::printf("bus selection with %d sources muted on it, %d selections: sends asked for per "
                "selection %.2f\n",
                kMutedSources, kSelections, selection.sendsPerSelection);
    printSpread("GUI-thread time per bus selection", selection.times, "for comparison");
    // The global lists outlive the host, so they are emptied before it destroys the strips they
    // point to.
    G_ASIO_OUT_MIXER_STRIP_LIST.clear();
    G_OUT_MIXER_STRIP_LIST.clear();
    // The exit code reflects the matrix comparison; a missed time target is printed but doesn't
    // fail the run.
    return same ? 0 : 1;
}
