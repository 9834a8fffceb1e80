// The write-behind of the state files: a store is pending and readable at once, a burst of
// stores is written once, a write that fails keeps the old file and is tried again, and the
// preset copies write what is pending first.

#include "config_fixture.h"
#include "gui/core/JsonFile.h"
#include "gui/core/Settings.h"
#include "gui/core/StateFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "brisel/wait_until.h"

#include <chrono>
#include <memory>

namespace {

using brisel::testing::FileSizeLimit;
using brisel::testing::readBytes;
using brisel::testing::writeBytes;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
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

    fs::path channels() const { return userSettings() / "channels.json"; }
    static std::string text(const ordered_json& value) { return brisel::json::toText(value); }
    static ordered_json record(double fader) {
        return {{"0x0001", {{"OUT0", {{"IN0", {{"fader_value", fader}}}}}}}};
    }

    int argc_ = 1;
    char name_[16] = "config_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<StateFileWriter> writer_;
    int channelsWrites_ = 0;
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
TEST_F(StateFiles, aLoadedPresetReplacesAWriteThatFailed) {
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
    EXPECT_THAT(capturedLines(), ElementsAre(StartsWith("Failed to store channels.json: "),
                                             "Copied channels.json to " + userSettings().string()));
    EXPECT_FALSE(writer_->pending());
    EXPECT_EQ(readBytes(channels()), R"({"preset": 1})");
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
