// The microphone column: controls per product id, gain display and typed gain, the
// requests each control sends (exact frames), the automatic gain program, the bus muting
// around 48 V, and "micSettings.json".

#include "strips_fixture.h"

#include "gui/widgets/py_knob/py_knob.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QTest>

namespace strips_test {
namespace {

using M = MIXER_MIX_DATA_STRUCT;
using Bytes = std::vector<uint8_t>;

// Pads a short prefix with zeros to the full frame length, so whole frames can be compared byte
// for byte. The prefix must not be longer than the frame, because the copy does not check.
Bytes frame(std::initializer_list<uint8_t> prefix) {
    Bytes bytes(USB_CONTROL_FRAME_SIZE, 0);
    std::copy(prefix.begin(), prefix.end(), bytes.begin());
    return bytes;
}

// Replaces the sender's pauses and the muting timer with recorders. No test here sleeps, and a
// muting window stays open until the test closes it.
class Mic : public StripsTest {
protected:
    void SetUp() override {
        StripsTest::SetUp();
        // Runs on the sender's worker, hence the lock. Storing the number of writes seen so far
        // places each pause among the frames. Tests read pauses_ without the lock, so they call
        // settle() first.
        deviceSender().pause = [this](std::chrono::milliseconds d) {
            const std::lock_guard lock(pausesMutex_);
            pauses_.push_back({writesSoFar(), static_cast<int>(d.count())});
        };
        // Notes the requested time and starts nothing; a test plays the timer's end by calling
        // cleanMonitorMute or closeMutingWindow.
        channel_strip::MutingWindow::instance().armTimer = [this](std::chrono::milliseconds d) {
            timerStarts_.push_back(static_cast<int>(d.count()));
        };
    }
    void TearDown() override {
        // An open window would carry its captured mutes into the next test, so it is closed while
        // the strips still exist. The hooks hold this fixture's address and must be cleared before
        // it dies; they go last so that work finishing during the base teardown still meets them.
        ChannelStrip::closeMutingWindow();
        StripsTest::TearDown();
        deviceSender().pause = nullptr;
        channel_strip::MutingWindow::instance().armTimer = nullptr;
    }

    ChannelStrip* makeMic(const std::string& pid, int channel = 0) {
        // Set before the strip is built, because the constructor chooses controls and stored
        // settings by this id. Strips made later in the same test share it.
        G_DEVICE_PID = pid;
        return make(Kind::input, channel, {.isMic = true});
    }

    // The USB control frames the device received, in order.
    std::vector<Bytes> frames() const {
        std::vector<Bytes> out;
        for (const auto& entry : device_->log()) {
            if (entry.code == USB_CONTROL_WRITE) {
                Bytes bytes;
                for (std::byte b : entry.input) {
                    bytes.push_back(static_cast<uint8_t>(b));
                }
                out.push_back(bytes);
            }
        }
        return out;
    }
    // Called from the pause hook as well, which can run in tests that never start a device; the
    // count is then 0 instead of a null access.
    int writesSoFar() const {
        if (!device_) {
            return 0;
        }
        int count = 0;
        for (const auto& entry : device_->log()) {
            count += entry.code == USB_CONTROL_WRITE ? 1 : 0;
        }
        return count;
    }
    // Renders a submission as name(channel,value), for example MicIoControlThread(3,12). Channels
    // in requests count from 1, so 0 is free to mean work without a channel, which shows as the
    // bare name.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : submissions_) {
            out.push_back(
                s.name +
                (s.ch ? "(" + std::to_string(s.ch) + "," + std::to_string(s.value) + ")" : ""));
        }
        return out;
    }

    std::mutex pausesMutex_;
    std::vector<std::pair<int, int>> pauses_; // (writes before the pause, ms)
    std::vector<int> timerStarts_;
};

struct ColumnCase {
    const char* pid;
    // The highest knob step, not a level in decibels: 84 steps stand for 42 dB on one device, 56
    // steps for 65 dB on another.
    int knobTop; // 0: no knob
    bool inst, pad, phantom;
};

