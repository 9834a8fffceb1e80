// Seeded sessions through the window's widgets and the tray, in which the live device is
// compared after every action with a new device and panel started, in a process of their
// own, from a copy of the state files as they are at that moment. BRISEL_LIVE_SEEDS runs that
// many seeds of each start instead of the few CI runs, BRISEL_SESSION_SEED one seed again and
// BRISEL_SESSION_ACTIONS sets the length of each session.

#include "fresh_start/device_state_file.h"
#include "session_fixture.h"

#include "gui/widgets/py_pan/py_pan.h"

#include <QImage>
#include <QProcess>

#include <fstream>
#include <iterator>
#include <map>

namespace session_test {
namespace {

// How a session starts: a new user's first start, with no state files, or a start on files
// of a session before.
enum class Start { firstSession, fromFiles };

struct LiveCase {
    Start start;
    unsigned seed;
};

const char* startName(Start start) {
    return start == Start::firstSession ? "firstSession" : "fromFiles";
}

// The differences a live device may show against a fresh start from the same files, each
// with the reason the panel gives for it. Every other difference fails the check.
//  - TALK writes the cells of its entries and stores nothing (its cells are left out of the
//    comparison where TALK wrote last, see actNotingTalk);
//  - master volume and mute are the hardware's: the panel sends them only while the pointer
//    is over their controls, and the fresh start's device keeps the live hardware's;
//  - a bus strip without a record keeps the level the device has: a start does not route it;
//  - a microphone without a record keeps its gain, pad, 48 V and instrument switch on the
//    device: a start sends nothing for it;
//  - around a 48 V switch every bus is held muted until the muting window ends, while the
//    files keep the user's mutes.
struct AllowedDifferences {
    std::set<std::string> names;
    std::map<std::string, std::string> reasons;

    void allow(const std::string& name, const std::string& reason) {
        names.insert(name);
        reasons.emplace(name, reason);
    }
    bool covers(const Difference& d) const { return names.contains(d.what); }
};

json fileIn(const fs::path& folder, const char* name) {
    std::ifstream in(folder / name);
    return in ? json::parse(in, nullptr, false) : json();
}

bool hasRecord(const json& file, const std::string& flag) {
    const auto device = file.find("0x0001");
    if (file.is_discarded() || !file.is_object() || device == file.end() || !device->is_object()) {
        return false;
    }
    const auto record = device->find(flag);
    return record != device->end() && record->is_object() && !record->empty();
}

AllowedDifferences allowedDifferences(const fs::path& files, bool busesHeldMuted) {
    AllowedDifferences allowed;
    const json buses = fileIn(files, "buses.json");
    const json mics = fileIn(files, "micSettings.json");
    const std::pair<const StripList*, const char*> busVectors[] = {
        {&G_OUT_MIXER_STRIP_LIST, "Out"},
        {&G_WDM_IN_MIXER_STRIP_LIST, "WdmMic"},
        {&G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST, "AsioLoop"}};
    for (const auto& [list, vector] : busVectors) {
        for (const ChannelStrip* bus : *list) {
            const std::string entry = std::string(vector) + "[" + std::to_string(bus->index) + "]";
            if (busesHeldMuted) {
                allowed.allow(entry, "held muted by the 48 V muting window");
            } else if (!hasRecord(buses, bus->stripFlag.toStdString()) && !bus->beLinkedStereo) {
                allowed.allow(entry, "a bus strip without a record keeps the device's level");
            }
        }
    }
    for (const ChannelStrip* input : G_IN_MIXER_STRIP_LIST) {
        if (!input->isMic || hasRecord(mics, input->stripFlag.toStdString())) {
            continue;
        }
        const std::string at = "[" + std::to_string(input->index + 1) + "]";
        for (const char* setting : {"micGain", "phantom48v", "pad20db", "micInst"}) {
            allowed.allow(setting + at, "a microphone without a record keeps its settings");
        }
    }
    return allowed;
}

// Every file of a folder, by name: two folders of the same files give the same text.
std::string folderText(const fs::path& folder) {
    const std::set<fs::path> files{fs::directory_iterator(folder), fs::directory_iterator()};
    std::string text;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        text += file.filename().string() + "\n";
        text.append(std::istreambuf_iterator<char>(in), {});
        text += "\n";
    }
    return text;
}

class LiveCheck : public PresetOverASession {
protected:
    // One action, weighted toward the paths where the device and the files have parted:
    // pans of stereo sources on mono buses, bus changes between, solos across bus changes,
    // talk presses (stores that route nothing) and presets with missing records and solo
    // marks.
    std::string liveAction() {
        static constexpr std::pair<int, Action> weights[] = {{14, selectBus},
                                                             {12, turnPan},
                                                             {12, muteOrSolo},
                                                             {8, link},
                                                             {10, dragFader},
                                                             {10, talkOrMonitorButton},
                                                             {3, micGain},
                                                             {3, micSwitch},
                                                             {4, monitorSectionButton},
                                                             {3, monitorSectionKnob},
                                                             {3, talkback},
                                                             {2, trayEntry},
                                                             {3, timePasses}};
        int total = 3; // and a preset load
        for (const auto& [weight, kind] : weights) {
            total += weight;
        }
        int at = pick(total);
        for (const auto& [weight, kind] : weights) {
            if (at < weight) {
                return actNotingTalkOf(kind);
            }
            at -= weight;
        }
        return loadRandomPreset();
    }

