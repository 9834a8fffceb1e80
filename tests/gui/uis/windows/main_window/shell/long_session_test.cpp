// A long random session through the window's own widgets on a simulated device, then a tray
// Quit and a new device and panel started from the files the quit left: the device must end
// as the user left it. Every run prints its seed; BRISEL_SESSION_SEED runs one seed again and
// BRISEL_SESSION_ACTIONS sets the length of each session.

#include "session_fixture.h"

namespace session_test {
namespace {

class LongSession : public SessionTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(LongSession, deviceAfterARestartFromTheFilesIsAsTheUserLeftIt) {
    const unsigned seed = GetParam();
    const int actions = static_cast<int>(environmentNumber("BRISEL_SESSION_ACTIONS").value_or(300));
    std::cout << "session seed " << seed << ", " << actions
              << " actions (BRISEL_SESSION_SEED=" << seed << " runs it again)" << std::endl;
    SCOPED_TRACE("BRISEL_SESSION_SEED=" + std::to_string(seed));
    random_.seed(seed);

    startDevice(0x0001);
    std::vector<std::string> trace;
    DeviceState before;
    DeviceState after;
    {
        StdoutCapture quiet;
        MainWindow& w = started();
        for (int i = 0; i < actions; ++i) {
            trace.push_back(actNotingTalk(w));
            QCoreApplication::processEvents();
        }
        std::tie(before, after) = quitThenRestart(w);
    }

    const std::vector<Difference> found = differences(before, after, talkCells_);
    std::ostringstream actionsText;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        actionsText << "  " << i << ": " << trace[i] << "\n";
    }
    EXPECT_TRUE(found.empty()) << "seed " << seed << ": the device differs after the restart:\n"
                               << describe(found) << "after these actions:\n"
                               << actionsText.str();
}

std::vector<unsigned> sessionSeeds() {
    if (const auto seed = environmentNumber("BRISEL_SESSION_SEED")) {
        return {static_cast<unsigned>(*seed)};
    }
    // Each of these found an order of actions that came back otherwise.
    return {1, 3, 5, 9};
}

INSTANTIATE_TEST_SUITE_P(Seeds, LongSession, ::testing::ValuesIn(sessionSeeds()),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "seed" + std::to_string(info.param);
                         });

// ---- the orders of actions the sessions found ------------------------------------------

struct Script {
    std::string name;
    std::function<void(MainWindow&)> run;
};

void PrintTo(const Script& script, std::ostream* out) {
    *out << script.name;
}

class RestartAfter : public SessionTest, public ::testing::WithParamInterface<Script> {};

TEST_P(RestartAfter, deviceIsAsBeforeTheQuit) {
    startDevice(0x0001);
    StdoutCapture quiet;
    MainWindow& w = started();
    GetParam().run(w);
    const auto [before, after] = quitThenRestart(w);
    const std::vector<Difference> found = differences(before, after, {});
    EXPECT_TRUE(found.empty()) << describe(found);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RestartAfter,
    ::testing::Values(
        // The link changes what the pair routes on a bus that is not selected.
        Script{"sourcesLinkedWhileAnotherBusWasRoutedBefore",
               [](MainWindow&) {
                   press(out(1));
                   fader(in(0), -100);
                   fader(in(1), -200);
                   press(out(0));
                   click(in(0)->link_button);
               }},
        Script{"sourcesUnlinkedAfterTheirPairWasRoutedOnAnotherBus",
               [](MainWindow&) {
                   click(in(0)->link_button);
                   press(out(1));
                   fader(in(0), -150);
                   press(out(0));
                   click(in(0)->link_button);
               }},
        // Muted on every bus before the link: the pair is silent on every bus after it,
        // the right half's own level on the other bus included.
        Script{"sourcesLinkedWhileTheLeftHalfIsMutedOnEveryBus",
               [](MainWindow&) {
                   press(out(1));
                   fader(in(1), -100);
                   click(in(0)->muteButton);
                   press(out(0));
                   click(in(0)->muteButton);
                   click(in(0)->link_button);
               }},
        Script{"busesLinkedOverTheirOwnLevels",
               [](MainWindow&) {
                   fader(out(0), -100);
                   fader(out(1), -300);
                   press(out(1));
                   fader(in(0), -120);
                   press(out(0));
                   click(out(0)->link_button);
               }},
        // The settings sequence holds the monitor muted; its end must not unmute a
        // monitored output the user had muted.
        Script{"monitoredOutputMutedByTheUserThroughASettingsApply",
               [](MainWindow& w) {
                   fader(out(1), -100);
                   click(out(1)->muteButton);
                   w.audio_set_windows->sampleRateSelect->setCurrentText("96000");
                   w.audio_set_windows->okClicked(false);
                   ASSERT_TRUE(waitUntil([&] { return !sequenceRuns(w); }, 60s));
                   EXPECT_EQ(out(1)->isMute, true);
               }}),
    [](const ::testing::TestParamInfo<Script>& info) { return info.param.name; });

struct RebuildCase {
    Rebuild way;
    unsigned seed;
};

