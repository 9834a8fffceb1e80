/*
 * Exercises Settings against real files: the defaults read at construction, state files read with
 * a fallback from the user's folder to the application's, stores into the user's folder, and
 * preset copies in both directions. A typical test writes its files, starts the capture of
 * standard output, calls Settings, then compares the printed lines, the result and the bytes left
 * on disk. startCapture() has to come before the call and be paired with one capturedLines(),
 * which ends the capture. Failed writes are provoked with a file-size limit on the whole process,
 * and file permissions are tested in a child process that is not root.
 */
#include "config_fixture.h"
#include "gui/core/JsonFile.h"
#include "gui/core/Settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/stat.h>

namespace {

using brisel::testing::asOrdinaryUser;
using brisel::testing::FileSizeLimit;
using brisel::testing::readBytes;
using brisel::testing::writeBytes;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

class SettingsStore : public brisel::testing::ConfigFolders {
protected:
    static QString q(const fs::path& p) { return QString::fromStdString(p.string()); }
    // This line and the next are printed when a read turns to the application's folder. The
    // fixture makes appDir() the current directory, so the paths in them are known beforehand.
    std::string appPathLine() const { return "app_path " + appDir().string(); }
    std::string appFilePathLine(const std::string& file) const {
        return "app_file_path " + appDir().string() + "/settings/" + file;
    }
};

TEST_F(SettingsStore, constructorReadsDefaultsAndTakesUserPathFromQt) {
    const Settings settings;
    EXPECT_EQ(settings.settings_path.toStdString(), (appSettings() / "settings.json").string());
    // The path is made of the fixture's XDG_DATA_HOME and the Qt application name "Brisel Mixer";
    // the app_name "Mixer" in the defaults has no part in it.
    EXPECT_EQ(settings.user_path.toStdString(), userPath().string());
    EXPECT_EQ(settings.items,
              ordered_json::parse(R"({"theme_name": "dark", "app_name": "Mixer"})"));
    EXPECT_EQ(Settings().user_path, settings.user_path);
    EXPECT_FALSE(fs::exists(userPath())) << "construction creates nothing on disk";
}

TEST_F(SettingsStore, eachConstructionReadsTheDefaultsAgain) {
    // This object is built before the file changes and keeps "dark", while the one built
    // afterwards sees "light": the defaults are loaded at construction and are not shared between
    // objects.
    const Settings before;
    writeBytes(appSettings() / "settings.json", R"({"theme_name": "light"})");
    EXPECT_EQ(before.items.at("theme_name"), "dark");
    EXPECT_EQ(Settings().items.at("theme_name"), "light");
}

TEST_F(SettingsStore, missingDefaultsFilePrintsWarningThenThrows) {
    fs::remove(appSettings() / "settings.json");
    startCapture();
    EXPECT_ANY_THROW(Settings{});
    // The warning ends with the full path of the file, not just its folder. The exception still
    // follows, so the caller gets no Settings object with empty defaults.
    EXPECT_THAT(capturedLines(),
                ElementsAre("WARNING: \"settings.json\" not found! check in the folder " +
                            (appSettings() / "settings.json").string()));
}

class CorruptDefaults : public SettingsStore, public ::testing::WithParamInterface<const char*> {};

// The file exists here, so the "not found" warning would mislead; the exception alone reports the
// trouble.
TEST_P(CorruptDefaults, throwWithoutWarning) {
    writeBytes(appSettings() / "settings.json", GetParam());
    startCapture();
    EXPECT_ANY_THROW(Settings{});
    EXPECT_THAT(capturedLines(), IsEmpty());
}

// The brackets balance, so this is well-formed JSON of 200,000 characters, and its depth alone
// makes it unusable. Objects at namespace scope are initialised in order of definition, so this
// one must stay above deepObject, which copies it.
const std::string deepBrackets = std::string(100'000, '[') + std::string(100'000, ']');
const std::string deepObject = "{\"theme_name\": \"dark\", \"x\": " + deepBrackets + "}";

// The contents are an empty file, a map cut off after its first key, a byte order mark before a
// valid map, and a number beyond the largest double (about 1.8e308).
INSTANTIATE_TEST_SUITE_P(Contents, CorruptDefaults,
                         ::testing::Values("", "{\"theme_name\": ", "\xEF\xBB\xBF{}",
                                           "{\"theme_name\": 1e400}"));

// Used to end the process by stack overflow.
TEST_F(SettingsStore, deeplyNestedDefaultsThrowLikeAnyCorruptFile) {
    writeBytes(appSettings() / "settings.json", deepObject);
    startCapture();
    // The type is named here, unlike in CorruptDefaults: excessive depth has to arrive as the
    // parser's own error, which a caller can catch, unlike a stack overflow.
    EXPECT_THROW(Settings{}, ordered_json::parse_error);
    EXPECT_THAT(capturedLines(), IsEmpty());
    EXPECT_EQ(readBytes(appSettings() / "settings.json"), deepObject);
}

// --- readFromJson ------------------------------------------------------------------------

struct UnusableUserFile {
    const char* name;
    std::optional<std::string> content; // no value: the file does not exist
    std::string firstLinePrefix;        // followed by the user file's path
    std::string afterPath;              // and then the reason, if the line gives one
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of its
// type. Failure messages then show the case's name.
void PrintTo(const UnusableUserFile& c, std::ostream* out) {
    *out << c.name;
}

class UserFileFallback : public SettingsStore,
                         public ::testing::WithParamInterface<UnusableUserFile> {};

// A user file that cannot be used costs one line with the reason, and the read goes on to the
// application's copy. That copy adds three lines, app_path, app_file_path and "readed", so a
// successful fallback prints four.
TEST_P(UserFileFallback, readsApplicationCopyWithLinesInOrderAndLeavesFilesAlone) {
    const UnusableUserFile& c = GetParam();
    const fs::path userFile = userSettings() / "pannel.json";
    const fs::path appFile = appSettings() / "pannel.json";
    if (c.content) {
        // In the "missing" case nothing is written, so the user's whole settings folder is absent
        // as well as the file.
        writeBytes(userFile, *c.content);
    }
    writeBytes(appFile, R"({"width": 1200, "gain": -3.5})");

    startCapture();
    const auto value = Settings().readFromJson("pannel.json");
    const auto lines = capturedLines();

    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, ordered_json::parse(R"({"width": 1200, "gain": -3.5})"));
    // Fatal on a wrong count, because the checks below index into the lines.
    ASSERT_EQ(lines.size(), 4u);
    // For the "array" case this gives "An error occurred while reading from user directory: ", the
    // user file's path, then " holds a JSON array, not a map".
    EXPECT_EQ(lines[0], c.firstLinePrefix + userFile.string() + c.afterPath);
    EXPECT_EQ(lines[1], appPathLine());
    EXPECT_EQ(lines[2], appFilePathLine("pannel.json"));
    EXPECT_EQ(lines[3], "readed " + appFile.string());
    if (c.content) {
        EXPECT_EQ(readBytes(userFile), *c.content) << "reading never repairs the user file";
    }
    EXPECT_EQ(readBytes(appFile), R"({"width": 1200, "gain": -3.5})");
}

// The three prefixes tell the failures apart: no such file, text the parser refuses, and the rest,
// such as valid JSON that is not a map or a folder with the file's name.
const std::string userNotFound = "File not found in user directory: ";
const std::string userDecoding = "Error decoding JSON from file in user directory: ";
const std::string userOther = "An error occurred while reading from user directory: ";
std::string notAMap(const std::string& kind) {
    // The leading space matters, since this text is appended directly to the file's path.
    return " holds a JSON " + kind + ", not a map";
}

// The kind of failure depends on whether parsing succeeds. "5" and "null" parse and are refused
// afterwards as not being maps. deepBrackets would be an array too, but the parser gives up on its
// depth first, so it counts as a decoding error, as does the number too large for a double.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFileFallback,
    ::testing::Values(
        UnusableUserFile{"missing", std::nullopt, userNotFound, ""},
        UnusableUserFile{"notJson", "{\"width\": 12", userDecoding, ""},
        UnusableUserFile{"empty", "", userDecoding, ""},
        UnusableUserFile{"byteOrderMark", "\xEF\xBB\xBF{\"width\": 1}", userDecoding, ""},
        UnusableUserFile{"invalidUtf8", "{\"a\": \"\xC3\x28\"}", userDecoding, ""},
        UnusableUserFile{"null", "null", userOther, notAMap("null")},
        UnusableUserFile{"array", "[1, 2, 3]", userOther, notAMap("array")},
        UnusableUserFile{"number", "5", userOther, notAMap("number")},
        UnusableUserFile{"string", "\"text\"", userOther, notAMap("string")},
        UnusableUserFile{"boolean", "true", userOther, notAMap("boolean")},
        UnusableUserFile{"deeplyNested", deepBrackets, userDecoding, ""},
        UnusableUserFile{"numberBeyondDouble", "{\"width\": 1e400}", userDecoding, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStore, failureLinesNameTheUserFile) {
    writeBytes(userSettings() / "buses.json", "not json");
    startCapture();
    // The result is ignored: no application copy exists, and the test is about the first line
    // alone.
    Settings().readFromJson("buses.json");
    const auto lines = capturedLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], userDecoding + (userSettings() / "buses.json").string());
}

TEST_F(SettingsStore, userFileWinsSilently) {
    writeBytes(userSettings() / "buses.json", R"({"0x0001": {"OUT0": {"fader_value": -12}}})");
    writeBytes(appSettings() / "buses.json", R"({"factory": true})");
    startCapture();
    const auto value = Settings().readFromJson("buses.json");
    // The fallback lines, "readed" among them, belong to the application's copy; a read that
    // succeeds in the user's folder prints nothing.
    EXPECT_THAT(capturedLines(), IsEmpty());
    ASSERT_TRUE(value.has_value());
    // The value comes from the user's file alone. The application's copy, with its "factory" key,
    // is not consulted once the user's file is usable.
    EXPECT_EQ(value->at("0x0001").at("OUT0").at("fader_value"), -12);
}

TEST_F(SettingsStore, nameInNeitherFolderGivesNoValueAfterFourLines) {
    startCapture();
    const auto value = Settings().readFromJson("micSettings.json");
    EXPECT_FALSE(value.has_value());
    // There is no "readed" line here, since neither file could be opened. The fourth line reports
    // the application's folder instead.
    EXPECT_THAT(capturedLines(),
                ElementsAre(userNotFound + (userSettings() / "micSettings.json").string(),
                            appPathLine(), appFilePathLine("micSettings.json"),
                            "File not found in application directory: " +
                                (appSettings() / "micSettings.json").string()));
}

TEST_F(SettingsStore, corruptApplicationCopyIsReportedAfterItWasOpened) {
    writeBytes(appSettings() / "stereoSet.json", "[1, 2,");
    startCapture();
    const auto value = Settings().readFromJson("stereoSet.json");
    EXPECT_FALSE(value.has_value());
    const std::string appFile = (appSettings() / "stereoSet.json").string();
    // "readed" is printed once the file is open and before its text is parsed, so it does not mean
    // that the content was good. A decoding failure therefore adds a fifth line after it.
    EXPECT_THAT(capturedLines(),
                ElementsAre(userNotFound + (userSettings() / "stereoSet.json").string(),
                            appPathLine(), appFilePathLine("stereoSet.json"), "readed " + appFile,
                            "Error decoding JSON from file in application directory: " + appFile));
}

TEST_F(SettingsStore, nullInBothFoldersGivesNoValue) {
    writeBytes(userSettings() / "channels.json", "null");
    // The spaces around null are allowed by JSON, so this parses and is then refused as not being
    // a map, just like the bare null in the user's folder.
    writeBytes(appSettings() / "channels.json", " null ");
    startCapture();
    EXPECT_FALSE(Settings().readFromJson("channels.json").has_value());
    const auto lines = capturedLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4], "An error occurred while reading from application directory: " +
                            (appSettings() / "channels.json").string() +
                            " holds a JSON null, not a map");
}

