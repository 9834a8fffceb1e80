// The write-behind of the state files: a store is pending and readable at once, a burst of
// stores is written once, a write that fails keeps the old file and is tried again, and the
// preset copies write what is pending first.

#include "config_fixture.h"
#include "gui/core/JsonFile.h"
#include "gui/core/Settings.h"
#include "gui/core/StateFileWriter.h"
#include "gui/core/WholeFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSaveFile>
#include <QTimer>

#include "brisel/wait_until.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using brisel::testing::FileSizeLimit;
using brisel::testing::readBytes;
using brisel::testing::writeBytes;
using nlohmann::ordered_json;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Le;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StateFiles : public brisel::testing::ConfigFolders {
protected:
    void SetUp() override {
        ConfigFolders::SetUp();
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        writer_ = std::make_unique<StateFileWriter>();
        writer_->written = [this](const QString& path) {
            if (path.endsWith(QStringLiteral("channels.json"))) {
                ++channelsWrites_;
                channelsWrittenAt_ = Clock::now();
            }
        };
    }
    void TearDown() override {
        writer_.reset();
        app_.reset();
        ConfigFolders::TearDown();
    }

    // Turns the event loop until done or the deadline.
    template <class Done> static bool waitFor(Done&& done, std::chrono::milliseconds within) {
        return brisel::testing::waitUntil(std::forward<Done>(done), within, [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        });
    }

    using Clock = std::chrono::steady_clock;

    // Each failed try of the writer: when it failed and the wait the timer was started with
    // right after it; and every wait the timer was started with.
    struct Try {
        Clock::time_point failedAt;
        std::optional<std::chrono::milliseconds> nextWait;
    };
    void recordTries() {
        writer_->failed = [this](const QString&) { tries_.push_back({Clock::now(), {}}); };
        writer_->armed = [this](std::chrono::milliseconds wait) {
            waits_.push_back(wait);
            if (!tries_.empty() && !tries_.back().nextWait) {
                tries_.back().nextWait = wait;
            }
        };
    }
    // Turns the event loop until `count` tries have failed and the last one armed the next.
    bool waitForTries(std::size_t count) {
        return waitFor([&] { return tries_.size() >= count && tries_.back().nextWait; }, 60s);
    }
    std::vector<Try> tries_;
    std::vector<std::chrono::milliseconds> waits_;

    static QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
    fs::path channels() const { return userSettings() / "channels.json"; }
    static std::string text(const ordered_json& value) { return brisel::json::toText(value); }
    static ordered_json record(double fader) {
        return {{"0x0001", {{"OUT0", {{"IN0", {{"fader_value", fader}}}}}}}};
    }
    // A record larger than the file-size limit of the tests that fill the disk.
    static ordered_json tooLarge(double fader) {
        ordered_json value = record(fader);
        value["blob"] = std::string(4000, 'x');
        return value;
    }

    int argc_ = 1;
    char name_[16] = "config_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<StateFileWriter> writer_;
    int channelsWrites_ = 0;
    Clock::time_point channelsWrittenAt_{};
};

TEST_F(StateFiles, aStoreIsReadBackBeforeItsFileIsWrittenAndThenWrittenAsAlways) {
    const Settings settings;
    const ordered_json value = {{"name", "Caf\xC3\xA9"}, {"level", -12.5}};
    settings.storeToJson("channels.json", value);
    EXPECT_FALSE(fs::exists(channels()));
    EXPECT_EQ(settings.readFromJson("channels.json"), value);
    EXPECT_EQ(Settings().readFromJson("channels.json"), value) << "another store sees it too";

    ASSERT_TRUE(Settings::writePendingFiles());
    EXPECT_EQ(readBytes(channels()), text(value));
    EXPECT_FALSE(writer_->pending());
}