    std::string actNotingTalkOf(Action kind) {
        return actNotingTalk(*window_, [this, kind](MainWindow& w) { return act(w, kind); });
    }

    std::string loadRandomPreset() {
        const std::string name = "preset" + std::to_string(++folders_);
        const fs::path preset =
            folderWith(name, randomStripFiles(), snapshotOfTheUserFolder(name + "-base"));
        rebuild(*window_, Rebuild::loadPreset, preset);
        talkCells_.clear(); // the new window's TALK has no entries yet
        return "load preset " + name;
    }

    // The device a new process of the panel leaves on the files of `files`, its hardware's
    // master controls those of `hardware`. The same files give the same start, so each set
    // of files is started once.
    DeviceState freshStart(const fs::path& files, const DeviceState& hardware) {
        const std::string key = folderText(files) + std::to_string(hardware.masterVolume) + "/" +
                                std::to_string(hardware.masterMute);
        if (const auto known = freshStarts_.find(key); known != freshStarts_.end()) {
            return known->second;
        }
        const fs::path stateFile = files.string() + ".state.json";
        QProcess process;
        process.setProgram(QStringLiteral(BRISEL_FRESH_START));
        process.setArguments(
            {QString::fromStdString(files.string()), QString::number(hardware.masterVolume),
             QString::number(hardware.masterMute), QString::fromStdString(stateFile.string())});
        process.setWorkingDirectory(QString::fromStdString(fs::current_path().string()));
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start();
        const bool ended = process.waitForFinished(300'000);
        EXPECT_TRUE(ended && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0)
            << "the fresh start failed: " << process.readAllStandardError().toStdString();
        std::ifstream in(stateFile);
        const json record = json::parse(in, nullptr, false);
        if (record.is_discarded()) {
            ADD_FAILURE() << "the fresh start left no state";
            return {};
        }
        return freshStarts_.emplace(key, fresh_start::deviceState(record)).first->second;
    }

    // The live device against a fresh start from the files as they are now: the differences
    // that the allowed list does not cover.
    std::vector<Difference> checkLive() {
        settle();
        const fs::path files = snapshotOfTheUserFolder("check" + std::to_string(++folders_));
        const DeviceState live = device_->state();
        const DeviceState fresh = freshStart(files, live);
        const AllowedDifferences allowed =
            allowedDifferences(files, channel_strip::MutingWindow::instance().isOpen());
        std::vector<Difference> found = differences(live, fresh, talkCells_);
        std::erase_if(found, [&](const Difference& d) { return allowed.covers(d); });
        fs::remove_all(files);
        return found;
    }

    // A step of a scripted session, and the check after it.
    void step(const std::string& name, const std::function<void()>& action) {
        {
            StdoutCapture quiet;
            action();
            QCoreApplication::processEvents();
        }
        std::vector<Difference> found;
        {
            StdoutCapture quiet;
            found = checkLive();
        }
        EXPECT_TRUE(found.empty()) << found.size() << " differ after \"" << name << "\":\n"
                                   << describe(found, "live", "after a fresh start");
    }

    static double cellDb(Matrix matrix, std::size_t bus, std::size_t source,
                         const DeviceState& state) {
        const double gain = state.mix ? state.mix->cell(matrix, bus, source) : 0.0;
        return gain > 0 ? 20.0 * std::log10(gain) : -125.0;
    }

    json storedSource(const std::string& bus, const std::string& source) {
        return sourceFilesOnDisk()["channels.json"]["0x0001"][bus][source];
    }

    std::map<std::string, DeviceState> freshStarts_;
    int folders_ = 0;
};

class LiveSession : public LiveCheck, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LiveSession, deviceEqualsAFreshStartFromTheFilesAfterEveryAction) {
    const auto [start, seed] = GetParam();
    const int actions = static_cast<int>(environmentNumber("BRISEL_SESSION_ACTIONS").value_or(24));
    std::cout << startName(start) << " seed " << seed << ", " << actions << " actions" << std::endl;
    SCOPED_TRACE(std::string(startName(start)) + " BRISEL_SESSION_SEED=" + std::to_string(seed));
    random_.seed(seed);
    std::vector<std::string> trace;
    std::vector<Difference> found;
    {
        StdoutCapture quiet;
        startDevice(0x0001);
        started();
        if (start == Start::fromFiles) {
            startAfreshOn(folderWith("current", randomStripFiles()));
        }
        found = checkLive();
        trace.push_back("start");
        for (int i = 0; i < actions && found.empty(); ++i) {
            trace.push_back(liveAction());
            QCoreApplication::processEvents();
            found = checkLive();
        }
    }
    std::ostringstream actionsText;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        actionsText << "  " << i << ": " << trace[i] << "\n";
    }
    EXPECT_TRUE(found.empty()) << found.size() << " differ after the last of these actions:\n"
                               << actionsText.str()
                               << describe(found, "live", "after a fresh start");
}