// Both folders are held to the same rule, and each failure names its own file and the kind of
// value found: an array for the user's file, a number for the application's.
TEST_F(SettingsStore, aValueOtherThanAMapInBothFoldersGivesNoValue) {
    writeBytes(userSettings() / "buses.json", "[1, 2, 3]");
    writeBytes(appSettings() / "buses.json", "-4.0");
    startCapture();
    EXPECT_FALSE(Settings().readFromJson("buses.json").has_value());
    const auto lines = capturedLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], userOther + (userSettings() / "buses.json").string() +
                            " holds a JSON array, not a map");
    EXPECT_EQ(lines[4], "An error occurred while reading from application directory: " +
                            (appSettings() / "buses.json").string() +
                            " holds a JSON number, not a map");
    EXPECT_EQ(readBytes(userSettings() / "buses.json"), "[1, 2, 3]");
}

TEST_F(SettingsStore, folderInPlaceOfFileIsAnOtherError) {
    // The path exists but cannot be read as a file, so the line must not claim that it was not
    // found. The fallback still supplies the value.
    fs::create_directories(userSettings() / "deviceSetting.json");
    writeBytes(appSettings() / "deviceSetting.json", R"({"sampleRate": 48000})");
    startCapture();
    const auto value = Settings().readFromJson("deviceSetting.json");
    const auto lines = capturedLines();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->at("sampleRate"), 48000);
    ASSERT_FALSE(lines.empty());
    // The prefix alone is compared, which leaves the wording of the reason free.
    EXPECT_TRUE(lines[0].starts_with(userOther)) << lines[0];
}

