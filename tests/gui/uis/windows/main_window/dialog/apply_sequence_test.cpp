// The order in which an apply reaches the device, per kind of change, as the simulated
// device logged it, with the dialog's waits in between.

#include "dialog_fixture.h"

#include <gmock/gmock.h>

namespace {

using namespace dialog_test;
using ::testing::ElementsAreArray;

// Without "deviceSetting.json" the reads stop where the file's clock is missing.
const Timeline kReadsWithoutFile = {"IOCTL_ASIO_BUFFER_SIZE", "IOCTL_GET_USB_BUFFER_SIZE",
                                    "IOCTL_ASIO_GET_SAMPLERATE"};
// One row of the table. "file" and "ok" choose how the apply is set up and started; the other
// fields say what it must leave behind. "stored" has a second role: it tells the test whether the
// apply should have run at all.
struct ApplyCase {
    const char* name = "";
    // No value also changes the device's start: it then holds a USB buffer of 48 instead of 24.
    std::optional<std::string> file{}; // the user's "deviceSetting.json"
    // OK with these choices, pressed with this button; else the start-up call, which
    // finds the file merged into the settings record.
    std::optional<Choices> ok{};
    // Read for an OK case alone. The rows spread left, right and middle over different changes, so
    // that OK is seen to work with each of them.
    Qt::MouseButton button = Qt::LeftButton;
    // Compared whole and in order, deferred steps included, so an extra request fails the case
    // just as a missing one does.
    Timeline expected{};
    // True for an OK that changes the rate or the WDM count. The start-up rows leave it false even
    // where they send both.
    bool restartsShell = false;
    // A value also means that the apply ran to its end; without one the test expects "no need to
    // change" and no deferred unmute.
    std::optional<json> stored{}; // the file afterwards; no value: left as it was
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ApplyCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ApplyCase& c, std::ostream* out) {
    *out << c.name;
}

// The rows share a pattern. Changed buffer sizes go first, then clock source and slow-USB mode. If
// rate or WDM count differs, both are sent, followed by 700 ms and AUDIO_INIT: "wdmCountOnly"
// sends 48000 again along with the count 2. Otherwise it is 100 ms and RESTART_AUDIO after an OK,
// or STOP_ALL_AUDIO and AUDIO_INIT at start-up.
const ApplyCase kCases[] = {
    {.name = "nothingChanged", .file = kMatchingFile, .ok = kAsTheDevice, .expected = kReads},
    {.name = "noDeviceSettingFileAtFirstStart",
     .expected = join({kReadsWithoutFile,
                       kMuteAndStop,
                       {"IOCTL_SET_BUFFER_SIZE 512", "IOCTL_SET_USB_BUFFER_SIZE 48",
                        "SET_CLOCK_SOURCE 0", "SET_SAFE_MODE_ON", "IOCTL_SET_SAMPLERATE 48000",
                        "SET_UDE_NUM 1", "wait 700 ms", "AUDIO_INIT"},
                       kDeferred}),
     .stored = audio_setting::initial_device_settings()},
    {.name = "clockOnly",
     .file = kMatchingFile,
     .ok = Choices{"48000", "512", "24", "EXTERNAL", "ON", "1"},
     .button = Qt::RightButton,
     .expected = join({kReads,
                       kMuteAndStop,
                       {"SET_CLOCK_SOURCE 1", "SET_SAFE_MODE_ON", "wait 100 ms", "RESTART_AUDIO"},
                       kDeferred}),
     .stored = texts("48000", "512", "24", "EXTERNAL", "ON", "1")},
    {.name = "slowUsbOnly",
     .file = kMatchingFile,
     .ok = Choices{"48000", "512", "24", "INTERNAL", "OFF", "1"},
     .expected = join({kReads,
                       kMuteAndStop,
                       {"SET_CLOCK_SOURCE 0", "SET_SAFE_MODE_OFF", "wait 100 ms", "RESTART_AUDIO"},
                       kDeferred}),
     .stored = texts("48000", "512", "24", "INTERNAL", "OFF", "1")},
    {.name = "wdmCountOnly",
     .file = kMatchingFile,
     .ok = Choices{"48000", "512", "24", "INTERNAL", "ON", "2"},
     .button = Qt::MiddleButton,
     .expected = join({kReads,
                       kMuteAndStop,
                       {"SET_CLOCK_SOURCE 0", "SET_SAFE_MODE_ON", "IOCTL_SET_SAMPLERATE 48000",
                        "SET_UDE_NUM 2", "wait 700 ms", "AUDIO_INIT"},
                       kDeferred}),
     .restartsShell = true,
     .stored = texts("48000", "512", "24", "INTERNAL", "ON", "2")},
    {.name = "bufferAndRate",
     .file = kMatchingFile,
     .ok = Choices{"96000", "1024", "24", "INTERNAL", "ON", "1"},
     .expected = join({kReads,
                       kMuteAndStop,
                       {"IOCTL_SET_BUFFER_SIZE 1024", "SET_CLOCK_SOURCE 0", "SET_SAFE_MODE_ON",
                        "IOCTL_SET_SAMPLERATE 96000", "SET_UDE_NUM 1", "wait 700 ms", "AUDIO_INIT"},
                       kDeferred}),
     .restartsShell = true,
     .stored = texts("96000", "1024", "24", "INTERNAL", "ON", "1")},
    {.name = "usbBufferOnly",
     .file = kMatchingFile,
     .ok = Choices{"48000", "512", "16", "INTERNAL", "ON", "1"},
     .expected = join({kReads,
                       kMuteAndStop,
                       {"IOCTL_SET_USB_BUFFER_SIZE 16", "SET_CLOCK_SOURCE 0", "SET_SAFE_MODE_ON",
                        "wait 100 ms", "RESTART_AUDIO"},
                       kDeferred}),
     .stored = texts("48000", "512", "16", "INTERNAL", "ON", "1")},
    // A hand-edited buffer size is replaced by the initial 512 (a number, so it differs
    // from the device's "512" and is sent); the start-up call stops and initialises.
    {.name = "badStoredBufferSize",
     .file = R"({"usb_buffer": "24", "audio_buffer": "abc", "sampleRate": "48000",
                 "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "1"})",
     .expected = join({kReads,
                       kMuteAndStop,
                       {"IOCTL_SET_BUFFER_SIZE 512", "SET_CLOCK_SOURCE 0", "SET_SAFE_MODE_ON",
                        "wait 100 ms", "STOP_ALL_AUDIO", "AUDIO_INIT"},
                       kDeferred}),
     .stored = json{{"usb_buffer", "24"},
                    {"audio_buffer", 512},
                    {"sampleRate", "48000"},
                    {"clock", "INTERNAL"},
                    {"safemode", "ON"},
                    {"wdmNumbers", "1"}}},
    // A rate no request can carry and a WDM count that is no whole number.
    {.name = "badStoredRateAndWdmCount",
     .file = R"({"usb_buffer": "24", "audio_buffer": "512", "sampleRate": 1e12,
                 "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": [2]})",
     .expected = join({kReads,
                       kMuteAndStop,
                       {"SET_CLOCK_SOURCE 0", "SET_SAFE_MODE_ON", "IOCTL_SET_SAMPLERATE 48000",
                        "SET_UDE_NUM 1", "wait 700 ms", "AUDIO_INIT"},
                       kDeferred}),
     .stored = json{{"usb_buffer", "24"},
                    {"audio_buffer", "512"},
                    {"sampleRate", 48000},
                    {"clock", "INTERNAL"},
                    {"safemode", "ON"},
                    {"wdmNumbers", "1"}}},
    // The start-up call sends the stored clock source and slow-USB mode.
    {.name = "startUpSendsTheStoredClockAndMode",
     .file = R"({"usb_buffer": "24", "audio_buffer": "512", "sampleRate": 48000,
                 "clock": "EXTERNAL", "safemode": "OFF", "wdmNumbers": "1"})",
     .expected = join({kReads,
                       kMuteAndStop,
                       {"SET_CLOCK_SOURCE 1", "SET_SAFE_MODE_OFF", "IOCTL_SET_SAMPLERATE 48000",
                        "SET_UDE_NUM 1", "wait 700 ms", "AUDIO_INIT"},
                       kDeferred}),
     .stored = json{{"usb_buffer", "24"},
                    {"audio_buffer", "512"},
                    {"sampleRate", 48000},
                    {"clock", "EXTERNAL"},
                    {"safemode", "OFF"},
                    {"wdmNumbers", "1"}}},
};