TEST_F(StateFiles, aBurstOfStoresIsWrittenOnceAfterItEnds) {
    const Settings settings;
    for (int step = 0; step < 200; ++step) {
        settings.storeToJson("channels.json", record(-80.0 + step * 0.1));
    }
    ASSERT_TRUE(waitFor([&] { return channelsWrites_ > 0; }, 5s));
    EXPECT_EQ(channelsWrites_, 1);
    EXPECT_EQ(readBytes(channels()), text(record(-80.0 + 199 * 0.1)));
}

// A fader dragged for a long time is on disk within about a second of any moment.
TEST_F(StateFiles, storesThatKeepComingAreWrittenWhileTheyCome) {
    const Settings settings;
    int step = 0;
    QTimer drag;
    QObject::connect(&drag, &QTimer::timeout,
                     [&] { settings.storeToJson("channels.json", record(-80.0 + ++step * 0.1)); });
    drag.start(10);
    const bool writtenMeanwhile = waitFor([&] { return channelsWrites_ > 0; }, 2s);
    drag.stop();
    EXPECT_TRUE(writtenMeanwhile) << "nothing was written while the stores went on";
    const auto onDisk = ordered_json::parse(readBytes(channels()));
    EXPECT_LE(onDisk["0x0001"]["OUT0"]["IN0"]["fader_value"].get<double>(), -80.0 + step * 0.1);
}

// A process-wide map is copied once its event is over: what changes it later without a
// store does not reach the file.
TEST_F(StateFiles, aLiveMapIsWrittenAsItStoodWhenTheEventOfItsStoreEnded) {
    ordered_json map = record(-10.0);
    Settings().storeLiveMap("channels.json", map);
    map["0x0001"]["OUT0"]["IN0"]["fader_value"] = -20.0; // the same event: a store follows
    Settings().storeLiveMap("channels.json", map);
    QCoreApplication::processEvents();
    map = ordered_json::object(); // a later event that stores nothing

    EXPECT_EQ(Settings().readFromJson("channels.json"), record(-20.0));
    ASSERT_TRUE(Settings::writePendingFiles());
    EXPECT_EQ(readBytes(channels()), text(record(-20.0)));
}

struct Failing {
    const char* name;
    std::size_t bytes; // of the new content
    rlim_t limit;      // the file-size limit while it is written (the captured output's
                       // file is held to it too)
};

void PrintTo(const Failing& param, std::ostream* out) {
    *out << param.name;
}

class AFailedWrite : public StateFiles, public ::testing::WithParamInterface<Failing> {};