// --- storeToJson -------------------------------------------------------------------------

TEST_F(SettingsStore, storeWritesIndentedAsciiInInsertionOrder) {
    ordered_json data = ordered_json::object();
    // "zeta" is added before "alpha" so that a map sorted by key would give a different file;
    // ordered_json keeps the order of insertion.
    data["zeta"] = 1;
    data["alpha"] = 2.0;
    data["name"] = "Caf\xC3\xA9 \xF0\x9F\x8E\xB5"; // e-acute and a U+1F3B5 musical note
    data["empty"] = ordered_json::object();
    data["list"] = {true, nullptr, -0.5};
    const Settings settings;
    settings.storeToJson("pannel.json", data);

    EXPECT_EQ(readBytes(userSettings() / "pannel.json"),
              "{\n"
              "    \"zeta\": 1,\n"
              "    \"alpha\": 2.0,\n"
              "    \"name\": \"Caf\\u00e9 \\ud83c\\udfb5\",\n"
              "    \"empty\": {},\n"
              "    \"list\": [\n"
              "        true,\n"
              "        null,\n"
              "        -0.5\n"
              "    ]\n"
              "}");
    const auto back = settings.readFromJson("pannel.json");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, data);
    // The comparison above cannot see a changed number type, because the JSON library treats 2 and
    // 2.0 as equal. Writing 2.0 with its fraction is what brings it back as a float.
    EXPECT_TRUE(back->at("zeta").is_number_integer());
    EXPECT_TRUE(back->at("alpha").is_number_float());
}

