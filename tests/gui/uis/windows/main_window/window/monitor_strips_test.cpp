// The monitor section acting on output strips: the speaker, headphone and cue faders, MUTE
// by format, monitor choice and format choice.
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "window_fixture.h"

#include <QSlider>

namespace {

using window_test::json;
using window_test::StdoutCapture;
using window_test::WindowTest;

// Output strips only (four by default), each in the monitor group given.
json outputsOnly(int count) {
    // Track keys count from 0 and names from 1: a count of 2 gives {"0": "OUT 1", "1": "OUT 2"}.
    // The other sections stay present with a total of 0, so the strips built are outputs.
    json tracks = json::object();
    for (int i = 0; i < count; ++i) {
        tracks[std::to_string(i)] = "OUT " + std::to_string(i + 1);
    }
    json section = {{"INPUT", {{"TOTAL", 0}}},
                    {"WDM_OUT", {{"TOTAL", 0}}},
                    {"ASIO_OUT", {{"TOTAL", 0}}},
                    {"OUTPUT", {{"TOTAL", count}, {"NAME", "OUT"}, {"TRACKS", tracks}}},
                    {"WDM_IN", {{"TOTAL", 0}}},
                    {"ASIO_LOOPBACK", {{"TOTAL", 0}}}};
    return section;
}

// Tests first call buildOutputs, then work a control, then read the strips back through muted()
// and faders(). Both readers follow the order of G_OUT_MIXER_STRIP_LIST, so position i in a result
// is the strip given groups[i].
class MonitorStrips : public WindowTest {
protected:
    void buildOutputs(std::vector<int> groups) {
        StdoutCapture quiet;
        // A fatal assertion needs a function returning void and leaves only this helper, not the
        // test that called it. It stops the loop below from indexing strips that were not built.
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(),
                                                     outputsOnly(static_cast<int>(groups.size()))));
        for (std::size_t i = 0; i < groups.size(); ++i) {
            // The group is written straight into the strip after the rebuild, so no choice handler
            // runs and no strip is muted by it. Group 0 belongs to no monitor.
            G_OUT_MIXER_STRIP_LIST[i]->monitorChoiced = groups[i];
        }
    }
    std::vector<bool> muted() const {
        std::vector<bool> states;
        for (const ChannelStrip* strip : G_OUT_MIXER_STRIP_LIST) {
            states.push_back(strip->isMute);
        }
        return states;
    }
    std::vector<int> faders() const {
        std::vector<int> positions;
        for (const ChannelStrip* strip : G_OUT_MIXER_STRIP_LIST) {
            positions.push_back(strip->slider->slider->value());
        }
        return positions;
    }
};

TEST_F(MonitorStrips, SpeakerKnobMovesTheFadersOfTheChosenMonitorOnly) {
    buildOutputs({1, 2, 1, 0});
    StdoutCapture quiet;
    window().speaker_knob->set_value(-12);
    // Faders take ten steps for one of the knob, so -12 becomes -120. The strips of monitor 2 and
    // of group 0 stay at -800, where they started. No monitor is chosen here, so the test relies
    // on monitor 1 being current at the start.
    EXPECT_EQ(faders(), (std::vector<int>{-120, -800, -120, -800}));
    EXPECT_EQ(G_PANEL_INFO["speakerValue"], -12);
}