TEST_P(AFailedWrite, keepsTheOldFileSaysSoAndIsWrittenOnceThereIsRoom) {
    const Settings settings;
    settings.storeToJson("channels.json", record(-6.0));
    ASSERT_TRUE(Settings::writePendingFiles());
    const std::string before = readBytes(channels());

    ordered_json next = record(-3.0);
    next["blob"] = std::string(GetParam().bytes, 'x');
    settings.storeToJson("channels.json", next);
    startCapture();
    {
        const FileSizeLimit limit(GetParam().limit);
        EXPECT_FALSE(Settings::writePendingFiles());
    }
    EXPECT_THAT(capturedLines(), ElementsAre(StartsWith("Failed to store channels.json: ")));
    EXPECT_EQ(readBytes(channels()), before);
    EXPECT_EQ(settings.readFromJson("channels.json"), next) << "the store is still pending";

    // There is room again: the next try writes it without another store.
    startCapture();
    EXPECT_TRUE(waitFor([&] { return !writer_->pending(); }, 10s));
    capturedLines();
    EXPECT_EQ(readBytes(channels()), text(next));
    EXPECT_THAT(
        std::vector<fs::path>(fs::directory_iterator(userSettings()), fs::directory_iterator()),
        ElementsAre(channels()))
        << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Sizes, AFailedWrite,
                         ::testing::Values(Failing{"smallerThanTheBuffer", 4000, 2000},
                                           Failing{"largerThanTheBuffer", 512 * 1024, 64 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateFiles, textThatIsNotUtf8IsDroppedWithALineAndTheOldFileStays) {
    const Settings settings;
    settings.storeToJson("channels.json", record(-6.0));
    ASSERT_TRUE(Settings::writePendingFiles());
    const std::string before = readBytes(channels());

    settings.storeToJson("channels.json", {{"name", "\xFF\xFE"}});
    startCapture();
    Settings::writePendingFiles();
    EXPECT_THAT(capturedLines(), ElementsAre(StartsWith("Failed to store channels.json: ")));
    EXPECT_EQ(readBytes(channels()), before);
    EXPECT_FALSE(writer_->pending()) << "it could never be written";
}

TEST_F(StateFiles, aPresetSavedRightAfterAChangeHoldsIt) {
    const Settings settings;
    settings.storeToJson("channels.json", record(-6.0));
    ASSERT_TRUE(Settings::writePendingFiles());
    settings.storeToJson("channels.json", record(-1.5));
    const fs::path preset = scratch() / "preset";
    fs::create_directories(preset);

    startCapture();
    settings.saveUserPathFiles(QString::fromStdString(preset.string()));
    capturedLines();
    EXPECT_EQ(readBytes(preset / "channels.json"), text(record(-1.5)));
}

TEST_F(StateFiles, aPresetLoadedWhileWritesArePendingIsNotOverwrittenByThem) {
    const Settings settings;
    settings.storeToJson("channels.json", record(-6.0));
    settings.storeToJson("buses.json", {{"mine", true}});
    const fs::path preset = scratch() / "preset";
    writeBytes(preset / "channels.json", R"({"preset": 1})");

    startCapture();
    settings.loadPresetPathFiles(QString::fromStdString(preset.string()));
    capturedLines();
    EXPECT_FALSE(writer_->pending());
    EXPECT_EQ(readBytes(channels()), R"({"preset": 1})");
    EXPECT_EQ(settings.readFromJson("channels.json"), ordered_json({{"preset", 1}}));
    EXPECT_EQ(readBytes(userSettings() / "buses.json"), text({{"mine", true}}))
        << "a file the preset does not hold keeps its last store";
}

// A write that fails during a load is not kept for later: it would land over the preset.
// A data folder named with a trailing separator gives paths that only match normalised.
class ALoadedPreset : public StateFiles, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        StateFiles::SetUp();
        ::setenv("XDG_DATA_HOME", (dataHome().string() + GetParam()).c_str(), 1);
    }
};

TEST_P(ALoadedPreset, replacesAWriteThatFailed) {
    const Settings settings;
    ordered_json big = record(-6.0);
    big["blob"] = std::string(4000, 'x');
    settings.storeToJson("channels.json", big);
    const fs::path preset = scratch() / "preset";
    writeBytes(preset / "channels.json", R"({"preset": 1})");

    startCapture();
    {
        // Room for the preset's file and the captured lines, not for the store.
        const FileSizeLimit limit(2000);
        settings.loadPresetPathFiles(QString::fromStdString(preset.string()));
    }
    EXPECT_THAT(capturedLines(),
                ElementsAre(StartsWith("Failed to store channels.json: "),
                            StartsWith("Copied channels.json to " + dataHome().string())));
    EXPECT_FALSE(writer_->pending());
    EXPECT_EQ(readBytes(channels()), R"({"preset": 1})");
}

INSTANTIATE_TEST_SUITE_P(DataFolders, ALoadedPreset, ::testing::Values("", "/", "//"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "plain" : "endingInSeparators") +
                                    std::to_string(info.index);
                         });

// The settings folder cannot take a store (a full disk there, or no folder at all): a
// preset saved meanwhile holds the store from what is pending.
enum class Blocked { theFilesName, theFolder };

void PrintTo(Blocked blocked, std::ostream* out) {
    *out << (blocked == Blocked::theFilesName ? "theFilesName" : "theFolder");
}

class ASavedPreset : public StateFiles, public ::testing::WithParamInterface<Blocked> {};