class MicColumn : public Mic, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(MicColumn, buildsTheControlsOfTheDevice) {
    const ColumnCase c = GetParam();
    ChannelStrip* strip = makeMic(c.pid);
    EXPECT_EQ(strip->micKnob != nullptr, c.knobTop != 0);
    if (strip->micKnob) {
        EXPECT_EQ(strip->micKnob->min_value, 0);
        EXPECT_EQ(strip->micKnob->max_value, c.knobTop);
        // The value lies below min_value, so it cannot be mistaken for a gain that was set. It is
        // also what a store writes as micGain while the knob is untouched.
        EXPECT_EQ(strip->micKnob->value, -80); // no start value
    }
    EXPECT_EQ(strip->mic_inst_button != nullptr, c.inst);
    EXPECT_EQ(strip->Button_20db != nullptr, c.pad);
    EXPECT_EQ(strip->Button_48V != nullptr, c.phantom);
    ASSERT_NE(strip->Button_AGC, nullptr); // built and hooked, but not in the column
    EXPECT_EQ(strip->inputLayout->indexOf(strip->Button_AGC), -1);
    EXPECT_EQ(strip->microphoneLabel->text(), "-oo");
    EXPECT_EQ(strip->gainLabel->text(), "GAIN");
    EXPECT_TRUE(strip->line_edit->isHidden());
    EXPECT_TRUE(submissions_.empty()); // nothing stored: nothing restored or sent
}

INSTANTIATE_TEST_SUITE_P(ProductIds, MicColumn,
                         ::testing::Values(ColumnCase{"0x0001", 84, true, true, true},
                                           ColumnCase{"0x0002", 56, false, true, true},
                                           ColumnCase{"0x000f", 84, false, false, false},
                                           ColumnCase{"0x0003", 0, false, false, false}),
                         [](const auto& info) { return std::string(info.param.pid); });

TEST_F(Mic, columnStartsWithAFifthOfTheHeight) {
    ChannelStrip* tall = makeMic("0x0001");
    ChannelStrip* low = make(Kind::input, 1, {.height = 200, .isMic = true});
    // 240 / 5 = 48 for the default height, and 200 / 5 = 40 below. The spacer must stay the first
    // item, or spacerItem() returns null here.
    EXPECT_EQ(tall->inputLayout->itemAt(0)->spacerItem()->sizeHint().height(), 48);
    EXPECT_EQ(low->inputLayout->itemAt(0)->spacerItem()->sizeHint().height(), 40);
}

struct GainText {
    const char* pid;
    int steps;
    const char* text;
};

class GainLabel : public Mic, public ::testing::WithParamInterface<GainText> {};

