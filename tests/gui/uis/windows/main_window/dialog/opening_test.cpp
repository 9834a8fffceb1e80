// Opening the dialog: what each kind of driver status message does to it, the lock counter
// of the user's openings, and the version labels.

#include "dialog_fixture.h"

#include <QLabel>
#include <gmock/gmock.h>

namespace {

using namespace dialog_test;

// Checks what opening an AudioSetting dialog does to its six combos, lock counter and version
// labels, against a device whose state each test sets. An opening comes either from pannelCall or
// from asio_call with its last argument at 1; both re-read the device and the user file. The two
// paths share asioStatus and openWindowRequestCount, which together decide whether an opening
// leaves the combos locked, so the order of messages and openings matters. Console output is
// captured around each call, since several results are checked through the lines printed.
std::vector<PyComboBox*> combos(AudioSetting& dialog) {
    return {dialog.usbBufferSelect, dialog.asioBufferSelect, dialog.sampleRateSelect,
            dialog.clockSelect,     dialog.wdmSelect,        dialog.safemodeselect};
}

// Every combo enabled (true), every one disabled (false), or a mixture (no value).
std::optional<bool> combosEnabled(AudioSetting& dialog) {
    std::optional<bool> state;
    for (PyComboBox* combo : combos(dialog)) {
        // The first combo has nothing to disagree with, as state is still empty; from the second
        // on, one mismatch settles the answer as a mixture.
        if (state && *state != combo->isEnabled()) {
            return std::nullopt;
        }
        state = combo->isEnabled();
    }
    return state;
}

class Opening : public DialogTest {
protected:
    // These values differ from the entries a new dialog starts with (44100, 32, 8, INTERNAL, OFF
    // and 1), so a refresh that selected nothing would fail the tests.
    void SetUp() override {
        DialogTest::SetUp();
        deviceAt(48000, 512, 24, 2);
        writeUserFile(R"({"clock": "EXTERNAL", "safemode": "ON"})");
    }
    // The driver's three messages, as the pipe reader passes them on.
    void message(uint32_t asioStatus, uint32_t openPannel) {
        // The 44100 passed here disagrees on purpose with the device's 48000: a combo showing
        // 48000 after a message proves the rate was read from the device.
        printed([&] { dialog->asio_call(nullptr, 512, 1024, 44100, asioStatus, openPannel); });
    }
    void open() {
        printed([&] { dialog->pannelCall(); });
    }
};

TEST_F(Opening, aRefreshSelectsWhatTheDeviceAndTheFileReport) {
    open();
    EXPECT_EQ(dialog->sampleRateSelect->currentText(), "48000");
    EXPECT_EQ(dialog->asioBufferSelect->currentText(), "512");
    EXPECT_EQ(dialog->usbBufferSelect->currentText(), "24");
    EXPECT_EQ(dialog->clockSelect->currentText(), "EXTERNAL");
    EXPECT_EQ(dialog->safemodeselect->currentText(), "ON");
    EXPECT_EQ(dialog->wdmSelect->currentText(), "2");
    // Twice 512 samples at 48000 Hz is 21.33 ms; 2.5 is added, and 2 more for safemode ON, giving
    // 25.83.
    EXPECT_EQ(dialog->asioLatencyLabel->text(), "Total ASIO Latency: 25.83ms");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(combosEnabled(*dialog), true);
}

struct MessageCase {
    const char* name;
    uint32_t asioStatus;
    uint32_t openPannel;
    bool shown;
};

class StatusMessages : public Opening, public ::testing::WithParamInterface<MessageCase> {};

// Each starting value is set to something the message must overwrite, so a check can't pass on
// what was there before.
TEST_P(StatusMessages, refreshTheDialogAndRecordTheStreamingFlag) {
    const MessageCase& c = GetParam();
    // Starts from the opposite flag, so that storing c.asioStatus is a visible change in both
    // directions.
    dialog->asioStatus = c.asioStatus == 0 ? 1 : 0;
    for (PyComboBox* combo : combos(*dialog)) {
        // With all six disabled first, finding them enabled afterwards shows that the message
        // itself unlocked them.
        combo->setEnabled(false);
    }
    G_FIRMWARE_VERSION = "old";
    ::testing::internal::CaptureStdout();
    dialog->asio_call(nullptr, 512, 1024, 44100, c.asioStatus, c.openPannel);
    const auto console = lines(::testing::internal::GetCapturedStdout());

    EXPECT_EQ(dialog->asioStatus, c.asioStatus);
    EXPECT_TRUE(contains(console, "asioStatus is:  " + std::to_string(c.asioStatus)));
    EXPECT_TRUE(contains(console, "get driver bufferSize:  512"));
    EXPECT_EQ(dialog->bufferSizeInit, "512");
    EXPECT_EQ(dialog->sampleRateSelect->currentText(), "48000");
    EXPECT_EQ(dialog->wdmSelect->currentText(), "2");
    EXPECT_EQ(dialog->firmwareLabel->text(), "Firmware Version: V1.0.2");
    EXPECT_EQ(dialog->driverVersionLabel->text(), "Driver Version: 01000002");
    EXPECT_EQ(dialog->isVisible(), c.shown);
    // Only the control-panel request touches the lock; the others leave it as it was.
    EXPECT_EQ(combosEnabled(*dialog), c.shown);
    EXPECT_EQ(dialog->openWindowRequestCount, 0) << "asio_call never counts";
}

INSTANTIATE_TEST_SUITE_P(Kinds, StatusMessages,
                         ::testing::Values(MessageCase{"streamingStarts", 1, 0, false},
                                           MessageCase{"controlPanelRequest", 1, 1, true},
                                           MessageCase{"hostReleasesTheDriver", 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Opening, theDriversBufferSizeWinsOverTheRefreshsChoice) {
    fs::remove(userFile()); // the refresh falls back and selects "256"
    deviceAt(48000, 1024, 24);
    message(1, 1);
    // The message carries 512, yet 1024 ends up selected: the size comes from the device, and it
    // is applied after the refresh has chosen "256".
    EXPECT_EQ(dialog->asioBufferSelect->currentText(), "1024");
    // Selecting 1024 rebuilds the USB list, which then selects its last entry, so the device's 24
    // does not survive.
    EXPECT_EQ(dialog->usbBufferSelect->currentText(), "32") << "the rebuilt list's last entry";
}

// Openings (O) and driver messages: start (S), control panel (P), release (R), with the
// combos' state expected after each opening.
struct LockCase {
    const char* name;
    const char* events;
    // Holds one value for each O in events; the vectors are compared whole, so a missing or extra
    // entry fails as well.
    std::vector<bool> enabledAtOpenings;
    int counterAfter;
};

class LockCounter : public Opening, public ::testing::WithParamInterface<LockCase> {};

// Replays the events in order on one dialog, so the flag and the counter carry over from each step
// to the next. A new event letter needs a case of its own in the switch.
TEST_P(LockCounter, unlocksEveryFourthOpeningWhileStreaming) {
    const LockCase& c = GetParam();
    std::vector<bool> enabled;
    for (const char* event = c.events; *event != '\0'; ++event) {
        switch (*event) {
        case 'S':
            message(1, 0);
            break;
        case 'P':
            message(1, 1);
            break;
        case 'R':
            message(0, 0);
            break;
        case 'O':
            open();
            // Has to be an ASSERT: it leaves the test before the next line dereferences an
            // optional without a value.
            ASSERT_TRUE(combosEnabled(*dialog).has_value()) << "all six change together";
            enabled.push_back(*combosEnabled(*dialog));
            dialog->close();
            break;
        }
    }
    EXPECT_EQ(enabled, c.enabledAtOpenings);
    EXPECT_EQ(dialog->openWindowRequestCount, c.counterAfter);
}

// In SOOOOO, openings one to three are locked, the fourth unlocks and sets the counter back to 0,
// and the fifth stays unlocked and counts 1. Openings before a start count too, so OOOSO unlocks
// at its fourth. A release unlocks the next opening but keeps the count, hence 2 after SORO.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LockCounter,
    ::testing::Values(
        LockCase{
            "fourthOpeningWhileStreamingUnlocks", "SOOOOO", {false, false, false, true, true}, 1},
        LockCase{"counterAtThreeUnlocksAtOnce", "OOOSO", {true, true, true, true}, 0},
        LockCase{"releaseUnlocks",
                 "SOR"
                 "O",
                 {false, true},
                 2},
        LockCase{"controlPanelRequestLocksLaterOpenings", "PO", {false}, 1},
        LockCase{"aNewStartLocksAgain", "SOOOOSO", {false, false, false, true, false}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Opening, versionTextsKeepTheirBytes) {
    device.updateState([](brisel::busdriver::DeviceState& state) {
        state.firmwareVersion = "ABCDE";
        // 65546 is 65536 + 10, or 1000a in hexadecimal, padded with zeros to the eight digits
        // expected below.
        state.driverVersion = 65546;
    });
    ::testing::internal::CaptureStdout();
    dialog->pannelCall();
    const std::string console = ::testing::internal::GetCapturedStdout();
    // The length is given because a plain literal would end at the first zero byte: five letters
    // and five zero bytes make 10.
    EXPECT_EQ(G_FIRMWARE_VERSION, std::string("ABCDE\0\0\0\0\0", 10));
    EXPECT_EQ(G_DRIVER_VERSION, "0001000a");
    EXPECT_EQ(dialog->firmwareLabel->text(), "Firmware Version: ABCDE") << "padding not drawn";
    EXPECT_EQ(dialog->driverVersionLabel->text(), "Driver Version: 0001000a");
    // Again an explicit length: 18 characters of prefix, 10 bytes of version and the newline make
    // 29.
    EXPECT_NE(console.find(std::string("Firmware Version: ABCDE\0\0\0\0\0\n", 29)),
              std::string::npos);
    EXPECT_NE(console.find("Driver Version: 0001000a\n"), std::string::npos);
}

// QLabel's default format guesses whether a text is rich and would draw this one in bold without
// its tags, so the format is checked along with the text.
TEST_F(Opening, aMarkupFirmwareTextIsShownAsItIs) {
    device.updateState(
        [](brisel::busdriver::DeviceState& state) { state.firmwareVersion = "<b>V2</b>"; });
    open();
    EXPECT_EQ(dialog->firmwareLabel->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog->firmwareLabel->text().startsWith("Firmware Version: <b>V2</b>"));
}

TEST_F(Opening, withTheDeviceUnpluggedItStillOpensWithTheLastTexts) {
    open();
    dialog->close();
    device.stop();
    ::testing::internal::CaptureStdout();
    dialog->pannelCall();
    const auto console = lines(::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(contains(console, "Error: Could not get firmware version"));
    // The exact count shows that both readers ran and that neither retried.
    EXPECT_EQ(std::count(console.begin(), console.end(), "Error: Could not get driver version"), 2)
        << "once from the request, once from the dialog";
    EXPECT_EQ(dialog->driverVersionLabel->text(), "Driver Version: 01000002");
    // A failed read is "None", which selects nothing.
    EXPECT_EQ(dialog->bufferSizeInit, "None");
    // Setting a text that no entry matches leaves such a combo where it was, so the 512 of the
    // first opening stays.
    EXPECT_EQ(dialog->asioBufferSelect->currentText(), "512");
}

TEST_F(Opening, aFailedDriverVersionKeepsThePreviousText) {
    open();
    device.failRequests(IOCTL_GET_DRIVER_VERSION);
    // The firmware text changes in the same opening, which shows that one failed request does not
    // hold back the other label.
    device.updateState([](brisel::busdriver::DeviceState& state) { state.firmwareVersion = "V9"; });
    open();
    EXPECT_EQ(dialog->driverVersionLabel->text(), "Driver Version: 01000002");
    EXPECT_TRUE(dialog->firmwareLabel->text().startsWith("Firmware Version: V9"));
}

} // namespace
