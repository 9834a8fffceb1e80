// The start-up recall against a simulated device with a small mixer: a state file of the
// wrong shape costs only itself, the others are recalled and kept by the next stores, and
// the stores of one start are those of the bus selections it makes.

#include "gui/core/StateFileWriter.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/trayIcon.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "shell_test_support.h"
#include "strip_records.h"
#include "tests/gui/core/config_fixture.h"
#include "window/window_fixture.h"

#include <QPointer>
#include <QResizeEvent>
#include <QSlider>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

using namespace window_test;
using shell_test::busRecord;
using shell_test::countOf;
using shell_test::waitUntil;

namespace {

using namespace std::chrono_literals;

// Counts the files that replace each state file in a folder (a store renames a finished
// temporary file over the old one, or links it there when there was none).
class StoreCounter {
public:
    explicit StoreCounter(const fs::path& folder) {
        fs::create_directories(folder);
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 ||
            ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_Q_OVERFLOW) < 0) {
            ADD_FAILURE() << "inotify: " << std::strerror(errno);
        }
    }
    ~StoreCounter() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    StoreCounter(const StoreCounter&) = delete;
    StoreCounter& operator=(const StoreCounter&) = delete;

    // Stores seen so far, per file name.
    const std::map<std::string, int>& stores() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                EXPECT_FALSE(event->mask & IN_Q_OVERFLOW) << "events were lost";
                if (event->len > 0) {
                    ++counts_[event->name];
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return counts_;
    }
    int of(const std::string& name) {
        const auto& all = stores();
        const auto it = all.find(name);
        return it == all.end() ? 0 : it->second;
    }

private:
    int fd_ = -1;
    std::map<std::string, int> counts_;
};

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double gain(double db) {
    return MixerMixDataForSendProcessor::db_to_double(db);
}

json inputRecord(int pan, double fader, bool stereo, int index) {
    return {{"pan_value", pan},     {"talkStatus", false}, {"soloMakeMuteStatus", false},
            {"fader_value", fader}, {"isStereo", stereo},  {"isMute", false},
            {"isSolo", false},      {"index", index}};
}

// The user's files as an earlier session left them, with records of a second product that
// must survive every store of this one.
std::map<std::string, json> goodFiles() {
    return {
        {"channels.json",
         {{"0x0001", {{"OUT0", {{"IN0", inputRecord(0, -6.0, true, 0)}}}}},
          {"0x0002", {{"OUT3", {{"IN5", inputRecord(90, -1.5, false, 5)}}}}}}},
        {"buses.json",
         {{"0x0001", {{"OUT0", busRecord(true, -4.0, 0)}, {"REC1", busRecord(false, -10.0, 1)}}},
          {"0x0002", {{"OUT7", busRecord(true, -2.5, 7)}}}}},
        {"stereoSet.json", {{"0x0001", {{"IN0", true}}}, {"0x0002", {{"OUT4", true}}}}},
        {"micSettings.json",
         {{"0x0001",
           {{"IN0",
             {{"micGain", 20},
              {"20dbStatus", false},
              {"48vStatus", false},
              {"micIntrStatus", false}}}}},
          {"0x0002",
           {{"IN3",
             {{"micGain", 5},
              {"20dbStatus", true},
              {"48vStatus", false},
              {"micIntrStatus", true}}}}}}},
        {"pannel.json",
         {{"WindowWidth", 1300},
          {"WindowHeight", 760},
          {"monitorChoiced", 2},
          {"monitorFormart", 6},
          {"speakerValue", -30},
          {"headphoneValue", -20},
          {"cueValue", -10},
          {"muteStatus", false},
          {"headphoneMuteStatus", false},
          {"monitorLinkButton", 1}}},
        {"deviceSetting.json",
         {{"usb_buffer", "48"},
          {"audio_buffer", "512"},
          {"sampleRate", "96000"},
          {"clock", "INTERNAL"},
          {"safemode", "ON"},
          {"wdmNumbers", "1"}}},
    };
}

// The records of a per-product file, one entry per path of keys down to a record.
std::map<std::string, json> recordsOf(const std::string& file, const json& content) {
    std::map<std::string, json> records;
    const int depth = file == "channels.json" ? 3 : 2;
    const std::function<void(const json&, const std::string&, int)> walk =
        [&](const json& node, const std::string& path, int level) {
            if (level == depth || !node.is_object()) {
                records[path] = node;
                return;
            }
            for (const auto& [key, value] : node.items()) {
                walk(value, path + "/" + key, level + 1);
            }
        };
    walk(content, "", 0);
    return records;
}

class Recall : public WindowWithDeviceTest {
protected:
    void SetUp() override {
        WindowWithDeviceTest::SetUp();
        // An earlier test's start leaves its device settings in the process-wide record.
        G_DEVICE_SET_INFO = audio_setting::initial_device_settings();
        // Two strips of each kind: IN0 and IN1 with microphone controls, LOOP12 and LOOP13.
        useSettings([](json& settings) {
            json& section = settings["0x0001"];
            for (auto& [kind, strips] : section.items()) {
                strips["TOTAL"] = 2;
            }
        });
    }

    void TearDown() override {
        if (window_) {
            settle(*window_);
        }
        WindowWithDeviceTest::TearDown();
    }

    void writeFiles(const std::map<std::string, json>& files) {
        for (const auto& [name, content] : files) {
            writeUserFile(name, content.dump(4));
        }
    }