TEST_F(SettingsStore, storeCreatesSubFoldersAndReplacesOldContent) {
    const Settings settings;
    // The braces make a map, {"v": 1}, because the inner list is a pair starting with a string.
    // Neither presets nor presets/a exists yet, so this first store has to create both.
    settings.storeToJson("presets/a/channels.json", {{"v", 1}});
    settings.storeToJson("presets/a/channels.json", {{"v", 2}});
    EXPECT_EQ(readBytes(userSettings() / "presets" / "a" / "channels.json"), "{\n    \"v\": 2\n}");
    // Listing the whole folder also reveals any stray file beside the target, which reading the
    // target alone would miss.
    EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(userSettings() / "presets" / "a"),
                                      fs::directory_iterator()),
                ElementsAre(userSettings() / "presets" / "a" / "channels.json"))
        << "no temporary file is left behind";
}

TEST_F(SettingsStore, textThatIsNotUtf8IsRefusedAndTheOldFileStays) {
    const Settings settings;
    settings.storeToJson("channels.json", {{"kept", true}});
    const std::string before = readBytes(userSettings() / "channels.json");
    // The bytes FF and FE cannot occur in UTF-8, so the map cannot be turned into text. That has
    // to fail before the old file is touched.
    EXPECT_ANY_THROW(settings.storeToJson("channels.json", {{"name", "\xFF\xFE"}}));
    EXPECT_EQ(readBytes(userSettings() / "channels.json"), before);
}