class ApplySequence : public DialogTest, public ::testing::WithParamInterface<ApplyCase> {};

// Sets device and file, starts the apply by OK or by the start-up call, fires the deferred steps,
// then checks the timeline, the programs run, the MUTE state, the stored file and the console.
TEST_P(ApplySequence, reachesTheDeviceInOrder) {
    const ApplyCase& c = GetParam();
    if (!c.file) {
        deviceAt(48000, 512, 48);
    } else {
        // The same values as kAsTheDevice, so whatever an OK row has different from that constant
        // is the change under test.
        deviceAt(48000, 512, 24);
        writeUserFile(*c.file);
    }
    std::vector<std::string> console;
    if (c.ok) {
        // The selections run their list handlers; what those print is captured here and dropped,
        // so that "console" holds the lines of the apply alone.
        printed([&] { choose(*dialog, *c.ok); });
        dialog->show();
        // Has to come after choosing and showing: requests made up to here are not part of the
        // apply.
        clearTimeline();
        // mousePress sends no release, so OK has to act on the press itself.
        console = printed([&] { QTest::mousePress(dialog->okButton, c.button); });
        EXPECT_FALSE(dialog->isVisible()) << "OK hides the dialog";
    } else {
        // Keys the file lacks keep the initial settings from SetUp. Values keep their JSON type,
        // so the rate 1e12 and the count [2] reach the apply just as the file has them.
        if (c.file) {
            const json stored = json::parse(*c.file);
            for (const auto& [key, value] : stored.items()) {
                G_DEVICE_SET_INFO[key] = value;
            }
        }
        clearTimeline();
        console = printed([&] { dialog->deviceIoSetting(true); });
    }
    // Needed before the timeline is read: no event loop runs here, so the deferred timers fire
    // only in settle(). For kDeferred they fall due at 200, 300 (200 + 100) and 1000 ms, which
    // gives the order of its entries.
    ASSERT_TRUE(settle());
    EXPECT_THAT(timeline(), ElementsAreArray(c.expected));

    using brisel::shell::ProgramRun;
    const std::vector<ProgramRun> shellRestart{{"taskkill", {"/f", "/im", "explorer.exe"}},
                                               {"explorer.exe", {}}};
    // The order counts: the shell is ended before it is started again. Where no restart is
    // expected, the list must be empty.
    EXPECT_EQ(brisel::shell::record().programs,
              c.restartsShell ? shellRestart : std::vector<ProgramRun>{});
    EXPECT_TRUE(brisel::shell::record().commands.empty()) << "no command interpreter";
    EXPECT_EQ(muteButton->value, 0) << "the monitor is not left muted";

    if (c.stored) {
        // Value types count, so the number 512 does not equal "512". With ordered_json the order
        // of the keys counts too.
        EXPECT_EQ(json::parse(readUserFile()), *c.stored);
        EXPECT_TRUE(contains(console, "Driver is need reset!, the asio status is:  0"));
        // Cleared once the store has succeeded; the test with the failing store finds it still
        // set.
        EXPECT_FALSE(dialog->firstCall);
    } else {
        // Compared as text, not as JSON: kMatchingFile has just two keys, so a rewrite with all
        // six settings would show.
        EXPECT_EQ(readUserFile(), c.file.value_or(""));
        EXPECT_TRUE(contains(console, "no need to change"));
        // The apply returned before its mute, so there is nothing to give back later.
        EXPECT_EQ(dialog->muteCleanTimer, nullptr) << "no deferred step";
    }
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Changes, ApplySequence, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, aBadStoredValueIsNamedOnTheConsole) {
    // The record is changed directly, as if a file with these values had been merged into it. One
    // value has the right type but no number in it, the other is null.
    G_DEVICE_SET_INFO["audio_buffer"] = "abc";
    G_DEVICE_SET_INFO["clock"] = nullptr;
    const auto console = printed([&] { dialog->deviceIoSetting(true); });
    EXPECT_TRUE(
        contains(console, "deviceSetting.json: audio_buffer \"abc\" cannot be applied; using 512"));
    EXPECT_TRUE(
        contains(console, "deviceSetting.json: clock null cannot be applied; using \"INTERNAL\""));
    // The replacement goes back into the record as well, and as a number, not as the text "512".
    EXPECT_EQ(G_DEVICE_SET_INFO["audio_buffer"], 512);
    EXPECT_EQ(G_DEVICE_SET_INFO["clock"], "INTERNAL");
    ASSERT_TRUE(settle());
}