TEST_P(ASavedPreset, holdsAStoreTheSettingsFolderCannotTake) {
    const Settings settings;
    if (GetParam() == Blocked::theFilesName) {
        settings.storeToJson("buses.json", {{"written", true}});
        ASSERT_TRUE(Settings::writePendingFiles());
        fs::create_directories(channels()); // a folder where the file would go
    } else {
        writeBytes(userSettings(), "not a folder");
    }
    settings.storeToJson("channels.json", record(-1.5));
    const fs::path preset = scratch() / "preset";
    writeBytes(preset / "channels.json", text(record(-80.0)));

    startCapture();
    EXPECT_NO_THROW(settings.saveUserPathFiles(QString::fromStdString(preset.string())));
    const std::vector<std::string> lines = capturedLines();
    EXPECT_THAT(lines, ::testing::Contains(StartsWith("Failed to store channels.json: ")));
    EXPECT_THAT(lines, ::testing::Contains("Copied channels.json to " + preset.string()));
    EXPECT_EQ(readBytes(preset / "channels.json"), text(record(-1.5)));
    if (GetParam() == Blocked::theFilesName) {
        EXPECT_EQ(readBytes(preset / "buses.json"), text({{"written", true}}));
    }
    EXPECT_TRUE(writer_->pending()) << "it still waits for room in the settings folder";
}

INSTANTIATE_TEST_SUITE_P(Settings, ASavedPreset,
                         ::testing::Values(Blocked::theFilesName, Blocked::theFolder),
                         [](const auto& info) {
                             return std::string(info.param == Blocked::theFilesName
                                                    ? "fileNameTakenByAFolder"
                                                    : "folderIsAFile");
                         });

// The writer's own timer finds no room: the file stays pending, the next try comes after
// the first retry wait, and once there is room it lands with no further store.
TEST_F(StateFiles, aWriteThatFailsOnItsTimerLandsOnceThereIsRoomWithNoFurtherStore) {
    int failures = 0;
    writer_->failed = [&](const QString&) { ++failures; };
    const Settings settings;
    ordered_json next = record(-3.0);
    next["blob"] = std::string(4000, 'x');

    const auto failOnce = [&] {
        const int before = failures;
        startCapture();
        {
            const FileSizeLimit limit(2000);
            settings.storeToJson("channels.json", next);
            EXPECT_TRUE(waitFor([&] { return failures > before; }, 20s));
        }
        EXPECT_THAT(capturedLines(), ElementsAre(StartsWith("Failed to store channels.json: ")));
    };
    failOnce();
    EXPECT_EQ(writer_->retryDelay(), StateFileWriter::firstRetry);
    EXPECT_FALSE(fs::exists(channels()));

    // Well short of the longest wait: the first try again is due a second after the failure.
    EXPECT_TRUE(waitFor([&] { return !writer_->pending(); }, 10s)) << "not tried again";
    EXPECT_EQ(readBytes(channels()), text(next));
    EXPECT_EQ(writer_->retryDelay(), std::nullopt);

    next["blob"] = std::string(4001, 'y');
    failOnce();
    EXPECT_EQ(writer_->retryDelay(), StateFileWriter::firstRetry)
        << "after a success the waits start again from the first";
}

// Once a retry has landed, the writer waits for the end of a burst again: a drag made then
// is not written while its stores come closer together than the quiet time.
TEST_F(StateFiles, aBurstAfterARecoveryIsWrittenOnlyOnceItEnds) {
    int failures = 0;
    writer_->failed = [&](const QString&) { ++failures; };
    const Settings settings;
    startCapture();
    bool failed = false;
    {
        const FileSizeLimit limit(2000);
        settings.storeToJson("channels.json", tooLarge(-3.0));
        failed = waitFor([&] { return failures > 0; }, 20s);
    }
    capturedLines();
    ASSERT_TRUE(failed) << "the write did not fail";
    ASSERT_TRUE(waitFor([&] { return !writer_->pending(); }, 20s)) << "the retry did not land";

    std::vector<Clock::time_point> storedAt;
    std::vector<Clock::time_point> writtenAt;
    writer_->written = [&](const QString&) { writtenAt.push_back(Clock::now()); };
    QTimer drag;
    QObject::connect(&drag, &QTimer::timeout, [&] {
        settings.storeToJson("channels.json", record(-80.0 + double(storedAt.size()) * 0.1));
        storedAt.push_back(Clock::now());
        // Well inside the longest delay, which would write a burst while it goes on.
        if (storedAt.back() - storedAt.front() >= StateFileWriter::longestDelay / 2) {
            drag.stop();
        }
    });
    drag.start(10);
    ASSERT_TRUE(waitFor([&] { return !drag.isActive() && !writer_->pending(); }, 30s));

    ASSERT_FALSE(writtenAt.empty());
    for (const Clock::time_point written : writtenAt) {
        const auto storeBefore =
            std::find_if(storedAt.rbegin(), storedAt.rend(),
                         [&](Clock::time_point stored) { return stored <= written; });
        ASSERT_NE(storeBefore, storedAt.rend());
        EXPECT_GE(written - *storeBefore, StateFileWriter::quietTime)
            << "written while the stores came";
    }
    EXPECT_EQ(readBytes(channels()), text(record(-80.0 + double(storedAt.size() - 1) * 0.1)));
}