    // The window connected, its recall and its device sequence done, every send made.
    MainWindow& started() {
        if (!device_) {
            startDevice(0x0001);
        }
        MainWindow& w = window();
        EXPECT_TRUE(waitUntil(
            [&] { return w.timerForRecall && !w.timerForRecall->isActive() && !sequenceRuns(w); },
            60s))
            << "the recall did not run";
        settle(w);
        return w;
    }

    static bool timerRuns(const QPointer<QTimer>& timer) { return timer && timer->isActive(); }
    static bool sequenceRuns(MainWindow& w) {
        const AudioSetting& dialog = *w.audio_set_windows;
        return timerRuns(dialog.otg_turn_off_timer) || timerRuns(dialog.otg_turn_on_timer) ||
               timerRuns(dialog.muteCleanTimer);
    }

    static void settle(MainWindow&) {
        EXPECT_TRUE(deviceSender().waitForIdle(30s));
        QCoreApplication::processEvents();
    }

    // The last mix record the device received.
    std::optional<MIXER_MIX_DATA_STRUCT> deviceMix() const {
        std::optional<MIXER_MIX_DATA_STRUCT> last;
        for (const auto& logged : log()) {
            if (logged.code == IOCTL_SET_MIXER &&
                logged.input.size() == sizeof(MIXER_MIX_DATA_STRUCT)) {
                last.emplace();
                std::memcpy(&*last, logged.input.data(), sizeof(MIXER_MIX_DATA_STRUCT));
            }
        }
        return last;
    }

    // The rates of the sample-rate requests sent, in order.
    std::vector<uint32_t> sentSampleRates() const {
        std::vector<uint32_t> rates;
        for (const auto& logged : log()) {
            if (logged.code == IOCTL_SET_SAMPLERATE && logged.input.size() == 4) {
                uint32_t rate = 0;
                std::memcpy(&rate, logged.input.data(), sizeof rate);
                rates.push_back(rate);
            }
        }
        return rates;
    }

    static ChannelStrip* strip(const StripList& list, int at) {
        return list.at(static_cast<std::size_t>(at));
    }

    static void moveFader(ChannelStrip* s, double db) {
        s->slider->slider->setValue(static_cast<int>(std::lround(db * 10)));
    }
};

// ---- the stores of one start ---------------------------------------------------------------

// A channels.json that cannot be read holds no records: as at a first start, the recall
// changes no source and stores none (the link it makes gives IN1 its mute state without a
// store: IN1's records come with the buses), and the file stays as it was. The user's first
// change starts the records; from then on each bus selected for the first time resets the
// six sources once: the pan, mute, solo and talk handlers store, and the mute's fader change
// stores twice (itself and its talk refresh). IN0: 1 + 3 + 1 + 1; IN1, the hidden half:
// mute, solo, talk; the four playback strips: 1 + 3 + 1.
TEST_F(Recall, withoutSourceRecordsNoSourceIsResetUntilTheFirstChangeAndThenEachBusOnce) {
    std::map<std::string, json> files = goodFiles();
    files.erase("channels.json");
    writeFiles(files);
    const std::string unreadable = R"({"0x0001": )";
    writeUserFile("channels.json", unreadable);
    StoreCounter counter(userSettings());

    started();
    EXPECT_EQ(counter.of("channels.json"), 0);
    EXPECT_EQ(bytesOf(userSettings() / "channels.json"), unreadable);

    G_IN_MIXER_STRIP_LIST.at(0)->slider->slider->setValue(-100);
    ASSERT_TRUE(Settings::writePendingFiles());
    const int afterTheChange = counter.of("channels.json");
    EXPECT_GE(afterTheChange, 1);
    G_OUT_MIXER_STRIP_LIST.at(1)->selected();
    ASSERT_TRUE(Settings::writePendingFiles());
    // IN0's fader, moved by the change, goes back to -80 dB: one more fader change.
    constexpr int perSelection = 6 + 3 + 4 * 5;
    EXPECT_EQ(counter.of("channels.json") - afterTheChange, perSelection + 2);
    const json device = userFile("channels.json")->at("0x0001");
    EXPECT_EQ(device.at("OUT0").size(), 1u);
    EXPECT_EQ(device.at("OUT1").size(), 6u);
}

// ---- the monitor section, restored before the bus records -----------------------------------

struct StoredBuses {
    std::string name;
    json buses;
    double out0;         // OUT0 after the start: its stored record, or the knob without one
    bool behind = false; // stores go through a state file writer
};

void PrintTo(const StoredBuses& stored, std::ostream* out) {
    *out << stored.name;
}

class MonitorBeforeBuses : public Recall, public ::testing::WithParamInterface<StoredBuses> {};