// Smaller and larger than Qt's write buffer (16 KiB): a small file's only write used to be
// the flush inside commit(), whose failure still renamed the cut file over the old one.
struct FailingStore {
    const char* name;
    std::size_t bytes; // of the new content
    rlim_t limit;      // the file-size limit during the store
};

void PrintTo(const FailingStore& param, std::ostream* out) {
    *out << param.name;
}

class WriteThatFails : public SettingsStore, public ::testing::WithParamInterface<FailingStore> {};

TEST_P(WriteThatFails, leavesTheOldFileAndReachesTheCaller) {
    const Settings settings;
    settings.storeToJson("channels.json", {{"0x0001", {{"IN0", {{"fader_value", -6}}}}}});
    // The old content is stored before the limit applies, so it is complete on disk and serves as
    // the reference afterwards.
    const std::string before = readBytes(userSettings() / "channels.json");

    ordered_json next = ordered_json::object();
    next["blob"] = std::string(GetParam().bytes, 'x');
    bool threw = false;
    {
        // The limit holds for every file this process writes, so it lives in a block of its own.
        // The outcome is kept in threw and checked after the block, when the limit is gone and
        // test output can be written freely again.
        const FileSizeLimit limit(GetParam().limit);
        try {
            settings.storeToJson("channels.json", next);
        } catch (const std::exception&) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw) << "a failed write is reported to the caller";
    EXPECT_EQ(readBytes(userSettings() / "channels.json"), before);
    EXPECT_THAT(
        std::vector<fs::path>(fs::directory_iterator(userSettings()), fs::directory_iterator()),
        ElementsAre(userSettings() / "channels.json"))
        << "no temporary file is left behind";
}