// Two rules are covered. Ids 0x0001 and 0x000f use half-decibel steps with one decimal, so 41
// gives 20.5. Id 0x0002 has a gap: step 0 is 0 dB, and from step 1 on the level is the step plus
// 9, so 1 gives 10 and 56 gives 65.
TEST_P(GainLabel, showsTheGainInDecibelsByTheDevicesRule) {
    ChannelStrip* strip = makeMic(GetParam().pid);
    strip->micKnob->set_value(GetParam().steps);
    EXPECT_EQ(strip->microphoneLabel->text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, GainLabel,
    ::testing::Values(GainText{"0x0001", 41, "20.5 dB"}, GainText{"0x0001", 0, "0.0 dB"},
                      GainText{"0x000f", 84, "42.0 dB"}, GainText{"0x0002", 0, "0 dB"},
                      GainText{"0x0002", 1, "10 dB"}, GainText{"0x0002", 56, "65 dB"}));

struct Typed {
    const char* pid;
    const char* text;
    int steps; // -1: nothing changes
};

class TypedGain : public Mic, public ::testing::WithParamInterface<Typed> {};

// Reverses the display rules, cutting fractions of a step and then limiting to the knob's range.
// With half-decibel steps, 20.3 gives 40.6 and so 40, while 50 gives 100 and stops at 84. On
// 0x0002, 12.7 gives 12 - 9 = 3, and 9.9 falls in the gap and gives 0. Text that is no finite
// number, 1e400 included, is ignored.
TEST_P(TypedGain, mapsTheTypedNumberToKnobSteps) {
    const Typed c = GetParam();
    ChannelStrip* strip = makeMic(c.pid);
    // A start away from both ends shows whether a refused entry left the knob alone.
    strip->micKnob->set_value(7);
    const QString before = strip->microphoneLabel->text();
    // Setting the knob has already submitted a gain request, which must not be counted as the
    // entry's.
    submissions_.clear();
    strip->microphoneLabelDoubleClick();
    // isHidden reports the widget's own state; isVisible would also depend on the whole strip
    // being on screen.
    EXPECT_FALSE(strip->line_edit->isHidden());
    EXPECT_TRUE(strip->microphoneLabel->isHidden());
    // The entry opens with the shown number without its unit: three characters are cut, so 3.5 dB
    // becomes 3.5.
    EXPECT_EQ(strip->line_edit->text(), before.chopped(3));
    strip->line_edit->setText(c.text);
    // Emitted by hand in place of the Enter key or a loss of focus.
    emit strip->line_edit->editingFinished();
    EXPECT_TRUE(strip->line_edit->isHidden());
    EXPECT_FALSE(strip->microphoneLabel->isHidden());
    if (c.steps < 0) {
        EXPECT_EQ(strip->micKnob->value, 7);
        EXPECT_TRUE(submissions_.empty());
    } else {
        EXPECT_EQ(strip->micKnob->value, c.steps);
        // Exactly one request, even when the typed gain equals the current one, as 3.5 on 0x000f
        // does with step 7.
        ASSERT_EQ(submissions_.size(), 1u);
        EXPECT_EQ(submissions_[0].value, c.steps);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, TypedGain,
                         ::testing::Values(Typed{"0x0001", "50", 84}, Typed{"0x0001", "20.3", 40},
                                           Typed{"0x0001", "0.4", 0}, Typed{"0x0001", "-3", 0},
                                           Typed{"0x000f", "3.5", 7}, Typed{"0x0002", "9.9", 0},
                                           Typed{"0x0002", "10", 1}, Typed{"0x0002", "12.7", 3},
                                           Typed{"0x0002", "80", 56}, Typed{"0x0001", "inf", -1},
                                           Typed{"0x0001", "nan", -1}, Typed{"0x0001", "1e400", -1},
                                           Typed{"0x0002", "-inf", -1}, Typed{"0x0001", "abc", -1},
                                           Typed{"0x0001", "", -1}));

// This id has no gain rule. The label has no number to offer for editing, and a valid 20 cannot be
// turned into steps, so the display stays as it was and nothing is sent.
TEST_F(Mic, unknownDeviceOpensAnEmptyEntryAndConfirmingChangesNothing) {
    ChannelStrip* strip = makeMic("0x0042");
    strip->microphoneLabelDoubleClick();
    EXPECT_EQ(strip->line_edit->text(), "");
    strip->line_edit->setText("20");
    emit strip->line_edit->editingFinished();
    EXPECT_EQ(strip->microphoneLabel->text(), "-oo");
    EXPECT_TRUE(submissions_.empty());
}

TEST_F(Mic, eachControlSendsItsFrameToTheStripsChannels) {
    startDevice();
    ChannelStrip* mic = makeMic("0x0001", 2);
    // The partner for the link made further down; strips 2 and 3 are the device's channels 3 and
    // 4.
    make(Kind::input, 3, {.isMic = true});
    mic->micKnob->set_value(40);
    mic->mic_inst_button->set_value(1);
    EXPECT_EQ(mic->mic_inst_button->text(), "INST");
    mic->mic_inst_button->set_value(0);
    EXPECT_EQ(mic->mic_inst_button->text(), "MIC");
    // Pressed midway on purpose: gain and INST before it must reach channel 3 alone, the later
    // buttons both channels. The link itself adds no frame.
    mic->link_button->set_value(1);
    mic->Button_20db->set_value(1);
    mic->Button_48V->set_value(1);
    settle();
    // In the button frames the fourth byte is the button's value and the fifth the channel number.
    // A linked change is two frames, the strip's own channel first.
    EXPECT_EQ(frames(), (std::vector<Bytes>{
                            frame({1, 7, 0, 2, 3, 40, 0}), // gain, channel index 2 + 1
                            frame({1, 100, 0, 1, 3}),      // INST
                            frame({1, 100, 0, 0, 3}),      // MIC
                            frame({1, 90, 0, 1, 3}),       // 20 dB, linked: 3 then 4
                            frame({1, 90, 0, 1, 4}),
                            frame({1, 91, 0, 1, 3}), // 48 V
                            frame({1, 91, 0, 1, 4}),
                        }));
    // Finished work leaves the list; an entry that stayed would mean the strip keeps requests it
    // no longer waits for.
    EXPECT_TRUE(mic->ioControlThreadsList.empty());
    EXPECT_TRUE(mic->bt20dbStatus && mic->bt48vStatus && !mic->mic_inst_status);
}

TEST_F(Mic, failedRequestsAreReportedByTheUnitAndTheStateStillFollows) {
    startDevice();
    device_->failRequests(USB_CONTROL_WRITE);
    ChannelStrip* mic = makeMic("0x0002");
    mic->Button_20db->set_value(1);
    // Taken before settle(), since finished work is dropped from the strip's list and its result
    // could not be asked for afterwards.
    const std::shared_ptr<DeviceWork> sent = mic->ioControlThreadsList.back();
    startCapture();
    settle();
    // Ends the capture and discards the text; it just keeps the expected failure lines out of the
    // test output.
    captured();
    EXPECT_FALSE(sent->succeeded());
    // Status and stored record follow the button, not the outcome of the request, so a failed
    // write still leaves the new state to be restored later.
    EXPECT_TRUE(mic->bt20dbStatus);
    EXPECT_EQ(userJson("micSettings.json")["0x0002"]["INPUT_0"]["20dbStatus"], true);
}

// ---- automatic gain program -------------------------------------------------------------

// The program as the converter needs it: register, value, pause after the write in ms.
const std::vector<std::array<int, 3>> expectedProgram = {
    {0, 0, 2},     {2, 129, 2},   {2, 129, 20},  {112, 229, 2}, {108, 76, 2},  {0, 5, 2},
    {124, 127, 2}, {125, 181, 2}, {126, 22, 2},  {127, 80, 0},  {0, 6, 2},     {8, 0, 2},
    {9, 74, 2},    {10, 233, 2},  {11, 176, 2},  {12, 80, 2},   {13, 252, 2},  {14, 100, 2},
    {15, 92, 2},   {16, 47, 2},   {17, 3, 2},    {18, 155, 2},  {19, 164, 2},  {24, 0, 2},
    {25, 0, 2},    {26, 2, 2},    {27, 0, 2},    {28, 0, 2},    {29, 4, 2},    {30, 176, 2},
    {31, 0, 2},    {32, 255, 2},  {33, 255, 2},  {34, 171, 2},  {35, 0, 2},    {68, 0, 2},
    {69, 4, 2},    {70, 176, 2},  {71, 0, 2},    {60, 0, 2},    {61, 0, 2},    {62, 1, 2},
    {63, 0, 2},    {52, 0, 2},    {53, 0, 2},    {54, 3, 2},    {55, 0, 2},    {84, 0, 2},
    {85, 0, 2},    {86, 4, 2},    {87, 0, 2},    {120, 127, 2}, {121, 127, 2}, {122, 210, 2},
    {123, 180, 2}, {124, 128, 2}, {125, 128, 2}, {126, 45, 2},  {127, 76, 2},  {0, 7, 2},
    {8, 126, 2},   {9, 255, 2},   {10, 165, 2},  {11, 104, 2},  {0, 0, 2},     {7, 112, 2},
    {11, 0, 2},    {12, 32, 2},   {117, 224, 0}};

// The program's writes differ in register and value alone. The casts are needed because a braced
// list does not accept narrowing from int.
Bytes i2c(int reg, int value) {
    return frame({1, 92, 0, 0, 0, 78, static_cast<uint8_t>(reg), static_cast<uint8_t>(value)});
}

TEST_F(Mic, agcOnSendsTheWholeProgramWithItsPausesThenTheEnableWrite) {
    startDevice();
    ChannelStrip* mic = makeMic("0x0001", 1); // odd channel: register 65
    startCapture();
    mic->Button_AGC->set_value(1);
    settle();
    const std::string lines = captured();
    std::vector<Bytes> wanted;
    std::vector<std::pair<int, int>> wantedPauses;
    // Splits the table into frames and pauses. A pause is expected after i + 1 writes, so the
    // third row yields the pair 3, 20. The two rows with pause 0 yield none, which leaves 67
    // pauses for 69 rows.
    for (std::size_t i = 0; i < expectedProgram.size(); ++i) {
        wanted.push_back(i2c(expectedProgram[i][0], expectedProgram[i][1]));
        if (expectedProgram[i][2] > 0) {
            wantedPauses.push_back({static_cast<int>(i) + 1, expectedProgram[i][2]});
        }
    }
    // The enable write must come last, once the converter holds the whole program.
    wanted.push_back(i2c(65, 1));
    EXPECT_EQ(frames(), wanted);
    EXPECT_EQ(pauses_, wantedPauses);
    EXPECT_EQ(wantedPauses.size(), 67u);
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with check.
    EXPECT_EQ(lines.rfind("1\n", 0), 0u); // the strip's index first
    // One line for the index and one for each write: 69 program rows plus the enable write.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1 + 70);
}

TEST_F(Mic, agcOffWritesOnlyTheEnableRegistersAndALinkedStripWritesBoth) {
    startDevice();
    ChannelStrip* mic = makeMic("0x0001", 0);
    make(Kind::input, 1, {.isMic = true});
    // Unlinked, so channel 0 writes its own register 60 and nothing else.
    mic->Button_AGC->set_value(0);
    mic->link_button->set_value(1);
    // The button is off already, yet setting it again sends again; with the link on, the partner's
    // register 65 follows.
    mic->Button_AGC->set_value(0);
    startCapture();
    settle();
    captured();
    EXPECT_EQ(frames(), (std::vector<Bytes>{i2c(60, 0), i2c(60, 0), i2c(65, 0)}));
    // The single pause comes after the second write, between the two writes of the linked pair;
    // neither the unlinked write nor the last one is followed by a pause.
    EXPECT_EQ(pauses_, (std::vector<std::pair<int, int>>{{3 - 1, 2}}));
}

// ---- bus muting around 48 V -------------------------------------------------------------

class Phantom : public Mic {
protected:
    // One microphone strip and buses of three kinds. out1 is muted before any press, so each test
    // can tell a restored state from a plain unmuting of everything.
    void SetUp() override {
        Mic::SetUp();
        startDevice();
        mic = makeMic("0x0001");
        out0 = make(Kind::output, 0);
        out1 = make(Kind::output, 1);
        rec0 = make(Kind::wdmIn, 0);
        loop0 = make(Kind::asioLoopBack, 0);
        out1->muteButton->set_value(1); // the user's
    }
    // The order is out0, out1, rec0, loop0; the expected lists in the tests below rely on it.
    std::vector<int> mutes() const {
        return {out0->muteButton->value, out1->muteButton->value, rec0->muteButton->value,
                loop0->muteButton->value};
    }
    ChannelStrip *mic{}, *out0{}, *out1{}, *rec0{}, *loop0{};
};

TEST_F(Phantom, onePressMutesEveryBusAndTheTimerRestoresThem) {
    startCapture();
    mic->Button_48V->set_value(1);
    EXPECT_EQ(mutes(), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_TRUE(G_48V_MUTING_STATUS);
    EXPECT_EQ(timerStarts_, (std::vector<int>{4000}));
    // The forced mute must reach the mixer matrix too, not just the button: the linear gain of the
    // output is zero.
    EXPECT_EQ(entry(&M::Out, 0), 0.0);
    mic->cleanMonitorMute(); // the timer's end
    const std::string lines = captured();
    EXPECT_EQ(mutes(), (std::vector<int>{0, 1, 0, 0}));
    EXPECT_FALSE(G_48V_MUTING_STATUS);
    // Matched as one block because the order matters: the buses go silent before the 48 V change
    // and come back after it.
    EXPECT_NE(lines.find("Set All Bus is mute!\n48V Status: True\nAll Bus is unmute!\n"),
              std::string::npos)
        << lines;
    // The bus records never held the forced mutes.
    const json buses = userJson("buses.json")["0x0001"];
    EXPECT_EQ(buses["OUTPUT_0"]["isMute"], false);
    EXPECT_EQ(buses["OUTPUT_1"]["isMute"], true);
}

// The first press captures 0, 1, 0, 0. The user then mutes out0, which changes its state to
// restore to 1, so closing gives 1, 1, 0, 0. Had the second press captured again, it would have
// taken the forced mutes for the user's and left all buses muted.
TEST_F(Phantom, aSecondPressRestartsTheTimerAndKeepsTheFirstCapture) {
    mic->Button_48V->set_value(1);
    out0->muteButton->set_value(1); // forced and user agree now
    mic->Button_48V->set_value(0);  // captures nothing, restarts the timer
    EXPECT_EQ(timerStarts_, (std::vector<int>{4000, 4000}));
    ChannelStrip::closeMutingWindow();
    EXPECT_EQ(mutes(), (std::vector<int>{1, 1, 0, 0})); // out0: the user's change inside
    ChannelStrip::closeMutingWindow();                  // restored once only
    EXPECT_EQ(mutes(), (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(Phantom, aUserUnmuteInsideTheWindowIsTheStateRestored) {
    mic->Button_48V->set_value(1);
    // The first press captured out1 as muted; this change replaces that, so the window must not
    // bring the old mute back.
    out1->muteButton->set_value(0);
    moveFader(out1, -3.0); // stores while the window holds out1 muted by force
    // A store inside the window writes the user's state, not the forced one. Otherwise a restart
    // at this moment would load the bus muted.
    EXPECT_EQ(userJson("buses.json")["0x0001"]["OUTPUT_1"]["isMute"], false);
    ChannelStrip::closeMutingWindow();
    EXPECT_EQ(mutes(), (std::vector<int>{0, 0, 0, 0}));
    // The fader move made under the forced mute takes effect at the restore: -3 dB is a linear
    // gain of about 0.708.
    EXPECT_NEAR(entry(&M::Out, 1), std::pow(10.0, -3.0 / 20.0), 1e-12);
}

TEST_F(Phantom, teardownInsideTheWindowRestoresTheBusesFirst) {
    mic->Button_48V->set_value(1);
    // out0 was built first, so it is the first entry. It leaves the list before it is deleted, so
    // that restoring the other buses does not meet a dangling pointer.
    G_OUT_MIXER_STRIP_LIST.erase(G_OUT_MIXER_STRIP_LIST.begin());
    delete out0;
    // Deleting a strip closes the window by itself, while the remaining buses can still be given
    // back their states.
    EXPECT_FALSE(G_48V_MUTING_STATUS);
    EXPECT_EQ(rec0->muteButton->value, 0);
    EXPECT_EQ(out1->muteButton->value, 1);
    EXPECT_EQ(userJson("buses.json")["0x0001"]["WDMIN_0"]["isMute"], false);
}

// With no bus to mute, a press opens no window and starts no timer. A window opened empty would
// make the next press count as a second one, and a bus built in between would stay audible.
TEST_F(Mic, aPressWhileNoBusStripExistsCapturesNothing) {
    ChannelStrip* mic = makeMic("0x0002");
    mic->Button_48V->set_value(1);
    EXPECT_FALSE(G_48V_MUTING_STATUS);
    EXPECT_TRUE(timerStarts_.empty());
    ChannelStrip* out0 = make(Kind::output, 0);
    // Switching 48 V off mutes as well; what counts is the press, not the new value.
    mic->Button_48V->set_value(0); // the first press that finds bus strips captures
    EXPECT_EQ(out0->muteButton->value, 1);
    ChannelStrip::closeMutingWindow();
    EXPECT_EQ(out0->muteButton->value, 0);
}

// ---- micSettings.json -----------------------------------------------------------------

TEST_F(Mic, firstStoreCreatesTheDevicesSection) {
    ChannelStrip* mic = makeMic("0x0001");
    mic->Button_48V->set_value(1);
    // Compared as text, so key order and the indent of four spaces are part of the format. One
    // press stores all four settings, including the untouched knob's -80.
    EXPECT_EQ(readBytes(userFile("micSettings.json")), R"({
    "0x0001": {
        "INPUT_0": {
            "micGain": -80,
            "20dbStatus": false,
            "48vStatus": true,
            "micIntrStatus": false
        }
    }
})");
}

struct RecallCase {
    const char* pid;
    const char* record;
    // Compared in order. The pauses are queued as work of their own between the requests, so a
    // lost or moved one shows up here.
    std::vector<std::string> sent; // submissions, pauses included
    int gain;                      // the knob afterwards (-80: untouched)
};

class MicRecall : public Mic, public ::testing::WithParamInterface<RecallCase> {};

TEST_P(MicRecall, restoresInOrderWithItsSpacingToTheOwnChannelOnly) {
    const RecallCase c = GetParam();
    const std::string file = std::string(R"({"0x0009": {"INPUT_2": {"micGain": 3}}, ")") + c.pid +
                             R"(": {"INPUT_2": )" + c.record + "}}";
    // Must exist before the strip is built, because the constructor reads and restores it. The
    // section of 0x0009 uses the same strip key, which would expose a lookup that ignores the
    // device id.
    writeBytes(userFile("micSettings.json"), file);
    ChannelStrip* mic = makeMic(c.pid, 2);
    // Needs no settle(): the submissions are recorded when they are queued, not when they run.
    EXPECT_EQ(names(), c.sent);
    if (mic->micKnob) {
        EXPECT_EQ(mic->micKnob->value, c.gain);
    }
    // Other devices' sections are written back unchanged.
    EXPECT_EQ(userJson("micSettings.json")["0x0009"],
              json::parse(R"({"INPUT_2": {"micGain": 3}})"));
}

// The order is 48 V, 20 dB, instrument, gain. A control the device lacks sends nothing, but its
// pause stays, so each row that restores has five pauses. Gains are limited to the knob's range:
// -80 becomes 0, and 90 on 0x0002 becomes 56. An absent switch, or one that is no boolean such as
// "yes", counts as off. An empty record restores nothing.
INSTANTIATE_TEST_SUITE_P(
    ProductIds, MicRecall,
    ::testing::Values(
        RecallCase{
            "0x0001",
            R"({"micGain": -80, "20dbStatus": true, "48vStatus": true, "micIntrStatus": true})",
            {"PauseWork", "Mic48vIoControlThread(3,1)", "PauseWork", "Mic20dbIoControlThread(3,1)",
             "PauseWork", "MicIntrIoControlThread(3,1)", "PauseWork", "MicIoControlThread(3,0)",
             "PauseWork"},
            0},
        RecallCase{
            "0x0002",
            R"({"micGain": 90, "20dbStatus": false, "48vStatus": false, "micIntrStatus": true})",
            {"PauseWork", "Mic48vIoControlThread(3,0)", "PauseWork", "Mic20dbIoControlThread(3,0)",
             "PauseWork", "PauseWork", "MicIoControlThread(3,56)", "PauseWork"},
            56},
        RecallCase{
            "0x000f",
            R"({"micGain": 12, "20dbStatus": true, "48vStatus": true, "micIntrStatus": true})",
            {"PauseWork", "PauseWork", "PauseWork", "PauseWork", "MicIoControlThread(3,12)",
             "PauseWork"},
            12},
        RecallCase{"0x0001",
                   R"({"micGain": 5, "48vStatus": "yes"})",
                   {"PauseWork", "Mic48vIoControlThread(3,0)", "PauseWork",
                    "Mic20dbIoControlThread(3,0)", "PauseWork", "MicIntrIoControlThread(3,0)",
                    "PauseWork", "MicIoControlThread(3,5)", "PauseWork"},
                   5},
        RecallCase{"0x0001", R"({})", {}, -80}));

// A linked left strip's change reaches the partner's channel too; the partner takes the
// state and its own record, so a rebuild gives its channel what it held.
struct LinkedControl {
    std::string name;
    std::function<void(ChannelStrip&)> change;
    // The field of the stored record that the change must reach, in both strips.
    const char* key;
    json stored;
    std::string partnerRestore; // the request the rebuilt partner sends for its channel
};

// Lets the test framework print a case by name; a std::function has no readable form. It has to
// share the namespace of the type to be found.
void PrintTo(const LinkedControl& control, std::ostream* out) {
    *out << control.name;
}

class MicLinked : public Mic, public ::testing::WithParamInterface<LinkedControl> {};

TEST_P(MicLinked, partnerTakesTheStateItsChannelGotAndARebuildGivesItBack) {
    const LinkedControl& control = GetParam();
    startDevice();
    ChannelStrip* left = makeMic("0x0001", 0);
    ChannelStrip* partner = make(Kind::input, 1, {.isMic = true});
    left->link_button->set_value(1);
    control.change(*left);
    const json device = userJson("micSettings.json")["0x0001"];
    // Stops here if the partner has no record, since reading an absent key from a const json
    // object is not allowed.
    ASSERT_TRUE(device.contains("INPUT_1")) << device.dump();
    EXPECT_EQ(device["INPUT_1"][control.key], control.stored);
    // Whole records can be equal because both strips began untouched. In general the partner takes
    // just the changed control, as the test after this one shows.
    EXPECT_EQ(device["INPUT_1"], device["INPUT_0"]);
    EXPECT_EQ(partner->micRecord(), left->micRecord());
    settle();

    // A rebuild: each strip restores its own record to its own channel.
    submissions_.clear();
    // The new pair starts from an empty strip list and, with the submissions cleared as well,
    // whatever is recorded from here on comes from the rebuild.
    G_IN_MIXER_STRIP_LIST.clear();
    makeMic("0x0001", 0);
    make(Kind::input, 1, {.isMic = true});
    const std::vector<std::string> sent = names();
    // Looks for the partner's request anywhere among the restored ones. It carries channel 2, the
    // partner's number counted from 1, with the value set on the left strip.
    EXPECT_NE(std::find(sent.begin(), sent.end(), control.partnerRestore), sent.end())
        << ::testing::PrintToString(sent);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, MicLinked,
    ::testing::Values(LinkedControl{"gain", [](ChannelStrip& s) { s.micKnob->set_value(20); },
                                    "micGain", 20, "MicIoControlThread(2,20)"},
                      LinkedControl{"pad", [](ChannelStrip& s) { s.Button_20db->set_value(1); },
                                    "20dbStatus", true, "Mic20dbIoControlThread(2,1)"},
                      LinkedControl{"phantom", [](ChannelStrip& s) { s.Button_48V->set_value(1); },
                                    "48vStatus", true, "Mic48vIoControlThread(2,1)"},
                      LinkedControl{"instrument",
                                    [](ChannelStrip& s) { s.mic_inst_button->set_value(1); },
                                    "micIntrStatus", true, "MicIntrIoControlThread(2,1)"}),
    [](const ::testing::TestParamInfo<LinkedControl>& info) { return info.param.name; });

TEST_F(Mic, partnerTakesOnlyTheControlThatChanged) {
    // Only the partner has a record, so the two strips start out different. Copying the left
    // strip's whole record would replace gain 7 with -80 and switch the partner's phantom power
    // off.
    writeBytes(userFile("micSettings.json"),
               R"({"0x0001": {"INPUT_1": {"micGain": 7, "20dbStatus": true, "48vStatus": true,
                   "micIntrStatus": false}}})");
    ChannelStrip* left = makeMic("0x0001", 0);
    ChannelStrip* partner = make(Kind::input, 1, {.isMic = true});
    left->link_button->set_value(1);
    left->Button_20db->set_value(0);
    // The partner's channel kept its gain and phantom power; only the pad went off.
    EXPECT_EQ(userJson("micSettings.json")["0x0001"]["INPUT_1"],
              json::parse(R"({"micGain": 7, "20dbStatus": false, "48vStatus": true,
                              "micIntrStatus": false})"));
    // The partner's widgets must agree with its record, or its next store would write stale values
    // back.
    EXPECT_EQ(partner->Button_20db->value, 0);
    EXPECT_EQ(partner->Button_48V->value, 1);
    EXPECT_EQ(partner->micKnob->value, 7);
}

TEST_F(Mic, buildingWithStoredSettingsDoesNotHoldTheGuiThread) {
    writeBytes(userFile("micSettings.json"),
               R"({"0x0001": {"INPUT_0": {"micGain": 1, "20dbStatus": true, "48vStatus": true,
                   "micIntrStatus": false}}})");
    std::atomic<int> paused{0};
    // Replaces the fixture's recorder with a sum. It is atomic because the worker adds while the
    // test reads, and it is a local variable, so settle() must drain the queue before the test
    // ends.
    deviceSender().pause = [&](std::chrono::milliseconds d) { paused += int(d.count()); };
    {
        SenderGate gate; // the worker waits before its first unit
        makeMic("0x0001");
        // A pause taken on the building thread would already be in the sum, since the gate holds
        // back just the worker.
        EXPECT_EQ(paused.load(), 0); // the strip is built; its pauses wait in the queue
    }
    settle();
    // The same five pauses as in the recall cases, 500 ms together, now spent by the worker after
    // the gate opened.
    EXPECT_EQ(paused.load(), 500);
}

} // namespace
} // namespace strips_test