TEST_P(MonitorBeforeBuses, costsNoStoredRecordThroughStartAndQuit) {
    const StoredBuses& param = GetParam();
    std::map<std::string, json> files = goodFiles();
    files["buses.json"] = param.buses;
    // MON 1 is the group both output strips start in, so the speaker knob moves their
    // faders, and their stores run before the recall has loaded the bus records.
    files["pannel.json"]["monitorChoiced"] = 1;
    // What the device has already: the start-up sequence finds nothing to change and stores
    // no bus record after them.
    files["deviceSetting.json"]["sampleRate"] = "48000";
    writeFiles(files);
    std::optional<StateFileWriter> writer;
    if (param.behind) {
        writer.emplace();
    }

    StdoutCapture output;
    MainWindow& w = started();
    const std::string lines = output.text();
    ASSERT_EQ(countOf(lines, "no need to change\n"), 1) << lines;
    // The bus map the monitor restore stored is the live one, copied once its event ended.
    ASSERT_TRUE(Settings::writePendingFiles());

    // The knob reached OUT1, which has no stored record, and OUT0 unless its record came
    // back; the device has both.
    EXPECT_EQ(strip(G_OUT_MIXER_STRIP_LIST, 1)->slider->slider->value(), -300);
    EXPECT_EQ(strip(G_OUT_MIXER_STRIP_LIST, 0)->slider->slider->value(),
              std::lround(param.out0 * 10));
    const std::optional<MIXER_MIX_DATA_STRUCT> mix = deviceMix();
    ASSERT_TRUE(mix);
    EXPECT_DOUBLE_EQ(mix->Out[0], gain(param.out0));
    EXPECT_DOUBLE_EQ(mix->Out[1], gain(-30.0));

    // The file holds what the map holds: every stored record as it was, and OUT0's record
    // as this start left it.
    const auto expectEveryRecordKept = [&](const char* when) {
        const std::optional<json> now = userFile("buses.json");
        ASSERT_TRUE(now) << when;
        EXPECT_EQ(*now, G_BUSES_INFO) << when;
        const auto kept = recordsOf("buses.json", *now);
        for (const auto& [path, record] : recordsOf("buses.json", param.buses)) {
            const auto found = kept.find(path);
            ASSERT_NE(found, kept.end()) << when << " " << path;
            EXPECT_EQ(found->second, record) << when << " " << path;
        }
        const auto out0 = kept.find("/0x0001/OUT0");
        ASSERT_NE(out0, kept.end()) << when;
        EXPECT_EQ(out0->second.at("fader_value"), param.out0) << when;
    };
    expectEveryRecordKept("after the start");

    std::optional<int> ended;
    w.endProcess = [&](int status) { ended = status; };
    w.tray_icon->quitAction->trigger();
    ASSERT_EQ(ended, 0);
    expectEveryRecordKept("after Quit");
}

INSTANTIATE_TEST_SUITE_P(
    Files, MonitorBeforeBuses,
    ::testing::Values(StoredBuses{"thisProductsRecords", goodFiles().at("buses.json"), -4.0},
                      StoredBuses{"anotherProductsOnly",
                                  {{"0x0002", goodFiles().at("buses.json").at("0x0002")}},
                                  -30.0},
                      StoredBuses{"thisProductsRecordsWrittenBehind", goodFiles().at("buses.json"),
                                  -4.0, true},
                      StoredBuses{"anotherProductsOnlyWrittenBehind",
                                  {{"0x0002", goodFiles().at("buses.json").at("0x0002")}},
                                  -30.0,
                                  true}),
    [](const ::testing::TestParamInfo<StoredBuses>& info) { return info.param.name; });

// A record an older panel wrote, without a member: the recall's own stores write the whole
// record, the missing member as the restore left its widget. The device has the stored
// settings, so no settings sequence stores the record again.
TEST_F(Recall, aPanelRecordWithoutAMemberIsStoredWholeByTheRecall) {
    std::map<std::string, json> files = goodFiles();
    files["deviceSetting.json"]["sampleRate"] = "48000";
    json expected = files.at("pannel.json");
    expected["cueValue"] = -80; // the restore's value for a missing member
    files["pannel.json"].erase("cueValue");
    writeFiles(files);

    StdoutCapture output;
    MainWindow& w = started();
    const std::string lines = output.text();
    ASSERT_EQ(countOf(lines, "no need to change\n"), 1) << lines;
    ASSERT_TRUE(Settings::writePendingFiles());
    EXPECT_EQ(w.cue_knob->value, -80);
    const std::optional<json> stored = userFile("pannel.json");
    ASSERT_TRUE(stored);
    // In any order of members.
    EXPECT_EQ(nlohmann::json::parse(stored->dump()), nlohmann::json::parse(expected.dump()));
}

// ---- one file of the wrong shape -----------------------------------------------------------

struct Shape {
    std::string name;
    std::string file;
    std::string text;
};

void PrintTo(const Shape& shape, std::ostream* out) {
    *out << shape.file << " " << shape.name;
}

class WrongShape : public Recall, public ::testing::WithParamInterface<Shape> {};