TEST_F(DialogTest, theUsersMuteStateIsRestored) {
    writeUserFile(kMatchingFile);
    // The user mutes before the apply. The button's handler may send this to the device, so the
    // timeline is cleared afterwards.
    printed([&] { muteButton->set_value(1); });
    clearTimeline();
    printed([&] { dialog->deviceIoSetting(false); });
    ASSERT_TRUE(settle());
    EXPECT_EQ(muteButton->value, 1);
    const Timeline log = timeline();
    // Not even a brief unmute is allowed: the deferred step must send the captured 1, not a fixed
    // 0.
    EXPECT_EQ(std::count(log.begin(), log.end(), "IOCTL_SET_MASTER_MUTE 0"), 0);
    EXPECT_EQ(log.back(), "IOCTL_SET_MASTER_MUTE 1");
}

// A second apply before the first one's deferred steps keeps the state taken before the
// first mute, and only the second apply's deferred steps run.
TEST_F(DialogTest, anApplyBeforeThePreviousUnmuteKeepsTheFirstCapture) {
    // The button goes from 0 to 1 with the first apply's mute. If the second apply captured the
    // state anew it would take that 1 for the user's choice and leave the monitor muted.
    writeUserFile(kMatchingFile);
    clearTimeline();
    printed([&] {
        dialog->deviceIoSetting(false);
        dialog->deviceIoSetting(false);
    });
    // Still muted between the applies and settle(), as no timer has fired yet.
    EXPECT_EQ(muteButton->value, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(muteButton->value, 0);
    const Timeline log = timeline();
    // One unmute and one power cycle for two applies: the second must replace the pending timers,
    // not add its own to them.
    EXPECT_EQ(std::count(log.begin(), log.end(), "IOCTL_SET_MASTER_MUTE 0"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "USB_CONTROL_WRITE 94"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "USB_CONTROL_WRITE 95"), 1);
    EXPECT_EQ(log.back(), "IOCTL_SET_MASTER_MUTE 0");
}

TEST_F(DialogTest, aStoreThatFailsStillRunsTheDeferredSteps) {
    // A file where the settings folder should be makes the store fail.
    fs::create_directories(userFile().parent_path().parent_path());
    // Just the folder above was created, so this name is free to become a plain file. The stream
    // is a temporary and closes at the end of the statement, before the apply runs.
    std::ofstream(userFile().parent_path()) << "in the way";
    clearTimeline();
    const auto console = printed([&] { dialog->deviceIoSetting(true); });
    // Only the start of the line is compared, since the reason after the colon can differ between
    // systems.
    EXPECT_TRUE(std::any_of(console.begin(), console.end(), [](const std::string& line) {
        return line.starts_with("Could not store deviceSetting.json: ");
    }));
    EXPECT_FALSE(contains(console, "Driver is need reset!, the asio status is:  0"));
    EXPECT_TRUE(dialog->firstCall) << "the sequence ended at the store";
    // The mute was sent before the store failed, so without these steps the monitor would stay
    // muted.
    ASSERT_TRUE(settle());
    const Timeline log = timeline();
    // Guards the iterator arithmetic below: a shorter timeline would put the start of the range
    // before its beginning.
    ASSERT_GE(log.size(), kDeferred.size());
    EXPECT_THAT(Timeline(log.end() - static_cast<std::ptrdiff_t>(kDeferred.size()), log.end()),
                ElementsAreArray(kDeferred));
}

TEST_F(DialogTest, aMissingDeviceStillFinishesTheSequence) {
    // A device that is gone is not treated like one that answers late: the requests fail, yet the
    // apply goes on through its store to the last message.
    device.stop();
    const auto console = printed([&] { dialog->deviceIoSetting(false); });
    EXPECT_TRUE(contains(console, "Driver is need reset!, the asio status is:  0"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(muteButton->value, 0);
    // No file was written and the record was not touched, so the store writes the initial
    // settings.
    EXPECT_EQ(json::parse(readUserFile()), audio_setting::initial_device_settings());
}

} // namespace