// The timer itself waits longer after each failed try, not only the figure it reports: a
// full disk gets a try and a line ever more seldom, not every second.
TEST_F(StateFiles, theTriesOnAFullDiskComeAfterWaitsThatDouble) {
    recordTries();
    startCapture();
    bool tried = false;
    {
        const FileSizeLimit limit(2000);
        Settings().storeToJson("channels.json", tooLarge(-3.0));
        tried = waitForTries(3);
    }
    capturedLines();
    ASSERT_TRUE(tried);
    std::vector<std::chrono::milliseconds> nextWaits;
    for (const Try& each : tries_) {
        nextWaits.push_back(*each.nextWait);
    }
    EXPECT_THAT(nextWaits, ElementsAre(1000ms, 2000ms, 4000ms));
    // The timer is never due before its wait; a tenth off stands for a coarse timer.
    EXPECT_GE(tries_[1].failedAt - tries_[0].failedAt, 900ms);
    EXPECT_GE(tries_[2].failedAt - tries_[1].failedAt, 1800ms)
        << "tried again after the first wait";
}

// Room again after a long full disk: the change made then is written at its own time, not
// when the backed-off retry comes. No wait armed from the store on is longer than its own.
TEST_F(StateFiles, aStoreMadeWhileARetryWaitsIsWrittenAtItsOwnTime) {
    recordTries();
    const Settings settings;
    startCapture();
    bool tried = false;
    {
        const FileSizeLimit limit(2000);
        settings.storeToJson("channels.json", tooLarge(-3.0));
        tried = waitForTries(3);
    }
    capturedLines();
    ASSERT_TRUE(tried);
    ASSERT_EQ(tries_.back().nextWait, 4000ms);
    const Clock::time_point retryDue = tries_.back().failedAt + 4000ms;

    waits_.clear();
    settings.storeToJson("channels.json", record(-1.0));
    EXPECT_THAT(waits_, ElementsAre(StateFileWriter::quietTime)) << "the store waits its own time";
    ASSERT_TRUE(waitFor([&] { return !writer_->pending(); }, 30s));
    EXPECT_THAT(waits_, Each(Le(StateFileWriter::quietTime)));
    EXPECT_LT(channelsWrittenAt_, retryDue) << "it waited for the retry";
    EXPECT_EQ(readBytes(channels()), text(record(-1.0)));
    EXPECT_EQ(writer_->retryDelay(), std::nullopt);
}