TEST_P(WrongShape, costsOnlyItselfAndTheNextStoresKeepEveryOtherRecord) {
    const Shape& shape = GetParam();
    const std::map<std::string, json> good = goodFiles();
    writeFiles(good);
    writeUserFile(shape.file, shape.text);
    const auto isBad = [&](const std::string& file) { return file == shape.file; };

    MainWindow& w = started();

    // The other files are recalled; the bad one leaves its part as a new strip has it.
    const std::optional<MIXER_MIX_DATA_STRUCT> mix = deviceMix();
    ASSERT_TRUE(mix);
    const bool linked = !isBad("stereoSet.json");
    EXPECT_EQ(strip(G_IN_MIXER_STRIP_LIST, 1)->beLinkedStereo, linked);
    if (isBad("buses.json")) {
        EXPECT_EQ(strip(G_OUT_MIXER_STRIP_LIST, 0)->slider->slider->value(), -800);
    } else {
        EXPECT_DOUBLE_EQ(mix->Out[0], gain(-4.0));
        EXPECT_DOUBLE_EQ(mix->WdmMic[1], gain(-10.0));
    }
    if (isBad("channels.json")) {
        EXPECT_EQ(mix->OutFromIn[0][0], 0.0);
    } else if (linked) {
        EXPECT_NEAR(mix->OutFromIn[0][0], gain(-6.0) / 2, 1e-9);
        EXPECT_NEAR(mix->OutFromIn[0][1], gain(-6.0) / 2, 1e-9);
    } else {
        EXPECT_DOUBLE_EQ(mix->OutFromIn[0][0], gain(-6.0));
    }
    EXPECT_EQ(w.speaker_knob->value, isBad("pannel.json") ? -80 : -30);
    EXPECT_EQ(G_MONITOR_CHOICED, isBad("pannel.json") ? 1 : 2);
    // The device sequence runs with or without the stored settings.
    const uint32_t rate = isBad("deviceSetting.json") ? 48000u : 96000u;
    EXPECT_EQ(sentSampleRates(), std::vector<uint32_t>{rate});
    EXPECT_EQ(device_->state().sampleRate, rate);
    EXPECT_EQ(strip(G_IN_MIXER_STRIP_LIST, 0)->micKnob->value == 20, !isBad("micSettings.json"));

    // A bus fader and a source fader move; each store keeps what it did not change.
    moveFader(strip(G_OUT_MIXER_STRIP_LIST, 1), -12.0);
    moveFader(strip(G_WDM_OUT_MIXER_STRIP_LIST, 0), -7.5);
    settle(w);
    ASSERT_EQ(userFile("buses.json")->at("0x0001").at("OUT1").at("fader_value"), -12.0);
    ASSERT_EQ(userFile("channels.json")->at("0x0001").at("OUT0").at("PLAY0").at("fader_value"),
              -7.5);
    for (const char* file : {"channels.json", "buses.json", "stereoSet.json", "micSettings.json"}) {
        if (isBad(file)) {
            continue;
        }
        const std::optional<json> now = userFile(file);
        ASSERT_TRUE(now) << file;
        const auto kept = recordsOf(file, *now);
        for (const auto& [path, record] : recordsOf(file, good.at(file))) {
            const auto found = kept.find(path);
            ASSERT_NE(found, kept.end()) << file << path;
            EXPECT_EQ(found->second, record) << file << path;
        }
    }
}

std::vector<Shape> shapes() {
    // Members of the wrong types, file by file.
    const std::map<std::string, std::string> wrongMembers = {
        {"channels.json", R"({"0x0001": {"OUT0": [1, 2], "REC0": {"IN0": "loud"}}})"},
        {"buses.json", R"({"0x0001": {"OUT0": 5, "REC1": [true]}})"},
        {"stereoSet.json", R"({"0x0001": {"IN0": "yes", "PLAY0": [true]}})"},
        {"micSettings.json", R"({"0x0001": {"IN0": {"micGain": "high", "20dbStatus": 1}}})"},
        {"pannel.json", R"({"monitorChoiced": "2", "speakerValue": [1], "muteStatus": 0})"},
        {"deviceSetting.json", R"({"clock": 1, "safemode": [], "sampleRate": {"a": 1}})"},
    };
    std::vector<Shape> all;
    for (const auto& [file, members] : wrongMembers) {
        for (const auto& [name, text] : std::initializer_list<std::pair<const char*, std::string>>{
                 {"array", "[1, 2, 3]"},
                 {"number", "-4.0"},
                 {"string", "\"OUT0\""},
                 {"null", "null"},
                 {"wrongMembers", members}}) {
            all.push_back({name, file, text});
        }
    }
    return all;
}

std::string shapeName(const ::testing::TestParamInfo<Shape>& info) {
    const std::string& file = info.param.file;
    return file.substr(0, file.find('.')) + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, WrongShape, ::testing::ValuesIn(shapes()), shapeName);

// ---- the files of one start, written behind --------------------------------------------------

// The records of channels.json before the start: none, one record on OUT0 (a first session
// that changed one source), and besides it every source on OUT1 (it then selected OUT 2).
// `again` starts once more from what such a start left: every bus recorded.
struct Recorded {
    std::string name;
    std::optional<json> channels;
    bool again = false;
};

void PrintTo(const Recorded& recorded, std::ostream* out) {
    *out << recorded.name;
}

json sourcesOnOut1() {
    json bus = json::object();
    for (int index : {0, 1}) {
        bus["IN" + std::to_string(index)] = inputRecord(index == 0 ? -90 : 90, -20.0, false, index);
    }
    for (const char* kind : {"PLAY", "ASIO"}) {
        for (int index : {0, 1}) {
            json record = inputRecord(index == 0 ? -90 : 90, -15.0, false, index);
            record.erase("talkStatus");
            bus[kind + std::to_string(index)] = record;
        }
    }
    return bus;
}

class FilesOfAStart : public Recall, public ::testing::WithParamInterface<Recorded> {
protected:
    static constexpr const char* kFiles[] = {"channels.json",  "buses.json",
                                             "stereoSet.json", "micSettings.json",
                                             "pannel.json",    "deviceSetting.json"};

    // One start on `files` and what the user folder holds after it, once all is written.
    std::map<std::string, std::string> startOn(const std::map<std::string, json>& files) {
        closeWindow();
        // The files go, not their folder: a store counter may watch it.
        for (const char* file : kFiles) {
            fs::remove(userSettings() / file);
        }
        writeFiles(files);
        started();
        EXPECT_TRUE(Settings::writePendingFiles());
        std::map<std::string, std::string> after;
        for (const char* file : kFiles) {
            after[file] = bytesOf(userSettings() / file);
        }
        return after;
    }

