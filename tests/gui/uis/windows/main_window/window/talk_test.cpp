// TALK: the talk entries' strips unmuted and routed into their output buses, or muted and
// taken out; placeholder, vanished strips, other bus kinds and bad cells.
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "window_fixture.h"

#include <QSlider>

#include <cstring>

namespace {

using window_test::json;
using window_test::StdoutCapture;
using window_test::WindowTest;
using window_test::WindowWithDeviceTest;
using namespace std::chrono_literals;

// The matrix is indexed by output first and input second. The value is returned as a copy, so no
// reference to the shared record leaves the read call.
double outFromIn(int out, int in) {
    return G_FADER_DATA.read(
        [out, in](const MIXER_MIX_DATA_STRUCT& r) { return r.OutFromIn[out][in]; });
}

// The same lookup in the matrix of the WDM mic buses, used to show that a reference to another bus
// kind writes nothing there either.
double wdmMicFromIn(int mic, int in) {
    return G_FADER_DATA.read(
        [mic, in](const MIXER_MIX_DATA_STRUCT& r) { return r.WdmMicFromIn[mic][in]; });
}

// Four inputs that are no microphones and no other strips, so the output buses named by the talk
// entries exist only as matrix cells. Keys count from 0 and labels from 1: key 0 is IN 1.
json inputsOnly() {
    json tracks = json::object();
    json mics = json::object();
    for (int i = 0; i < 4; ++i) {
        tracks[std::to_string(i)] = "IN " + std::to_string(i + 1);
        mics[std::to_string(i)] = false;
    }
    return {{"INPUT", {{"TOTAL", 4}, {"NAME", "IN"}, {"TRACKS", tracks}, {"MIC", mics}}},
            {"WDM_OUT", {{"TOTAL", 0}}},
            {"ASIO_OUT", {{"TOTAL", 0}}},
            {"OUTPUT", {{"TOTAL", 0}}},
            {"WDM_IN", {{"TOTAL", 0}}},
            {"ASIO_LOOPBACK", {{"TOTAL", 0}}}};
}

class Talk : public WindowTest {
protected:
    // The base runs first because it clears the strip lists; the strips built here would otherwise
    // be dropped from them again.
    void SetUp() override {
        WindowTest::SetUp();
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), inputsOnly()));
    }
    ChannelStrip& input(int i) { return *G_IN_MIXER_STRIP_LIST.at(i); }
    // Drives TALK through the button as a user would. The pass runs within set_value, so tests can
    // check its result straight after.
    void talk(bool on) {
        StdoutCapture quiet;
        window().cueButton->set_value(on ? 1 : 0);
    }
};

TEST_F(Talk, OnRoutesTheEntryLevelIntoItsOutputAndOffTakesItOut) {
    // The entry goes behind the placeholder that the fixture's reset leaves in the list. It holds
    // the strip, its bus references (key 1 for an output bus, with the output's channel) and a
    // level in decibels.
    G_TALK_INFO.push_back({&input(2), json::array({{{"1", 0}}}), -6.0});
    talk(true);
    EXPECT_FALSE(input(2).isMute);
    EXPECT_EQ(input(2).muteButton->value, 0);
    EXPECT_DOUBLE_EQ(outFromIn(0, 2), MixerMixDataForSendProcessor::db_to_double(-6.0));
    // The front entry was the placeholder, which has no strip; a strip at the front means the pass
    // removed it.
    EXPECT_TRUE(G_TALK_INFO.front().strip != nullptr) << "placeholder removed";
    talk(false);
    EXPECT_TRUE(input(2).isMute);
    EXPECT_EQ(outFromIn(0, 2), 0.0);
}

TEST_F(Talk, StereoBusWritesBothCellsAtOneLevel) {
    // A stereo bus is one entry with two references, and its single level applies to both cells.
    G_TALK_INFO.push_back({&input(1), json::array({{{"1", 4}}, {{"1", 5}}}), -12.0});
    talk(true);
    const double gain = MixerMixDataForSendProcessor::db_to_double(-12.0);
    EXPECT_DOUBLE_EQ(outFromIn(4, 1), gain);
    EXPECT_DOUBLE_EQ(outFromIn(5, 1), gain);
}

TEST_F(Talk, OnlyOutputBusReferencesInRangeAreWritten) {
    // Two foreign bus kinds, a channel too high, a negative one and one given as text. The level
    // of 0 dB is full gain, so a cell written by mistake would not be 0.
    G_TALK_INFO.push_back(
        {&input(3), json::array({{{"2", 1}}, {{"7", 2}}, {{"1", 40}}, {{"1", -1}}, {{"1", "3"}}}),
         0.0});
    talk(true);
    // Looks at every output, since a bad reference could end up in a cell other than the one it
    // names.
    for (int out = 0; out < MAX_CHANNELS; ++out) {
        EXPECT_EQ(outFromIn(out, 3), 0.0) << out;
    }
    EXPECT_EQ(wdmMicFromIn(1, 3), 0.0);
    // Bad references do not disqualify the strip: it is still unmuted.
    EXPECT_FALSE(input(3).isMute);
}

TEST_F(Talk, OnlyThePlaceholderMakesTalkANoOp) {
    // The one entry is the placeholder from the fixture's reset.
    ASSERT_EQ(G_TALK_INFO.size(), 1u);
    talk(true);
    EXPECT_TRUE(G_TALK_INFO.empty());
    EXPECT_FALSE(input(0).isMute);
}