class ARebuildOverASession : public PresetOverASession,
                             public ::testing::WithParamInterface<RebuildCase> {};

// A random state, a user's actions on it, then the strips built again: the device's whole
// mix, and the strip files, are those of a new process on the files the rebuild used.
TEST_P(ARebuildOverASession, leavesTheMixAsAFreshStartFromTheSameFilesDoes) {
    const auto [way, seed] = GetParam();
    std::cout << rebuildName(way) << " seed " << seed << std::endl;
    SCOPED_TRACE(std::string(rebuildName(way)) + " seed " + std::to_string(seed));
    random_.seed(seed);
    std::vector<std::string> trace;
    DeviceState rebuilt;
    DeviceState fresh;
    StripFiles filesRebuilt;
    StripFiles filesFresh;
    {
        StdoutCapture quiet;
        startDevice(0x0001);
        started(); // the strips name the files' records
        const StripFiles current = randomStripFiles();
        const StripFiles preset = randomStripFiles();

        MainWindow& w = startAfreshOn(folderWith("current", current));
        for (int i = 0; i < 40; ++i) {
            trace.push_back(actNotingTalk(w));
            QCoreApplication::processEvents();
        }
        settle();
        // The preset holds the session's other files as they are.
        const fs::path presetFolder = folderWith("preset", preset, snapshotOfTheUserFolder("now"));
        const fs::path builtFrom = rebuild(w, way, presetFolder);
        rebuilt = device_->state();
        filesRebuilt = sourceFilesOnDisk();

        startAfreshOn(builtFrom, rebuilt);
        fresh = device_->state();
        filesFresh = sourceFilesOnDisk();
    }
    const std::vector<Difference> found = mixDifferences(rebuilt, fresh);
    std::ostringstream actionsText;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        actionsText << "  " << i << ": " << trace[i] << "\n";
    }
    EXPECT_TRUE(found.empty()) << found.size() << " cells differ:\n"
                               << describe(found, "after the rebuild", "after a fresh start")
                               << "after these actions:\n"
                               << actionsText.str();
    for (const auto& [name, content] : filesFresh) {
        EXPECT_TRUE(filesRebuilt[name] == content)
            << name
            << " differs from a fresh start's: " << json::diff(content, filesRebuilt[name]).dump();
    }
}

std::vector<RebuildCase> rebuildCases() {
    std::vector<RebuildCase> cases;
    for (Rebuild way :
         {Rebuild::loadPreset, Rebuild::factoryPreset, Rebuild::replug, Rebuild::deviceRestart}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            cases.push_back({way, seed});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(WaysAndSeeds, ARebuildOverASession, ::testing::ValuesIn(rebuildCases()),
                         [](const ::testing::TestParamInfo<RebuildCase>& info) {
                             return std::string(rebuildName(info.param.way)) + "Seed" +
                                    std::to_string(info.param.seed);
                         });

// An input heard at 0 dB on every bus, and a preset that mutes it on every bus.
TEST_F(PresetOverASession, thatMutesAnInputOnEveryBusSilencesItOnEveryBus) {
    const auto in0Cells = [this] {
        const DeviceState state = device_->state();
        std::vector<double> cells;
        for (std::size_t bus = 0; bus < 4 && state.mix; ++bus) {
            cells.push_back(state.mix->cell(Matrix::OutFromIn, bus, 0));
            cells.push_back(state.mix->cell(Matrix::WdmMicFromIn, bus, 0));
        }
        return cells;
    };
    std::vector<double> heardCells;
    std::vector<double> loadedCells;
    json channels;
    {
        StdoutCapture quiet;
        startDevice(0x0001);
        started();
        const auto files = [](bool in0Muted) {
            return stripFiles(
                [in0Muted](const ChannelStrip&, const ChannelStrip& source) {
                    const bool in0 = &source == G_IN_MIXER_STRIP_LIST.front();
                    return sourceRecord(source.isInput, source.index % 2 == 0 ? -90 : 90,
                                        in0 ? 0.0 : -80.0, in0 && in0Muted, source.index);
                },
                [](const ChannelStrip& bus) { return busRecord(bus.isOutput, 0.0, bus.index); },
                [](const ChannelStrip&) { return false; });
        };
        const StripFiles heard = files(false);
        const StripFiles muted = files(true);

        MainWindow& w = startAfreshOn(folderWith("current", heard));
        heardCells = in0Cells();
        rebuild(w, Rebuild::loadPreset,
                folderWith("preset", muted, snapshotOfTheUserFolder("now")));
        loadedCells = in0Cells();
        channels = sourceFilesOnDisk()["channels.json"]["0x0001"];
    }
    ASSERT_EQ(heardCells, std::vector<double>(8, 1.0)) << "IN 1 is not heard on every bus";
    EXPECT_EQ(loadedCells, std::vector<double>(8, 0.0)) << "IN 1 is heard after the load";
    EXPECT_EQ(G_IN_MIXER_STRIP_LIST.front()->muteButton->value, 1);
    for (const auto& [bus, sources] : channels.items()) {
        EXPECT_EQ(sources["IN0"]["isMute"], true) << bus;
    }
}

} // namespace
} // namespace session_test