    void closeWindow() {
        if (window_) {
            settle(*window_);
            SetupMainWindow::deleteAllChannels(*window_);
        }
        window_.reset();
        runDeferredDeletes();
        resetMixerState();
        G_DEVICE_SET_INFO = audio_setting::initial_device_settings();
    }

    std::map<std::string, json> filesBefore() {
        std::map<std::string, json> files = goodFiles();
        files.erase("channels.json");
        if (GetParam().channels) {
            files["channels.json"] = *GetParam().channels;
        }
        if (GetParam().again) {
            const auto first = startOn(files);
            files["channels.json"] = json::parse(first.at("channels.json"));
        }
        return files;
    }
};

TEST_P(FilesOfAStart, areWrittenAFewTimesWithTheBytesOfAWritePerStore) {
    const std::map<std::string, json> files = filesBefore();
    const std::map<std::string, std::string> perStore = startOn(files);

    std::map<std::string, std::string> behind;
    std::map<std::string, int> writes;
    {
        StateFileWriter writer;
        StoreCounter counter(userSettings());
        behind = startOn(files);
        for (const char* file : kFiles) {
            writes[file] = counter.of(file);
        }
    }
    for (const char* file : kFiles) {
        EXPECT_EQ(behind.at(file), perStore.at(file)) << file;
        // Those the start stores, once their burst ends, and at most once more by a later one.
        EXPECT_LE(writes.at(file), 3) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, FilesOfAStart,
    ::testing::Values(
        Recorded{"none", std::nullopt},
        Recorded{"oneBus", json{{"0x0001", {{"OUT0", {{"IN0", inputRecord(0, -6.0, true, 0)}}}}}}},
        Recorded{"twoBuses", json{{"0x0001",
                                   {{"OUT0", {{"IN0", inputRecord(0, -6.0, true, 0)}}},
                                    {"OUT1", sourcesOnOut1()}}}}},
        Recorded{
            "everyBus",
            json{{"0x0001",
                  {{"OUT0", {{"IN0", inputRecord(0, -6.0, true, 0)}}}, {"OUT1", sourcesOnOut1()}}}},
            true}),
    [](const ::testing::TestParamInfo<Recorded>& info) { return info.param.name; });

// A store is read back at once, long before its file is written: the next connection's
// reads take it.
TEST_F(Recall, aStoreIsReadBackBeforeItsFileIsWritten) {
    writeFiles(goodFiles());
    StateFileWriter writer;
    started();
    ASSERT_TRUE(Settings::writePendingFiles());
    const std::string before = bytesOf(userSettings() / "buses.json");

    moveFader(strip(G_OUT_MIXER_STRIP_LIST, 1), -12.0);
    const std::optional<json> read = Settings().readFromJson(QStringLiteral("buses.json"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at("0x0001").at("OUT1").at("fader_value"), -12.0);
    EXPECT_EQ(bytesOf(userSettings() / "buses.json"), before) << "written at once";
}

// Quit from the tray right after a change: the change is on disk before the process ends.
TEST_F(Recall, trayQuitRightAfterAChangeLeavesItOnDisk) {
    writeFiles(goodFiles());
    StateFileWriter writer;
    MainWindow& w = started();
    moveFader(strip(G_OUT_MIXER_STRIP_LIST, 1), -12.0);
    moveFader(strip(G_WDM_OUT_MIXER_STRIP_LIST, 0), -7.5);
    ASSERT_TRUE(writer.pending());

    std::optional<int> ended;
    w.endProcess = [&](int status) {
        ended = status;
        EXPECT_FALSE(writer.pending()) << "the process would end with stores unwritten";
    };
    w.tray_icon->quitAction->trigger();
    ASSERT_EQ(ended, 0);
    EXPECT_EQ(userFile("buses.json")->at("0x0001").at("OUT1").at("fader_value"), -12.0);
    EXPECT_EQ(userFile("channels.json")->at("0x0001").at("OUT0").at("PLAY0").at("fader_value"),
              -7.5);
}

// Quit from the tray with no room for a file larger than Qt's write buffer: the old file
// stays whole, and the quit says so.
TEST_F(Recall, trayQuitWithNoRoomForALargeFileKeepsItAndSaysSo) {
    std::map<std::string, json> files = goodFiles();
    json& other = files["channels.json"]["0x0002"]["OUT3"];
    for (int index = 0; index < 2000; ++index) {
        other["IN" + std::to_string(index)] = inputRecord(0, -1.5, false, index);
    }
    writeFiles(files);
    StateFileWriter writer;
    MainWindow& w = started();
    ASSERT_TRUE(Settings::writePendingFiles());
    const std::string before = bytesOf(userSettings() / "channels.json");
    ASSERT_GT(before.size(), 200'000u);

    moveFader(strip(G_WDM_OUT_MIXER_STRIP_LIST, 0), -7.5);
    std::optional<int> ended;
    w.endProcess = [&](int status) { ended = status; };
    StdoutCapture output;
    {
        const brisel::testing::FileSizeLimit limit(64 * 1024);
        w.tray_icon->quitAction->trigger();
    }
    const std::string lines = output.text();
    ASSERT_EQ(ended, 0);
    EXPECT_EQ(countOf(lines, "Failed to store channels.json: "), 1) << lines;
    EXPECT_EQ(bytesOf(userSettings() / "channels.json"), before);
}

// ---- a quit before the recall ------------------------------------------------------------

// Until the recall has put the stored state into the widgets, they hold the window's start
// state: no way out may write that over the files.
enum class DeviceAtStart { answersRecallHeld, hidden, absent };
enum class Way { trayQuit, endOfTheEventLoop };

struct EarlyQuit {
    std::string name;
    DeviceAtStart device;
    Way way;
    bool behind; // stores go through a state file writer
};

void PrintTo(const EarlyQuit& quit, std::ostream* out) {
    *out << quit.name;
}

class QuitBeforeTheRecall : public Recall {
protected:
    static constexpr const char* kFiles[] = {"channels.json",  "buses.json",
                                             "stereoSet.json", "micSettings.json",
                                             "pannel.json",    "deviceSetting.json"};

    std::map<std::string, std::string> fileBytes() const {
        std::map<std::string, std::string> bytes;
        for (const char* file : kFiles) {
            bytes[file] = bytesOf(userSettings() / file);
        }
        return bytes;
    }

    // The window as it stands right after its device check, its recall held back.
    MainWindow& heldBeforeTheRecall() {
        startDevice(0x0001);
        MainWindow& w = window();
        EXPECT_TRUE(w.timerForRecall && w.timerForRecall->isActive()) << "no recall scheduled";
        if (w.timerForRecall) {
            w.timerForRecall->stop();
        }
        return w;
    }

    // The window a preset reload made beside `w`, or none.
    static MainWindow* windowBeside(const MainWindow& w) {
        for (MainWindow* panel : panelWindows()) {
            if (panel != &w) {
                return panel;
            }
        }
        return nullptr;
    }

    // The panel's way out, as the process takes it: the tray's Quit, or the end of the event
    // loop (the about-to-quit hook, then the windows deleted and what is pending written).
    void quit(MainWindow& w, Way way) {
        if (way == Way::trayQuit) {
            std::optional<int> ended;
            w.endProcess = [&](int status) { ended = status; };
            w.tray_icon->quitAction->trigger();
            EXPECT_EQ(ended, 0);
            return;
        }
        w.app_quit();
        settle(w);
        window_.reset();
        runDeferredDeletes();
        EXPECT_TRUE(Settings::writePendingFiles());
    }

    // Load Preset in `w`, from a preset of goodFiles() with another monitor section and
    // OUT0 lower. The new window's recall is held back, and its files are the preset's as
    // loaded; the test deletes it at its end.
    MainWindow& loadPresetIn(MainWindow& w) {
        std::map<std::string, json> preset = goodFiles();
        preset["pannel.json"]["speakerValue"] = -12;
        preset["pannel.json"]["monitorChoiced"] = 3;
        preset["buses.json"]["0x0001"]["OUT0"]["fader_value"] = -9.0;
        const fs::path folder = runtime_.root() / "preset";
        fs::create_directories(folder);
        for (const auto& [name, content] : preset) {
            std::ofstream(folder / name) << content.dump(4);
        }
        w.tray_icon->askFolder = [folder](const QString&) {
            return QString::fromStdString(folder);
        };

        StdoutCapture quiet;
        w.tray_icon->loadPresetAction->trigger();
        // The old window stays the test's to delete.
        QCoreApplication::removePostedEvents(&w, QEvent::DeferredDelete);
        next_ = windowBeside(w);
        quiet.text();
        EXPECT_NE(next_, nullptr);
        if (next_ == nullptr) {
            return w;
        }
        EXPECT_TRUE(next_->timerForRecall && next_->timerForRecall->isActive());
        if (next_->timerForRecall) {
            next_->timerForRecall->stop();
        }
        for (const auto& [name, content] : preset) {
            loaded_[name] = bytesOf(folder / name);
        }
        EXPECT_EQ(fileBytes(), loaded_) << "the load did not copy the preset";
        return *next_;
    }

    void TearDown() override {
        if (next_ != nullptr) {
            settle(*next_);
            SetupMainWindow::deleteAllChannels(*next_);
            delete next_;
        }
        Recall::TearDown();
    }

    MainWindow* next_ = nullptr;                // the window loadPresetIn made
    std::map<std::string, std::string> loaded_; // the files as it loaded them
};

class AnEarlyQuit : public QuitBeforeTheRecall, public ::testing::WithParamInterface<EarlyQuit> {};

TEST_P(AnEarlyQuit, leavesEveryStateFileAsItWas) {
    const EarlyQuit& param = GetParam();
    writeFiles(goodFiles());
    const std::map<std::string, std::string> before = fileBytes();
    std::optional<StateFileWriter> writer;
    if (param.behind) {
        writer.emplace();
    }

    StdoutCapture quiet;
    MainWindow* w = nullptr;
    if (param.device == DeviceAtStart::answersRecallHeld) {
        w = &heldBeforeTheRecall();
    } else {
        if (param.device == DeviceAtStart::hidden) {
            startDevice(0x0001);
            device_->setHidden(true);
        }
        w = &window();
        ASSERT_TRUE(waitUntil([&] { return w->timerForFreshDevice.isActive(); }, 60s));
    }
    // The panel runs on for a moment: its threads report, and the window is shown and sized
    // as a user's start shows it.
    const unsigned generation = w->meterGeneration();
    w->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil(
        [&] {
            return param.device == DeviceAtStart::answersRecallHeld
                       ? !w->timerForFreshDevice.isActive() && w->masterVolumeThread
                       : w->meterGeneration() > generation + 2;
        },
        60s));
    quit(*w, param.way);
    quiet.text();

    EXPECT_EQ(fileBytes(), before);
}

std::vector<EarlyQuit> earlyQuits() {
    std::vector<EarlyQuit> all;
    for (const auto& [device, deviceName] :
         {std::pair{DeviceAtStart::answersRecallHeld, "recallHeld"},
          std::pair{DeviceAtStart::hidden, "deviceHidden"},
          std::pair{DeviceAtStart::absent, "noDevice"}}) {
        for (const auto& [way, wayName] : {std::pair{Way::trayQuit, "trayQuit"},
                                           std::pair{Way::endOfTheEventLoop, "endOfTheLoop"}}) {
            for (const bool behind : {false, true}) {
                all.push_back({std::string(deviceName) + "_" + wayName +
                                   (behind ? "_writtenBehind" : "_writtenAtOnce"),
                               device, way, behind});
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Quits, AnEarlyQuit, ::testing::ValuesIn(earlyQuits()),
                         [](const auto& info) { return info.param.name; });

// A change the user makes before the recall is stored alone, beside the stored record, and
// the recall then brings it back with the rest.
TEST_F(QuitBeforeTheRecall, aChangeBeforeTheRecallKeepsEveryStoredMemberAndIsRecalled) {
    const std::map<std::string, json> files = goodFiles();
    writeFiles(files);
    StdoutCapture quiet;
    MainWindow& w = heldBeforeTheRecall();

    w.hp_knob->set_value(-44);
    quiet.text();
    json expected = files.at("pannel.json");
    expected["headphoneValue"] = -44;
    ASSERT_TRUE(Settings::writePendingFiles());
    EXPECT_EQ(userFile("pannel.json"), expected);

    w.timerForRecall->start(0);
    ASSERT_TRUE(waitUntil([&] { return !w.timerForRecall->isActive() && !sequenceRuns(w); }, 60s));
    settle(w);
    EXPECT_EQ(w.hp_knob->value, -44);
    EXPECT_EQ(w.speaker_knob->value, -30);
    EXPECT_EQ(w.monitorLinkButton->value, 1);
    EXPECT_EQ(G_MONITOR_CHOICED, 2);
    ASSERT_TRUE(Settings::writePendingFiles());
    EXPECT_EQ(userFile("pannel.json"), expected);
}

// A strip changed before the recall has loaded the bus and stereo records: its store would
// write the maps without them. The recall brings the strip back as stored. Each of the six
// strip lists is held, and so is a stereo link.
enum class Change { fader, mute, stereoLink };

struct EarlyChange {
    std::string name;
    StripList* list;
    int at;
    Change change;
};

void PrintTo(const EarlyChange& change, std::ostream* out) {
    *out << change.name;
}

class AStripChangedBeforeTheRecall : public QuitBeforeTheRecall,
                                     public ::testing::WithParamInterface<EarlyChange> {
protected:
    static void make(const EarlyChange& change) {
        ChannelStrip* s = strip(*change.list, change.at);
        switch (change.change) {
        case Change::fader:
            moveFader(s, -12.0);
            break;
        case Change::mute:
            s->muteButton->set_value(1);
            break;
        case Change::stereoLink:
            ASSERT_NE(s->link_button, nullptr);
            s->link_button->set_value(1);
            break;
        }
    }
};

TEST_P(AStripChangedBeforeTheRecall, costsNoStoredRecord) {
    writeFiles(goodFiles());
    const std::map<std::string, std::string> before = fileBytes();
    StdoutCapture quiet;
    MainWindow& w = heldBeforeTheRecall();
    ASSERT_NO_FATAL_FAILURE(make(GetParam()));
    ASSERT_TRUE(Settings::writePendingFiles());
    quiet.text();
    EXPECT_EQ(fileBytes(), before);

    w.timerForRecall->start(0);
    ASSERT_TRUE(waitUntil([&] { return !w.timerForRecall->isActive() && !sequenceRuns(w); }, 60s));
    settle(w);
    ASSERT_TRUE(Settings::writePendingFiles());
    for (const char* file : {"channels.json", "buses.json", "stereoSet.json"}) {
        const auto kept = recordsOf(file, *userFile(file));
        for (const auto& [path, record] : recordsOf(file, goodFiles().at(file))) {
            const auto found = kept.find(path);
            ASSERT_NE(found, kept.end()) << file << path;
            EXPECT_EQ(found->second, record) << file << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AStripChangedBeforeTheRecall,
    ::testing::Values(
        EarlyChange{"inputMuted", &G_IN_MIXER_STRIP_LIST, 0, Change::mute},
        EarlyChange{"playbackFader", &G_WDM_OUT_MIXER_STRIP_LIST, 0, Change::fader},
        EarlyChange{"asioOutFader", &G_ASIO_OUT_MIXER_STRIP_LIST, 0, Change::fader},
        EarlyChange{"outputFader", &G_OUT_MIXER_STRIP_LIST, 1, Change::fader},
        EarlyChange{"recordingFader", &G_WDM_IN_MIXER_STRIP_LIST, 0, Change::fader},
        EarlyChange{"loopBackFader", &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST, 0, Change::fader},
        EarlyChange{"playbackLinked", &G_WDM_OUT_MIXER_STRIP_LIST, 0, Change::stereoLink}),
    [](const auto& info) { return info.param.name; });

// A window that Load Preset has just made holds the preset's files until its own recall:
// a quit then leaves them as the preset brought them.
TEST_F(QuitBeforeTheRecall, aQuitInAWindowLoadPresetMadeLeavesThePresetsFiles) {
    writeFiles(goodFiles());
    MainWindow& next = loadPresetIn(started());
    ASSERT_FALSE(HasFailure());

    std::optional<int> ended;
    next.endProcess = [&](int status) { ended = status; };
    next.tray_icon->quitAction->trigger();
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(fileBytes(), loaded_);
}

// The window the reload retired is only deleted later: what reaches it meanwhile stores
// nothing over the preset's files.
struct RetiredEvent {
    std::string name;
    std::function<void(MainWindow&)> reach;
};

void PrintTo(const RetiredEvent& event, std::ostream* out) {
    *out << event.name;
}

class AnEventOnTheRetiredWindow : public QuitBeforeTheRecall,
                                  public ::testing::WithParamInterface<RetiredEvent> {};

TEST_P(AnEventOnTheRetiredWindow, leavesThePresetsFiles) {
    writeFiles(goodFiles());
    MainWindow& w = started();
    loadPresetIn(w);
    ASSERT_FALSE(HasFailure());

    StdoutCapture quiet;
    GetParam().reach(w);
    ASSERT_TRUE(Settings::writePendingFiles());
    quiet.text();
    EXPECT_EQ(fileBytes(), loaded_);
}

INSTANTIATE_TEST_SUITE_P(
    Events, AnEventOnTheRetiredWindow,
    ::testing::Values(RetiredEvent{"aResize",
                                   [](MainWindow& w) {
                                       QResizeEvent resize(QSize(1111, 666), w.size());
                                       QCoreApplication::sendEvent(&w, &resize);
                                   }},
                      RetiredEvent{"theHeadphoneKnob",
                                   [](MainWindow& w) { w.hp_knob->set_value(-44); }}),
    [](const auto& info) { return info.param.name; });

// Every window takes the end of the event loop's way out: the one a preset reload made
// stores its record and says so, as the first one does.
TEST_F(QuitBeforeTheRecall, theEndOfTheEventLoopAfterALoadPresetStoresTheNewWindowsRecord) {
    writeFiles(goodFiles());
    MainWindow& w = started();
    const fs::path folder = runtime_.root() / "preset";
    fs::create_directories(folder);
    json panel = goodFiles().at("pannel.json");
    panel["cueValue"] = -50;
    std::ofstream(folder / "pannel.json") << panel.dump(4);
    w.tray_icon->askFolder = [&](const QString&) { return QString::fromStdString(folder); };
    w.tray_icon->loadPresetAction->trigger();
    QCoreApplication::removePostedEvents(&w, QEvent::DeferredDelete);
    MainWindow* next = windowBeside(w);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(
        waitUntil([&] { return next->timerForRecall && !next->timerForRecall->isActive(); }, 60s));
    settle(*next);
    next->resize(1234, 777); // a change of the new window's, for its record to hold
    fs::remove(userSettings() / "pannel.json");

    StdoutCapture output;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const std::string lines = output.text();
    EXPECT_EQ(countOf(lines, "app quit\n"), 1) << lines;
    ASSERT_TRUE(Settings::writePendingFiles());
    const std::optional<json> stored = userFile("pannel.json");
    ASSERT_TRUE(stored) << "the new window's record is not on disk";
    EXPECT_EQ(stored->at("WindowWidth"), 1234);
    EXPECT_EQ(stored->at("cueValue"), -50);
    settle(*next);
    SetupMainWindow::deleteAllChannels(*next);
    delete next;
}

// ---- a replug -------------------------------------------------------------------------------

// The user changed the monitor section after the start (the device's own volume knob turned
// with LINK on); a replug brings the section back as the user left it, and the knob, the
// state file and the device agree.
class AReplug : public Recall, public ::testing::WithParamInterface<bool> {};

TEST_P(AReplug, keepsTheMonitorSectionTheUserSet) {
    writeFiles(goodFiles()); // the speaker at -30
    std::optional<StateFileWriter> writer;
    if (GetParam()) {
        writer.emplace();
    }
    MainWindow& w = started();
    w.monitorLinkButton->set_value(1);
    device_->updateState(
        [](brisel::busdriver::DeviceState& state) { state.masterVolume = uint16_t(-37); });
    ASSERT_TRUE(waitUntil([&] { return w.speaker_knob->value == -36; }, 60s))
        << "the knob did not follow the device: " << w.speaker_knob->value;

    const QPointer<QTimer> firstRecall = w.timerForRecall.get();
    device_->setHidden(true);
    ASSERT_TRUE(waitUntil([&] { return w.timerForFreshDevice.isActive() && !w.pipe; }, 60s));
    device_->setHidden(false);
    ASSERT_TRUE(waitUntil(
        [&] {
            return !firstRecall && w.timerForRecall && !w.timerForRecall->isActive() &&
                   !sequenceRuns(w);
        },
        60s))
        << "no recall after the replug";
    settle(w);

    EXPECT_EQ(w.speaker_knob->value, -36);
    EXPECT_EQ(w.monitorLinkButton->value, 1);
    EXPECT_EQ(int16_t(device_->state().masterVolume),
              SetupMainWindow::speakerKnobToMasterVolume(w.speaker_knob->value));
    ASSERT_TRUE(Settings::writePendingFiles());
    const std::optional<json> panel = userFile("pannel.json");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->at("speakerValue"), -36);
    EXPECT_EQ(panel->at("monitorLinkButton"), 1);
    // The output strips of the speaker group (MON 2) follow the knob again.
    EXPECT_EQ(strip(G_OUT_MIXER_STRIP_LIST, 0)->slider->slider->value(), -40)
        << "OUT0 keeps its stored record";
}

INSTANTIATE_TEST_SUITE_P(Stores, AReplug, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "writtenBehind" : "writtenAtOnce");
});

} // namespace