TEST_F(Talk, StripsThatAreNotTheWindowsInputsAreSkipped) {
    StdoutCapture quiet;
    // A strip of another window (or one left from a rebuild) is not routed or muted.
    auto orphan = std::make_unique<ChannelStrip>(ChannelStrip::Params{
        .fader_png = QStringLiteral("image/fader_1.png"), .isInput = true, .index = 1});
    // Muted beforehand, so that an unmute by the pass would show.
    orphan->makeMuteStatus(true);
    G_TALK_INFO.push_back({orphan.get(), json::array({{{"1", 0}}}), 0.0});
    auto gone = std::make_unique<ChannelStrip>(ChannelStrip::Params{
        .fader_png = QStringLiteral("image/fader_1.png"), .isInput = true, .index = 3});
    G_TALK_INFO.push_back({gone.get(), json::array({{{"1", 3}}}), 0.0});
    // Destroyed after its entry was added, so the entry outlives the strip and the pass must not
    // reach through it.
    gone.reset();
    // A good entry placed last shows that the skipped ones do not end the pass.
    G_TALK_INFO.push_back({&input(2), json::array({{{"1", 1}}}), -6.0});
    talk(true);
    EXPECT_EQ(outFromIn(0, 1), 0.0);
    EXPECT_EQ(outFromIn(3, 3), 0.0);
    EXPECT_TRUE(orphan->isMute);
    EXPECT_DOUBLE_EQ(outFromIn(1, 2), MixerMixDataForSendProcessor::db_to_double(-6.0));
}

TEST_F(Talk, AStripWithTwoBusesIsRoutedIntoBoth) {
    // Two entries for one strip, each with its own level; neither may overwrite the other's cell,
    // and switching off must clear both.
    G_TALK_INFO.push_back({&input(0), json::array({{{"1", 0}}}), -3.0});
    G_TALK_INFO.push_back({&input(0), json::array({{{"1", 2}}}), -9.0});
    talk(true);
    EXPECT_DOUBLE_EQ(outFromIn(0, 0), MixerMixDataForSendProcessor::db_to_double(-3.0));
    EXPECT_DOUBLE_EQ(outFromIn(2, 0), MixerMixDataForSendProcessor::db_to_double(-9.0));
    talk(false);
    EXPECT_EQ(outFromIn(0, 0), 0.0);
    EXPECT_EQ(outFromIn(2, 0), 0.0);
    EXPECT_TRUE(input(0).isMute);
}

// The pass against a device: each entry's unmute reaches the strip's routing, which sends the
// matrix and refreshes the entry of the selected bus, then the pass sends it again.
class TalkSends : public WindowWithDeviceTest {};

TEST_F(TalkSends, TwoEntriesSendFourMatricesAndTheSelectedBusTakesTheFaderPosition) {
    MainWindow& w = window();
    w.timerForFreshDevice.stop(); // the window stays off the device: only the pass sends
    startDevice();
    {
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(w, inputsOnly()));
    }
    ChannelStrip& strip = *G_IN_MIXER_STRIP_LIST.at(1);
    // Output 2 is the selected bus, so only the second talk entry below belongs to it.
    G_BUS_SELECTED = json::array({{{"1", 2}}});
    {
        StdoutCapture quiet;
        strip.slider->slider->setValue(-60); // -6 dB
        strip.makeMuteStatus(true);
        strip.talkStatus = true;
    }
    // Levels recorded earlier, for output 0 and for the selected output 2.
    G_TALK_INFO = {TalkEntry{&strip, json::array({{{"1", 0}}}), -40.0},
                   TalkEntry{&strip, json::array({{{"1", 2}}}), -40.0}};
    // Lets the sends queued by the setup finish before the hook starts to record.
    ASSERT_TRUE(deviceSender().waitForIdle(10s));
    // Every matrix handed to the sender, in order; waiting sends fold into newer ones.
    std::vector<MIXER_MIX_DATA_STRUCT> sent;
    deviceSender().onSubmit = [&sent](const DeviceWork& work) {
        // Other kinds of device work are passed over; only mixer matrices are kept, as copies.
        if (const auto* mix = dynamic_cast<const FaderIoControlThread*>(&work)) {
            sent.push_back(mix->data());
        }
    };
    {
        StdoutCapture quiet;
        w.cueButton->set_value(1);
    }
    // The hook refers to the local vector while the sender outlives this test, so it is removed
    // before the vector goes away.
    deviceSender().onSubmit = {};
    ASSERT_TRUE(deviceSender().waitForIdle(10s));
    // Two entries with two sends each: one from the unmute's routing and one from the pass itself.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_FALSE(strip.isMute);
    EXPECT_EQ(G_TALK_INFO.at(0).faderValue, -40.0); // another bus: kept
    EXPECT_EQ(G_TALK_INFO.at(1).faderValue, -6.0);  // refreshed by the unmute
    const double recorded = MixerMixDataForSendProcessor::db_to_double(-40.0);
    const double position = MixerMixDataForSendProcessor::db_to_double(-6.0);
    EXPECT_DOUBLE_EQ(outFromIn(0, 1), recorded);
    EXPECT_DOUBLE_EQ(outFromIn(2, 1), position);
    EXPECT_DOUBLE_EQ(sent.back().OutFromIn[0][1], recorded);
    EXPECT_DOUBLE_EQ(sent.back().OutFromIn[2][1], position);
    // The device ends up holding the newest of them.
    MIXER_MIX_DATA_STRUCT held{};
    for (const auto& entry : log()) {
        // The size must match before the bytes are copied. Later entries overwrite earlier ones,
        // so held ends as the last matrix in the log.
        if (entry.code == IOCTL_SET_MIXER && entry.input.size() == sizeof held) {
            std::memcpy(&held, entry.input.data(), sizeof held);
        }
    }
    EXPECT_DOUBLE_EQ(held.OutFromIn[0][1], recorded);
    EXPECT_DOUBLE_EQ(held.OutFromIn[2][1], position);
}

} // namespace