TEST_F(MonitorStrips, HeadphoneAndCueKnobsMoveTheirMarkedStrips) {
    buildOutputs({1, 1, 1});
    // The mark on a strip, not its monitor group, decides which knob moves it. All three strips
    // are in monitor 1, yet the unmarked middle one stays at -800.
    G_OUT_MIXER_STRIP_LIST[0]->headphoneStatus = true;
    G_OUT_MIXER_STRIP_LIST[2]->cueStatus = true;
    StdoutCapture quiet;
    window().hp_knob->set_value(-20);
    window().cue_knob->set_value(0);
    EXPECT_EQ(faders(), (std::vector<int>{-200, -800, 0}));
    window().headphoneMuteButton->set_value(1);
    // Headphone mute reaches the strip marked for headphones and leaves the cue strip alone.
    EXPECT_EQ(muted(), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(window().headphoneMuteStatus);
}

// afterOn has one entry for each of the eight strips built by the test, in list order.
struct MuteCase {
    int formatCount;
    std::vector<bool> afterOn;
};

class MuteByFormat : public MonitorStrips, public ::testing::WithParamInterface<MuteCase> {};

TEST_P(MuteByFormat, MutesTheFirstStripsOfTheMonitorUpToTheFormatCount) {
    // Seven strips of monitor 1 with one of monitor 2 among them, which MUTE never touches.
    buildOutputs({1, 1, 2, 1, 1, 1, 1, 1});
    // The count is set directly, because formatChoiceFunc would also mute the strips beyond it and
    // blur what MUTE itself does.
    G_MONITOR_FORMART = GetParam().formatCount;
    StdoutCapture quiet;
    window().mute_button->set_value(1);
    EXPECT_EQ(muted(), GetParam().afterOn);
    EXPECT_TRUE(window().muteStatus);
    window().mute_button->set_value(0);
    // Turning MUTE off has to clear every strip it muted, whatever the format count.
    EXPECT_EQ(muted(), std::vector<bool>(8, false));
    EXPECT_FALSE(window().muteStatus);
}

// The count runs over the strips of the current monitor, not over list positions. With 6, strips
// 0, 1, 3, 4, 5 and 6 are muted: strip 2 is passed over without being counted, and strip 7, the
// seventh of monitor 1, is left. 512 exceeds the seven, so all of them are muted.
INSTANTIATE_TEST_SUITE_P(
    Formats, MuteByFormat,
    ::testing::Values(MuteCase{2, {true, true, false, false, false, false, false, false}},
                      MuteCase{6, {true, true, false, true, true, true, true, false}},
                      MuteCase{512, {true, true, false, true, true, true, true, true}}));

TEST_F(MonitorStrips, MuteWithoutMonitorStripsOnlyRecordsAndStores) {
    buildOutputs({2, 2});
    StdoutCapture quiet;
    window().mute_button->set_value(1);
    EXPECT_EQ(muted(), (std::vector<bool>{false, false}));
    EXPECT_EQ(userFile("pannel.json").value()["muteStatus"], true);
}

TEST_F(MonitorStrips, MonitorChoiceUnmutesItsGroupMutesTheOthersAndLeavesGroupZero) {
    buildOutputs({1, 2, 3, 0, 2});
    G_OUT_MIXER_STRIP_LIST[1]->makeMuteStatus(true); // muted by hand before the choice
    G_OUT_MIXER_STRIP_LIST[3]->makeMuteStatus(true);
    StdoutCapture quiet;
    window().speaker2_choice->set_value(1);
    SetupMainWindow::monitorChoiceFunc(window(), QStringLiteral("MON 2"));
    EXPECT_EQ(G_MONITOR_CHOICED, 2);
    // Choosing monitor 2 unmutes strips 1 and 4, including the one muted by hand, and mutes strips
    // 0 and 2. Strip 3 is in group 0 and keeps the mute it was given by hand.
    EXPECT_EQ(muted(), (std::vector<bool>{true, false, true, true, false}));
    EXPECT_EQ(window().speakr1_choice->value, 0);
    EXPECT_EQ(window().speaker3_choice->value, 0);
    EXPECT_EQ(userFile("pannel.json").value()["monitorChoiced"], 2);
}

TEST_F(MonitorStrips, AnyOtherMonitorTextChoosesMonitor3) {
    buildOutputs({1, 3});
    StdoutCapture quiet;
    // An unknown text is not rejected but falls through to monitor 3, so a mistyped label still
    // mutes the other groups.
    SetupMainWindow::monitorChoiceFunc(window(), QStringLiteral("whatever"));
    EXPECT_EQ(G_MONITOR_CHOICED, 3);
    EXPECT_EQ(muted(), (std::vector<bool>{true, false}));
}

TEST_F(MonitorStrips, StereoFormatLeavesTheFirstTwoOfTheGroupUnmuted) {
    buildOutputs({2, 2, 2, 2});
    StdoutCapture quiet;
    // The format acts on the monitor chosen at that moment, so the choice has to come first. It
    // leaves all four strips unmuted, which makes the two muted below the work of the format
    // alone.
    SetupMainWindow::monitorChoiceFunc(window(), QStringLiteral("MON 2"));
    EXPECT_EQ(muted(), (std::vector<bool>(4, false)));
    SetupMainWindow::formatChoiceFunc(window(), QStringLiteral("ST"));
    EXPECT_EQ(muted(), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(G_MONITOR_FORMART, 2);
    EXPECT_EQ(window().StButton->value, 1);
    EXPECT_EQ(window().Button_All->value, 0);
}

TEST_F(MonitorStrips, FormatCountsBeyondTheGroupMuteNothing) {
    buildOutputs({1, 1, 1, 1, 1});
    StdoutCapture quiet;
    SetupMainWindow::formatChoiceFunc(window(), QStringLiteral("7.1"));
    EXPECT_EQ(muted(), (std::vector<bool>(5, false)));
    // A text that names no format selects the count 512, shown by Button_All, rather than leaving
    // the previous format in place.
    SetupMainWindow::formatChoiceFunc(window(), QStringLiteral("anything"));
    EXPECT_EQ(G_MONITOR_FORMART, 512);
    EXPECT_EQ(window().Button_All->value, 1);
}

TEST_F(MonitorStrips, RestoreMovesFadersAndAppliesMuteButNotTheChoiceMuting) {
    buildOutputs({1, 2, 1});
    StdoutCapture quiet;
    SetupMainWindow::restorePannelData(window(), {{"WindowWidth", 1400},
                                                  {"WindowHeight", 900},
                                                  {"monitorChoiced", 1},
                                                  {"monitorFormart", 512},
                                                  {"speakerValue", -30},
                                                  {"headphoneValue", -80},
                                                  {"cueValue", -80},
                                                  {"muteStatus", true},
                                                  {"headphoneMuteStatus", false},
                                                  {"monitorLinkButton", 0}});
    // The stored -30 puts the strips of monitor 1 at -300, and the strip of monitor 2 keeps its
    // starting -800.
    EXPECT_EQ(faders(), (std::vector<int>{-300, -800, -300}));
    // MUTE mutes monitor 1's strips; the strip of monitor 2 is not muted by the choice.
    EXPECT_EQ(muted(), (std::vector<bool>{true, false, true}));
}

} // namespace