// Still no room at the store's own time: the back-off goes on from the wait it had.
TEST_F(StateFiles, aStoreWhileARetryWaitsThatFailsTooBacksOffFurther) {
    recordTries();
    const Settings settings;
    startCapture();
    bool triedTwice = false;
    bool triedAgain = false;
    {
        const FileSizeLimit limit(2000);
        settings.storeToJson("channels.json", tooLarge(-3.0));
        triedTwice = waitForTries(2);
        waits_.clear();
        settings.storeToJson("channels.json", tooLarge(-1.0));
        triedAgain = triedTwice && waitForTries(3);
    }
    capturedLines();
    ASSERT_TRUE(triedTwice);
    ASSERT_TRUE(triedAgain);
    ASSERT_EQ(tries_[1].nextWait, 2000ms);
    // Tried at the store's own time: nothing waited for the retry before the third try.
    ASSERT_GE(waits_.size(), 2u);
    EXPECT_EQ(waits_.front(), StateFileWriter::quietTime);
    EXPECT_THAT(std::vector(waits_.begin(), waits_.end() - 1),
                Each(Le(StateFileWriter::quietTime)));
    EXPECT_EQ(waits_.back(), 4000ms) << "the back-off goes on from the wait it had";
    EXPECT_EQ(writer_->retryDelay(), 4000ms);

    EXPECT_TRUE(Settings::writePendingFiles()) << "there is room again";
    EXPECT_EQ(readBytes(channels()), text(tooLarge(-1.0)));
}