// Both limits lie below the size of the content, so neither store can finish: 4000 bytes against
// 2000, and 524288 against 65536. The first content fits in the 16 KiB buffer, so its failure can
// come as late as the final flush; the second overflows the buffer and meets the limit during the
// writing.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteThatFails,
                         ::testing::Values(FailingStore{"smallerThanTheBuffer", 4000, 2000},
                                           FailingStore{"largerThanTheBuffer", 512 * 1024,
                                                        64 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- names that would leave the user directory ------------------------------------------

class OutsideName : public SettingsStore, public ::testing::WithParamInterface<const char*> {};

TEST_P(OutsideName, isRefusedByEveryStoreAndTheRead) {
    const QString name = QString::fromUtf8(GetParam());
    const std::string line =
        "Refused state file name outside the user directory: " + std::string(GetParam());
    // These two files are bait. Joined to the application's settings folder, "../escape.json"
    // leads to app/escape.json, so a read that refused the name for the user's folder alone would
    // fall back and return the second map. The first would be found if the leading steps were
    // merely stripped off.
    writeBytes(appSettings() / "escape.json", R"({"secret": 1})");
    writeBytes(appDir() / "escape.json", R"({"secret": 2})");
    const Settings settings;

    const ordered_json map = {{"x", 1}};
    startCapture();
    EXPECT_THROW(settings.storeToJson(name, map), std::invalid_argument);
    EXPECT_THROW(settings.storeLiveMap(name, map), std::invalid_argument);
    EXPECT_FALSE(settings.readFromJson(name).has_value());
    // One line comes from each of the three calls. The stores also throw, while the read gives no
    // value, as it does for a missing file.
    EXPECT_THAT(capturedLines(), ElementsAre(line, line, line));
    // The name is refused before any folder is created; even the user's folder does not exist yet.
    EXPECT_FALSE(fs::exists(userPath())) << "nothing was written";
}

// The names cover parent steps at the start and after a subfolder, absolute paths, and the
// backslash and drive letter forms. On Linux a backslash or "C:" is an ordinary part of a file
// name, but such names are refused all the same.
INSTANTIATE_TEST_SUITE_P(Names, OutsideName,
                         ::testing::Values("../escape.json", "../../app/escape.json",
                                           "sub/../../escape.json", "..\\escape.json",
                                           "/tmp/escape.json", "\\escape.json", "C:escape.json",
                                           "c:\\escape.json"));

TEST_F(SettingsStore, dotsInsideAFileNameAreNoParentStep) {
    const Settings settings;
    // A parent step is a whole path component equal to "..", so a plain search for two dots would
    // wrongly refuse this name.
    settings.storeToJson("a..b.json", {{"x", 1}});
    EXPECT_TRUE(fs::exists(userSettings() / "a..b.json"));
}

// --- presets -----------------------------------------------------------------------------

TEST_F(SettingsStore, loadPresetCopiesOnlyLowerCaseJsonFilesAndKeepsOthers) {
    // One file of the preset qualifies. The others fail on the case of the extension, on a further
    // extension, or on being a folder despite the name.
    const fs::path preset = scratch() / "preset";
    writeBytes(preset / "channels.json", "{\"new\": 1}");
    writeBytes(preset / "UPPER.JSON", "{}");
    writeBytes(preset / "buses.json.bak", "{}");
    fs::create_directories(preset / "folder.json");
    writeBytes(userSettings() / "channels.json", "{\"old\": 1}");
    writeBytes(userSettings() / "micSettings.json", "{\"mine\": 1}");
    const Settings settings;

    startCapture();
    settings.loadPresetPathFiles(QString::fromStdString(preset.string()));
    EXPECT_THAT(capturedLines(), ElementsAre("Copied channels.json to " + userSettings().string()));
    EXPECT_EQ(readBytes(userSettings() / "channels.json"), "{\"new\": 1}");
    // A load replaces the files that the preset has and removes none, so state missing from the
    // preset survives.
    EXPECT_EQ(readBytes(userSettings() / "micSettings.json"), "{\"mine\": 1}");
    EXPECT_FALSE(fs::exists(userSettings() / "UPPER.JSON"));
    EXPECT_FALSE(fs::exists(userSettings() / "buses.json.bak"));
    EXPECT_FALSE(fs::exists(userSettings() / "folder.json"));
}

TEST_F(SettingsStore, factoryPresetCopiesSettingsJsonButDefaultsStayInTheApplication) {
    writeBytes(appSettings() / "pannel.json", "{\"factory\": true}");
    // The factory preset is the application's own settings folder. It also holds the settings.json
    // written by the fixture, so that file is copied along with the state files.
    Settings().loadPresetPathFiles(QString::fromStdString(appSettings().string()));
    ASSERT_TRUE(fs::exists(userSettings() / "settings.json"));
    ASSERT_TRUE(fs::exists(userSettings() / "pannel.json"));
    // The copy gets a different theme, so the next line shows which of the two files the
    // constructor reads.
    writeBytes(userSettings() / "settings.json", R"({"theme_name": "user copy"})");
    EXPECT_EQ(Settings().items.at("theme_name"), "dark");
}

TEST_F(SettingsStore, loadPresetFromMissingFolderThrows) {
    EXPECT_ANY_THROW(
        Settings().loadPresetPathFiles(QString::fromStdString((scratch() / "nothing").string())));
    // A failed load therefore still leaves a trace on disk: the user's folder, which did not exist
    // before the call.
    EXPECT_TRUE(fs::is_directory(userSettings())) << "the user folder is made first";
}

TEST_F(SettingsStore, saveWithoutUserFolderPrintsLineAndCopiesNothing) {
    fs::create_directories(scratch());
    startCapture();
    // Nothing has been stored, and the constructor creates no folder, so there is nothing to save.
    // Unlike a load from a missing folder, this is reported with a line and not with an exception.
    Settings().saveUserPathFiles(QString::fromStdString(scratch().string()));
    EXPECT_THAT(capturedLines(),
                ElementsAre("Settings folder does not exist: " + userSettings().string()));
    EXPECT_TRUE(fs::is_empty(scratch()));
}

TEST_F(SettingsStore, saveCopiesJsonFilesWithTheirReadOnlyAttribute) {
    const Settings settings;
    settings.storeToJson("channels.json", {{"a", 1}});
    settings.storeToJson("sub/inner.json", {{"b", 2}});
    writeBytes(userSettings() / "notes.txt", "x");
    // Mode 0440 is set after the store, which needs to write the file. The copy must carry it over
    // even though the target already exists with other content and a writable mode.
    fs::permissions(userSettings() / "channels.json",
                    fs::perms::owner_read | fs::perms::group_read);
    const fs::path target = scratch() / "saved";
    fs::create_directories(target);
    writeBytes(target / "channels.json", "old");

    startCapture();
    settings.saveUserPathFiles(QString::fromStdString(target.string()));
    EXPECT_THAT(capturedLines(), ElementsAre("Copied channels.json to " + target.string()));
    EXPECT_EQ(readBytes(target / "channels.json"), "{\n    \"a\": 1\n}");
    EXPECT_EQ(fs::status(target / "channels.json").permissions(),
              fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(target / "notes.txt"));
    // Saving takes the files directly in the settings folder, so sub/inner.json is left out
    // although its name qualifies.
    EXPECT_FALSE(fs::exists(target / "sub"));
}

// --- a preset copy that cannot be written ---------------------------------------------------

enum class PresetAction { save, load, factory };

struct FailingCopy {
    PresetAction action;
    // Doubles as the name of the test case, so it has to be unique in the suite and made of
    // letters, digits or underscores.
    const char* size;
    std::size_t bytes; // of the file to copy
    rlim_t limit;      // the file-size limit during the copy
};

void PrintTo(const FailingCopy& param, std::ostream* out) {
    *out << param.size;
}

class PresetCopyThatFails : public SettingsStore,
                            public ::testing::WithParamInterface<FailingCopy> {
protected:
    // Where the action copies from and to.
    fs::path from() const {
        switch (GetParam().action) {
        case PresetAction::save:
            return userSettings();
        case PresetAction::load:
            return scratch() / "preset";
        case PresetAction::factory:
            return appSettings();
        }
        // Not reached for the three actions above; it gives the function a value on every path.
        return {};
    }
    fs::path to() const {
        return GetParam().action == PresetAction::save ? scratch() / "preset" : userSettings();
    }
    void run(const Settings& settings) const {
        // Settings knows the user's folder itself, so the argument is the other side of the copy:
        // the target for a save, the source for a load or a factory preset.
        const QString folder = q(GetParam().action == PresetAction::save ? to() : from());
        if (GetParam().action == PresetAction::save) {
            settings.saveUserPathFiles(folder);
        } else {
            settings.loadPresetPathFiles(folder);
        }
    }
};

// The target stays as it was, no "Copied" line is printed for it, and the failure names
// the reason.
TEST_P(PresetCopyThatFails, leavesTheTargetAsItWasAndSaysWhy) {
    // The wrapping text adds 12 characters, so 4000 bytes make a file of 4012, well over its limit
    // of 2000.
    const std::string large = R"({"blob": ")" + std::string(GetParam().bytes, 'x') + R"("})";
    writeBytes(from() / "pannel.json", large);
    writeBytes(to() / "pannel.json", R"({"speakerValue": -32})");
    const std::string before = readBytes(to() / "pannel.json");
    const Settings settings;

    std::string error;
    startCapture();
    {
        const FileSizeLimit limit(GetParam().limit);
        try {
            run(settings);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    const std::vector<std::string> lines = capturedLines();
    // The message names the source, the target and the reason, in that order. "File too large" is
    // the system's text for EFBIG, which shows that the cause of the failed write reaches the
    // caller.
    EXPECT_THAT(error, ::testing::StartsWith("Cannot copy " + (from() / "pannel.json").string() +
                                             " to " + (to() / "pannel.json").string() + ": "));
    EXPECT_THAT(error, ::testing::HasSubstr("File too large"));
    // The lines need not be empty: a factory load also copies the small settings.json, which fits
    // within the limit and may come first. The rule is just that the failed file is not reported
    // as copied.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("Copied pannel"))));
    EXPECT_EQ(readBytes(to() / "pannel.json"), before);
    // The names are checked by their ending and not against a full list, because a factory load
    // may have put settings.json here before it failed.
    for (const auto& entry : fs::directory_iterator(to())) {
        EXPECT_THAT(entry.path().filename().string(), ::testing::EndsWith(".json"))
            << "no temporary file is left behind";
    }
}

// The three actions share two pairs of size and limit, so a save, a load and a factory load are
// each tried with a file below and above the write buffer.
INSTANTIATE_TEST_SUITE_P(
    Copies, PresetCopyThatFails,
    ::testing::Values(
        FailingCopy{PresetAction::save, "saveSmallerThanTheBuffer", 4000, 2000},
        FailingCopy{PresetAction::save, "saveLargerThanTheBuffer", 512 * 1024, 64 * 1024},
        FailingCopy{PresetAction::load, "loadSmallerThanTheBuffer", 4000, 2000},
        FailingCopy{PresetAction::load, "loadLargerThanTheBuffer", 512 * 1024, 64 * 1024},
        FailingCopy{PresetAction::factory, "factorySmallerThanTheBuffer", 4000, 2000},
        FailingCopy{PresetAction::factory, "factoryLargerThanTheBuffer", 512 * 1024, 64 * 1024}),
    [](const auto& info) { return std::string(info.param.size); });

// --- a preset of read-only files ----------------------------------------------------------

// A preset the user protected, or one on a read-only share: the user's state files it
// replaces stay writable, so the stores after the load land.
class ReadOnlyPresetLoad : public SettingsStore,
                           public ::testing::WithParamInterface<PresetAction> {
protected:
    fs::path source() const {
        return GetParam() == PresetAction::factory ? appSettings() : scratch() / "preset";
    }
};

// For an enum too, this overload must be in the enum's own namespace for GoogleTest to find it.
void PrintTo(PresetAction action, std::ostream* out) {
    *out << (action == PresetAction::factory ? "factory" : "load");
}

constexpr const char* stateFiles[] = {"pannel.json",    "channels.json",    "buses.json",
                                      "stereoSet.json", "micSettings.json", "deviceSetting.json"};

TEST_P(ReadOnlyPresetLoad, leavesTheUserFilesWritableAndLaterStoresLand) {
    for (const char* name : stateFiles) {
        writeBytes(source() / name, R"({"preset": true})");
    }
    // Every file in the source becomes 0444, which for the factory case includes the fixture's
    // settings.json.
    for (const auto& entry : fs::directory_iterator(source())) {
        fs::permissions(entry.path(),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    // Two of the user's files are there before the load, with modes of their own.
    const std::map<std::string, fs::perms> modesBefore = {
        {"pannel.json", fs::perms::owner_read | fs::perms::owner_write},
        {"channels.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}};
    // The modes 0600 and 0640 differ from each other, so a load that gave its files one common
    // mode would be noticed.
    for (const auto& [name, mode] : modesBefore) {
        writeBytes(userSettings() / name, "{}");
        fs::permissions(userSettings() / name, mode);
    }
    // The mask can be read only by setting it, so it is set to 0 for a moment and put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A newly created file gets 0666 without the bits of the mask; with a mask of 022 that is
    // 0644.
    const auto newFileMode = fs::perms(0666 & ~mask);

    startCapture();
    // The load and the stores run in the child because root could write a read-only file anyway. A
    // failure there has to travel as an exception, which becomes exit status 1, since a GoogleTest
    // assertion in the child would not be counted here.
    const int status = asOrdinaryUser(root(), [&] {
        const Settings settings;
        settings.loadPresetPathFiles(q(source()));
        for (const char* name : stateFiles) {
            settings.storeToJson(name, {{"stored", name}});
        }
    });
    // Ends the capture begun before the child was started; the lines themselves are of no
    // interest.
    capturedLines();
    ASSERT_EQ(status, 0) << "the load or a store after it failed (its reason is above)";
    for (const auto& entry : fs::directory_iterator(userSettings())) {
        const std::string name = entry.path().filename().string();
        const auto before = modesBefore.find(name);
        // This looks at the modes after both steps, so neither the load nor the store may change
        // them: pannel.json keeps 0600, channels.json keeps 0640, and a file that was not there
        // before, such as buses.json, gets newFileMode.
        EXPECT_EQ(fs::status(entry.path()).permissions(),
                  before == modesBefore.end() ? newFileMode : before->second)
            << name << " keeps the mode it had, or gets a new file's";
    }
    for (const char* name : stateFiles) {
        // Holding {"stored": name} and not {"preset": true} proves that the later store replaced
        // the content which the load had copied.
        EXPECT_EQ(readBytes(userSettings() / name), brisel::json::toText({{"stored", name}}))
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ReadOnlyPresetLoad,
                         ::testing::Values(PresetAction::load, PresetAction::factory),
                         [](const auto& info) {
                             return std::string(info.param == PresetAction::factory ? "factory"
                                                                                    : "preset");
                         });

} // namespace
