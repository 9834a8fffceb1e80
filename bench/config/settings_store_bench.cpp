// Each fader move stores a state file, so the store's write path sits on the GUI thread.
// Runs in a private temporary folder: nothing of the user's is touched.
#include "gui/core/Settings.h"
#include "gui/core/StateFileWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A channels.json of six buses with 40 source strips each.
nlohmann::ordered_json channelsFile() {
    nlohmann::ordered_json device = nlohmann::ordered_json::object();
    for (int bus = 0; bus < 6; ++bus) {
        nlohmann::ordered_json strips = nlohmann::ordered_json::object();
        for (int strip = 0; strip < 40; ++strip) {
            strips["IN" + std::to_string(strip)] = {
                {"pan_value", -90},     {"soloMakeMuteStatus", false},
                {"fader_value", -12.5}, {"isStereo", strip % 2 == 0},
                {"isMute", false},      {"isSolo", false},
                {"index", strip}};
        }
        device["OUT" + std::to_string(bus)] = strips;
    }
    return {{"0x0001", device}};
}

class PrivateFolders {
public:
    PrivateFolders() {
        std::string pattern = (fs::temp_directory_path() / "brisel-bench-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "app" / "settings");
        std::ofstream(root_ / "app" / "settings" / "settings.json") << R"({"theme_name": "dark"})";
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        QCoreApplication::setApplicationName("Brisel Mixer");
        fs::current_path(root_ / "app");
    }
    ~PrivateFolders() {
        fs::current_path(root_.parent_path());
        fs::remove_all(root_);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

private:
    fs::path root_;
};

// The Qt application that the writer's timer needs, for one benchmark.
struct BenchApplication {
    int argc = 1;
    char name[13] = "config_bench";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

void storeToJson(benchmark::State& state) {
    const PrivateFolders folders;
    const Settings settings;
    const nlohmann::ordered_json data = channelsFile();
    for (auto _ : state) {
        settings.storeToJson("channels.json", data);
    }
}
BENCHMARK(storeToJson)->Unit(benchmark::kMicrosecond);

void readFromJson(benchmark::State& state) {
    const PrivateFolders folders;
    const Settings settings;
    settings.storeToJson("channels.json", channelsFile());
    for (auto _ : state) {
        benchmark::DoNotOptimize(settings.readFromJson("channels.json"));
    }
}
BENCHMARK(readFromJson)->Unit(benchmark::kMicrosecond);

void constructSettings(benchmark::State& state) {
    const PrivateFolders folders;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Settings().items.size());
    }
}
BENCHMARK(constructSettings)->Unit(benchmark::kMicrosecond);

// A store while the panel's writer lives: what a control change costs the GUI thread. The
// burst never ends here (no event loop turns), so each store only replaces what is pending.
void storeWhileTheWriterLives(benchmark::State& state) {
    const PrivateFolders folders;
    const BenchApplication app;
    StateFileWriter writer;
    const Settings settings;
    const nlohmann::ordered_json data = channelsFile();
    for (auto _ : state) {
        settings.storeToJson("channels.json", data);
    }
}
BENCHMARK(storeWhileTheWriterLives)->Unit(benchmark::kMicrosecond);

// The same for a process-wide map, which the writer copies only once the event is over.
void storeLiveMapWhileTheWriterLives(benchmark::State& state) {
    const PrivateFolders folders;
    const BenchApplication app;
    const nlohmann::ordered_json data = channelsFile(); // outlives the writer, which reads it
    StateFileWriter writer;
    const Settings settings;
    for (auto _ : state) {
        settings.storeLiveMap("channels.json", data);
    }
}
BENCHMARK(storeLiveMapWhileTheWriterLives)->Unit(benchmark::kMicrosecond);

// Save Preset: the six state files of a session copied into a preset folder.
void savePreset(benchmark::State& state) {
    const PrivateFolders folders;
    const Settings settings;
    const nlohmann::ordered_json data = channelsFile();
    for (const char* name : {"pannel.json", "channels.json", "buses.json", "stereoSet.json",
                             "micSettings.json", "deviceSetting.json"}) {
        settings.storeToJson(name, data);
    }
    const QString preset = settings.user_path + QStringLiteral("/preset");
    std::filesystem::create_directories(preset.toStdString());
    for (auto _ : state) {
        settings.saveUserPathFiles(preset);
    }
}
BENCHMARK(savePreset)->Unit(benchmark::kMillisecond);

// The quiet time of a single store: from a store made while the panel's writer lives to its
// file on disk, with the event loop turning as the panel's does. The writer promises
// StateFileWriter::quietTime (250 ms); the figure shows what it keeps of that.
void singleStoreReachesTheDisk(benchmark::State& state) {
    const PrivateFolders folders;
    const BenchApplication app;
    StateFileWriter writer;
    bool written = false;
    writer.written = [&](const QString&) { written = true; };
    const Settings settings;
    const nlohmann::ordered_json data = channelsFile();
    for (auto _ : state) {
        written = false;
        QElapsedTimer clock;
        clock.start();
        settings.storeToJson("channels.json", data);
        while (!written) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(singleStoreReachesTheDisk)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