// A load that cannot copy a file whose store is pending keeps that store: the failed load
// does not also cost the user's last change.
TEST_F(StateFiles, aLoadThatFailsOnAFileWithAPendingStoreKeepsTheStore) {
    const Settings settings;
    settings.storeToJson("channels.json", record(-6.0));
    ASSERT_TRUE(Settings::writePendingFiles());
    const std::string before = readBytes(channels());
    settings.storeToJson("channels.json", tooLarge(-1.5));
    const fs::path preset = scratch() / "preset";
    writeBytes(preset / "channels.json", text(tooLarge(-80.0)));

    startCapture();
    std::string error;
    {
        const FileSizeLimit limit(2000);
        try {
            settings.loadPresetPathFiles(q(preset));
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    capturedLines();
    EXPECT_THAT(error, StartsWith("Cannot copy " + (preset / "channels.json").string()));
    EXPECT_EQ(readBytes(channels()), before);
    EXPECT_EQ(settings.readFromJson("channels.json"), tooLarge(-1.5)) << "the store was dropped";

    // There is room again: it lands with no further store.
    startCapture();
    EXPECT_TRUE(waitFor([&] { return !writer_->pending(); }, 20s));
    capturedLines();
    EXPECT_EQ(readBytes(channels()), text(tooLarge(-1.5)));
}

// Save Preset copies each file once, with one line, and ends at the first copy that fails.
// The settings folder cannot take any write here (its files stay as they are on disk), and
// the preset folder cannot take the one file of `failing`.
struct SaveCase {
    const char* name;
    bool failing;          // the copy of the third file in listing order fails
    bool pendingStore;     // the second file in listing order has a store that cannot be written
    bool readOnly = false; // the second file is read-only
};

void PrintTo(const SaveCase& param, std::ostream* out) {
    *out << param.name;
}

class APresetSave : public StateFiles, public ::testing::WithParamInterface<SaveCase> {
protected:
    void TearDown() override {
        brisel::wholeFileSteps() = brisel::WholeFileSteps::real();
        StateFiles::TearDown();
    }
    fs::path preset() const { return scratch() / "preset"; }
};

TEST_P(APresetSave, copiesEachFileOnceWithOneLineAndNoneAfterAFailure) {
    const Settings settings;
    for (const char* name : {"pannel.json", "channels.json", "buses.json", "stereoSet.json",
                             "micSettings.json", "deviceSetting.json"}) {
        settings.storeToJson(name, {{"file", name}});
    }
    ASSERT_TRUE(Settings::writePendingFiles());
    fs::create_directories(preset());
    std::vector<std::string> order; // as the folder lists them
    for (const auto& entry : fs::directory_iterator(userSettings())) {
        order.push_back(entry.path().filename().string());
    }
    const std::string pendingName = order[1];
    const std::string failingName = order[2];
    const ordered_json pendingValue = {{"file", pendingName}, {"pending", true}};

    std::map<std::string, int> copies;
    brisel::WholeFileSteps& steps = brisel::wholeFileSteps();
    steps.sync = [&](const QString& path, int fd) -> std::optional<QString> {
        const fs::path file = path.toStdString();
        if (file.parent_path() == userSettings() ||
            (GetParam().failing && file == preset() / failingName)) {
            return QStringLiteral("No space left on device");
        }
        return brisel::WholeFileSteps::real().sync(path, fd);
    };
    steps.commit = [&](const QString& path, QSaveFile& file) {
        const std::optional<QString> reason = brisel::WholeFileSteps::real().commit(path, file);
        if (!reason) {
            ++copies[fs::path(path.toStdString()).filename().string()];
        }
        return reason;
    };
    if (GetParam().pendingStore) {
        settings.storeToJson(QString::fromStdString(pendingName), pendingValue);
    }
    if (GetParam().readOnly) {
        fs::permissions(userSettings() / pendingName,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }

    startCapture();
    std::string error;
    try {
        settings.saveUserPathFiles(q(preset()));
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::vector<std::string> copiedLines;
    for (const std::string& line : capturedLines()) {
        if (line.starts_with("Copied ")) {
            copiedLines.push_back(line);
        }
    }

    const std::size_t copied = GetParam().failing ? 2 : order.size();
    std::vector<std::string> expectedLines;
    std::map<std::string, int> expectedCopies;
    for (std::size_t i = 0; i < copied; ++i) {
        expectedLines.push_back("Copied " + order[i] + " to " + preset().string());
        expectedCopies[order[i]] = 1;
    }
    EXPECT_EQ(copiedLines, expectedLines);
    EXPECT_EQ(copies, expectedCopies);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const fs::path target = preset() / order[i];
        if (i >= copied) {
            EXPECT_FALSE(fs::exists(target)) << order[i];
        } else if (GetParam().pendingStore && order[i] == pendingName) {
            EXPECT_EQ(readBytes(target), text(pendingValue)) << "the pending store is saved";
        } else {
            EXPECT_EQ(readBytes(target), text({{"file", order[i]}})) << order[i];
        }
        if (i < copied) {
            EXPECT_EQ(fs::status(target).permissions(),
                      fs::status(userSettings() / order[i]).permissions())
                << order[i] << " keeps its mode";
        }
    }
    if (GetParam().failing) {
        EXPECT_EQ(error, "Cannot copy " + (userSettings() / failingName).string() + " to " +
                             (preset() / failingName).string() + ": No space left on device");
    } else {
        EXPECT_EQ(error, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, APresetSave,
                         ::testing::Values(SaveCase{"aCopyThatFails", true, false},
                                           SaveCase{"aPendingStoreOfAFileOnDisk", false, true},
                                           SaveCase{"aPendingStoreAndACopyThatFails", true, true},
                                           SaveCase{"aPendingStoreOfAReadOnlyFile", false, true,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The waits between tries: from a second, doubling, held at the cap.
TEST(StateFileRetries, doubleFromTheFirstWaitUpToTheCap) {
    using std::chrono::milliseconds;
    const std::pair<std::optional<milliseconds>, milliseconds> schedule[] = {
        {std::nullopt, 1000ms}, {1000ms, 2000ms},   {2000ms, 4000ms},   {8000ms, 16000ms},
        {16000ms, 30000ms},     {30000ms, 30000ms}, {40000ms, 30000ms},
    };
    for (const auto& [previous, next] : schedule) {
        EXPECT_EQ(StateFileWriter::retryAfter(previous), next)
            << (previous ? previous->count() : -1);
    }
}

TEST_F(StateFiles, theWriterWritesWhatIsPendingWhenItGoes) {
    Settings().storeToJson("channels.json", record(-6.0));
    writer_.reset();
    EXPECT_EQ(readBytes(channels()), text(record(-6.0)));
}

TEST_F(StateFiles, withoutAWriterAStoreIsWrittenAtOnce) {
    writer_.reset();
    Settings().storeLiveMap("channels.json", record(-6.0));
    EXPECT_EQ(readBytes(channels()), text(record(-6.0)));
    EXPECT_TRUE(Settings::writePendingFiles());
}

} // namespace