std::vector<LiveCase> liveCases() {
    if (const auto seed = environmentNumber("BRISEL_SESSION_SEED")) {
        const auto one = static_cast<unsigned>(*seed);
        return {{Start::firstSession, one}, {Start::fromFiles, one}};
    }
    const unsigned seeds =
        static_cast<unsigned>(environmentNumber("BRISEL_LIVE_SEEDS").value_or(1));
    std::vector<LiveCase> cases;
    for (Start start : {Start::firstSession, Start::fromFiles}) {
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            cases.push_back({start, seed});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(StartsAndSeeds, LiveSession, ::testing::ValuesIn(liveCases()),
                         [](const ::testing::TestParamInfo<LiveCase>& info) {
                             return std::string(startName(info.param.start)) + "Seed" +
                                    std::to_string(info.param.seed);
                         });

// What the pan control of a stereo source shows, on its pixels: the same as a control at
// `value`.
bool panShows(PyPan& pan, int value) {
    const int shown = pan.value;
    const QImage now = pan.grab().toImage();
    pan.value = value;
    const QImage expected = pan.grab().toImage();
    pan.value = shown;
    return now == expected;
}

// A linked input pair at pan 0 on mono buses, its balance turned: the control shows the
// balance the device plays after a change of bus, a talk press stores it, and a fader move
// keeps it.
TEST_F(LiveCheck, aStereoSourceOnAMonoBusShowsStoresAndPlaysItsBalance) {
    const auto files = [] {
        return stripFiles(
            [](const ChannelStrip&, const ChannelStrip& source) {
                const bool pair = source.isInput && (source.index == 2 || source.index == 3);
                return sourceRecord(source.isInput, 0, pair ? -20.0 : -80.0, false, source.index);
            },
            [](const ChannelStrip& bus) { return busRecord(bus.isOutput, 0.0, bus.index); },
            [](const ChannelStrip&) { return false; });
    };
    {
        StdoutCapture quiet;
        startDevice(0x0001);
        started();
        startAfreshOn(folderWith("current", files()));
    }
    ChannelStrip* left = in(2);
    step("link IN 3", [&] { click(left->link_button); });
    EXPECT_NEAR(cellDb(Matrix::OutFromIn, 0, 2, device_->state()), -26.02, 0.01);
    EXPECT_NEAR(cellDb(Matrix::OutFromIn, 0, 3, device_->state()), -26.02, 0.01);
    step("8 steps of its pan", [&] {
        for (int i = 0; i < 8; ++i) {
            wheel(left->pan, 1);
        }
    });
    const int balance = left->pan->value;
    ASSERT_NE(balance, 0);
    const double leftDb = cellDb(Matrix::OutFromIn, 0, 2, device_->state());
    const double rightDb = cellDb(Matrix::OutFromIn, 0, 3, device_->state());
    EXPECT_NE(leftDb, rightDb);
    step("select OUT 2", [&] { press(out(1)); });
    step("select OUT 1", [&] { press(out(0)); });
    EXPECT_EQ(left->pan->value, balance);
    EXPECT_TRUE(panShows(*left->pan, balance)) << "the control does not show the balance";
    EXPECT_FALSE(panShows(*left->pan, 0));
    EXPECT_NEAR(cellDb(Matrix::OutFromIn, 0, 2, device_->state()), leftDb, 1e-9);
    step("its talk button", [&] { click(left->talkButton); });
    EXPECT_EQ(storedSource("OUT0", left->stripFlag.toStdString())["pan_value"], balance);
    step("its fader 2 dB up", [&] { fader(left, left->slider->slider->value() + 20); });
    EXPECT_NEAR(cellDb(Matrix::OutFromIn, 0, 2, device_->state()), leftDb + 2.0, 1e-6);
    EXPECT_NEAR(cellDb(Matrix::OutFromIn, 0, 3, device_->state()), rightDb + 2.0, 1e-6);
    // On a stereo bus the pan is ignored, and the control shows the centre.
    step("link OUT 1", [&] { click(out(0)->link_button); });
    EXPECT_TRUE(panShows(*left->pan, 0));
}

// Two inputs at their start pans (-90 and +90) linked while a mono bus is selected: the pair
// is centred on every bus, mono and stereo, and the unlink pans its halves apart again.
TEST_F(LiveCheck, aLinkCentresThePairOnEveryBusAndAnUnlinkPansItsHalvesApart) {
    const auto files = [] {
        return stripFiles(
            [](const ChannelStrip&, const ChannelStrip& source) {
                const bool pair = source.isInput && source.index < 2;
                return sourceRecord(source.isInput, source.index % 2 == 0 ? -90 : 90,
                                    pair ? -20.0 : -80.0, false, source.index);
            },
            [](const ChannelStrip& bus) { return busRecord(bus.isOutput, 0.0, bus.index); },
            [](const ChannelStrip& strip) { return strip.stripFlag == "OUT2"; });
    };
    {
        StdoutCapture quiet;
        startDevice(0x0001);
        started();
        startAfreshOn(folderWith("current", files()));
    }
    const auto heard = [this](std::size_t bus, std::size_t source) {
        return cellDb(Matrix::OutFromIn, bus, source, device_->state());
    };
    step("link IN 1", [&] { click(in(0)->link_button); });
    EXPECT_TRUE(panShows(*in(0)->pan, 0));
    EXPECT_NEAR(heard(0, 0), -26.02, 0.01);
    EXPECT_NEAR(heard(0, 1), -26.02, 0.01);
    step("select OUT 2", [&] { press(out(1)); });
    EXPECT_TRUE(panShows(*in(0)->pan, 0));
    EXPECT_NEAR(heard(1, 0), -26.02, 0.01);
    EXPECT_NEAR(heard(1, 1), -26.02, 0.01);
    step("select OUT 3-4", [&] { press(out(2)); });
    EXPECT_NEAR(heard(2, 0), -20.0, 1e-6);
    EXPECT_NEAR(heard(3, 1), -20.0, 1e-6);
    EXPECT_EQ(heard(2, 1), -125.0);
    EXPECT_EQ(heard(3, 0), -125.0);
    step("unlink IN 1", [&] { click(in(0)->link_button); });
    EXPECT_NEAR(heard(2, 0), -20.0, 1e-6); // hard left
    EXPECT_EQ(heard(3, 0), -125.0);
    EXPECT_NEAR(heard(3, 1), -20.0, 1e-6); // hard right
    EXPECT_EQ(heard(2, 1), -125.0);
    step("select OUT 1", [&] { press(out(0)); });
    EXPECT_NEAR(heard(0, 0), -20.0, 1e-6); // mono sources on a mono bus: unpanned
    EXPECT_NEAR(heard(0, 1), -20.0, 1e-6);
}

// A first session: a solo that the recall of another bus ends does not store, under that
// bus, the state the other strips held on the bus before.
TEST_F(LiveCheck, aSoloThatABusRecallEndsReplacesNoRecordOfThatBus) {
    {
        StdoutCapture quiet;
        startDevice(0x0001);
        started();
    }
    step("IN 2's fader to -68 dB on OUT 1", [&] { fader(in(1), -680); });
    step("select OUT 2", [&] { press(out(1)); });
    step("IN 3's fader on OUT 2", [&] { fader(in(2), -300); });
    step("IN 1's solo", [&] { click(in(0)->soloButton); });
    step("select OUT 1", [&] { press(out(0)); });
    const json record = storedSource("OUT0", in(1)->stripFlag.toStdString());
    EXPECT_EQ(record["fader_value"], -68.0) << record.dump();
    EXPECT_EQ(record["isMute"], false) << record.dump();
    EXPECT_NEAR(cellDb(Matrix::OutFromIn, 0, 1, device_->state()), -68.0, 1e-6);
    step("select OUT 2 again", [&] { press(out(1)); });
    step("and OUT 1", [&] { press(out(0)); });
}

} // namespace
} // namespace session_test
