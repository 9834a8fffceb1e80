// Routing of fader, pan and mute into the mix matrix for the selected bus, and what reaches
// the device.

#include "strips_fixture.h"

#include <cmath>

namespace strips_test {
namespace {

using M = MIXER_MIX_DATA_STRUCT;

// Writes the selection straight into G_BUS_SELECTED, so no strip's selected() runs and
// G_STORE_BUS_FLAG stays as it was. With stereo the right half is the next channel: selectBus("1",
// 2, true) gives [{"1": 2}, {"1": 3}].
void selectBus(const std::string& key, int channel, bool stereo = false) {
    G_BUS_SELECTED = json::array({json{{key, channel}}});
    if (stereo) {
        G_BUS_SELECTED.push_back(json{{key, channel + 1}});
    }
}

// Cells that are not zero, as (matrix offset, bus, source) triples.
int nonZeroCells() {
    // The copied record is read as a flat run of doubles, so matrices and the buses' own gains are
    // counted alike. This holds only while the struct has nothing but double members.
    const M record = G_FADER_DATA.snapshot();
    const auto* values = reinterpret_cast<const double*>(&record);
    int count = 0;
    for (std::size_t i = 0; i < sizeof(M) / sizeof(double); ++i) {
        count += values[i] != 0.0 ? 1 : 0;
    }
    return count;
}

// The pointer to member lets one test body look into whichever matrix the pair of source kind and
// bus key should reach.
struct RouteCase {
    Kind kind;
    const char* key;
    MixMatrix M::*matrix; // null: nothing may be written
};

class SourceRoutes : public StripsTest, public ::testing::WithParamInterface<RouteCase> {};

// Bus and source channel differ (5 and 3), so swapped indices would fail. The count of one then
// shows that no other matrix and no bus gain was touched.
TEST_P(SourceRoutes, monoSourceOnMonoBusWritesItsOneCellAtTheFaderLevel) {
    const RouteCase c = GetParam();
    ChannelStrip* strip = make(c.kind, 3);
    selectBus(c.key, 5);
    moveFader(strip, 0.0);
    if (c.matrix) {
        EXPECT_EQ(cell(c.matrix, 5, 3), 1.0); // exactly 1.0, whatever the pan
        EXPECT_EQ(nonZeroCells(), 1);
    } else {
        // A pair without a matrix must leave the whole record at zero, which covers an input on
        // key 7 and the key 6 that has no route here.
        EXPECT_EQ(nonZeroCells(), 0);
    }
    // The whole matrix is sent either way.
    ASSERT_EQ(mixSends(), 1);
}

INSTANTIATE_TEST_SUITE_P(KindAndBusKey, SourceRoutes,
                         ::testing::Values(RouteCase{Kind::input, "1", &M::OutFromIn},
                                           RouteCase{Kind::input, "2", &M::WdmMicFromIn},
                                           RouteCase{Kind::input, "7", nullptr},
                                           RouteCase{Kind::wdmOut, "1", &M::OutFromWdm},
                                           RouteCase{Kind::wdmOut, "2", &M::WdmMicFromWdmSpeaker},
                                           RouteCase{Kind::wdmOut, "7", &M::AsioLoopFromWdmSpeaker},
                                           RouteCase{Kind::asioOut, "1", &M::OutFromAsio},
                                           RouteCase{Kind::asioOut, "2", &M::WdmMicFromASIO},
                                           RouteCase{Kind::asioOut, "7", &M::AsioLoopFromAsio},
                                           RouteCase{Kind::input, "6", nullptr}),
                         [](const auto& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores. Kind plus key is unique as long as no pair is listed
                             // twice.
                             return std::string(kindName(info.param.kind)) + "_key" +
                                    info.param.key;
                         });

// The shares follow left = (90 - pan) / 180 and right = (90 + pan) / 180. A pan of -45 gives 135 /
// 180 = 0.75 and 45 / 180 = 0.25.
struct PanCase {
    int pan;
    double left; // gain relative to the fader
    double right;
};

class MonoOnStereoBus : public StripsTest, public ::testing::WithParamInterface<PanCase> {};

TEST_P(MonoOnStereoBus, panLawSplitsTheLevelLinearly) {
    const PanCase c = GetParam();
    ChannelStrip* strip = make(Kind::input, 0);
    selectBus("1", 2, true);
    moveFader(strip, -6.0);
    // The pan is set after the fader, so the pan change alone has to route again with the level
    // already held by the strip, about 0.501 for -6 dB.
    strip->pan->set_value(c.pan);
    const double level = std::pow(10.0, -6.0 / 20.0);
    EXPECT_NEAR(cell(&M::OutFromIn, 2, 0), level * c.left, 1e-12);
    EXPECT_NEAR(cell(&M::OutFromIn, 3, 0), level * c.right, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(PanPositions, MonoOnStereoBus,
                         ::testing::Values(PanCase{-90, 1.0, 0.0}, PanCase{-45, 0.75, 0.25},
                                           PanCase{0, 0.5, 0.5}, PanCase{45, 0.25, 0.75},
                                           PanCase{90, 0.0, 1.0}));

// calculate_gain takes the pan and the fader level in dB and returns the left and right levels in
// dB. In the centre each side gets half, and 20 * log10(0.5) is -6.0206.
TEST_F(StripsTest, calculateGainGivesMinus6dBAtTheCentreAndOffAtTheFarSide) {
    ChannelStrip* strip = make(Kind::input, 0);
    selectBus("1", 0, true);
    const auto [left, right] = strip->calculate_gain(0, 0);
    EXPECT_NEAR(left, -6.0206, 1e-4);
    EXPECT_NEAR(right, -6.0206, 1e-4);
    // The far side's share is 0 here, whose logarithm has no finite value; the result is the fixed
    // level -125 instead.
    EXPECT_EQ(strip->calculate_gain(-90, 0).second, -125);
    // Beyond +90 the far side gets more than the fader level.
    EXPECT_NEAR(strip->calculate_gain(100, 0).second, 20 * std::log10(190.0 / 180.0), 1e-12);
}

TEST_F(StripsTest, stereoSourceOnMonoBusActsAsBalance) {
    ChannelStrip* left = make(Kind::wdmOut, 0);
    // The right half has to exist before the link is set, because linking looks for the partner in
    // the strip list.
    make(Kind::wdmOut, 1);
    left->link_button->set_value(1);
    selectBus("1", 4);
    moveFader(left, 0.0);
    left->pan->set_value(90);
    // With the balance fully right, source 0 adds nothing to bus channel 4 and source 1 goes in at
    // the full fader level.
    EXPECT_EQ(cell(&M::OutFromWdm, 4, 0), 0.0);
    EXPECT_NEAR(cell(&M::OutFromWdm, 4, 1), 1.0, 1e-12);
    EXPECT_EQ(left->pan->value, 90); // one bus entry: the pan stays where it was set
}

// Only the two straight cells carry the level, about 0.251 for -12 dB. The crossed cells stay
// exactly zero, so the channels never mix.
TEST_F(StripsTest, stereoSourceOnStereoBusGoesLeftToLeftAndRightToRight) {
    ChannelStrip* left = make(Kind::asioOut, 2);
    make(Kind::asioOut, 3);
    left->link_button->set_value(1);
    selectBus("2", 6, true);
    moveFader(left, -12.0);
    const double level = std::pow(10.0, -12.0 / 20.0);
    EXPECT_NEAR(cell(&M::WdmMicFromASIO, 6, 2), level, 1e-12);
    EXPECT_EQ(cell(&M::WdmMicFromASIO, 6, 3), 0.0);
    EXPECT_EQ(cell(&M::WdmMicFromASIO, 7, 2), 0.0);
    EXPECT_NEAR(cell(&M::WdmMicFromASIO, 7, 3), level, 1e-12);

    left->pan->set_value(-60);
    EXPECT_EQ(left->pan->value, 0);                            // shown centred
    EXPECT_NEAR(cell(&M::WdmMicFromASIO, 7, 3), level, 1e-12); // pan ignored
    // The stored value is the one that was set, not the centre that is shown. It lies under the
    // key "null" because selectBus() names no bus in G_STORE_BUS_FLAG.
    EXPECT_EQ(userJson("channels.json")["0x0001"]["null"]["ASIOOUT_2"]["pan_value"], -60);
}

// No bus is selected in this test. A bus strip's gain is a single entry per channel, apart from
// the source matrices, so it needs no selection.
TEST_F(StripsTest, busStripWritesItsOwnGainWhateverTheSelection) {
    ChannelStrip* out = make(Kind::output, 0);
    make(Kind::output, 1);
    ChannelStrip* wdm = make(Kind::wdmIn, 3);
    // The loopback strip writes to the entry given by its index, 12, and not to the 0 passed as
    // its channel.
    ChannelStrip* loop = make(Kind::asioLoopBack, 0, {.index = 12});
    moveFader(out, 6.0);
    EXPECT_NEAR(entry(&M::Out, 0), std::pow(10.0, 0.3), 1e-12); // ~1.995, not the clamp 2.0
    moveFader(wdm, 0.0);
    EXPECT_EQ(entry(&M::WdmMic, 3), 1.0);
    moveFader(loop, 0.0);
    EXPECT_EQ(entry(&M::AsioLoop, 12), 1.0);

    // Once the pair is linked, one move of the left fader has to write the entries of both halves.
    out->link_button->set_value(1);
    moveFader(out, 0.0);
    EXPECT_EQ(entry(&M::Out, 0), 1.0);
    EXPECT_EQ(entry(&M::Out, 1), 1.0);
}

// Fader and pan changes still reach channels.json without a bus, so the settings are kept although
// there is no matrix cell to put them in.
TEST_F(StripsTest, sourceWithoutBusStoresButRoutesAndSendsNothing) {
    ChannelStrip* strip = make(Kind::input, 1);
    moveFader(strip, -3.0);
    strip->pan->set_value(0);
    EXPECT_EQ(nonZeroCells(), 0);
    EXPECT_EQ(mixSends(), 0);
    EXPECT_EQ(userJson("channels.json")["0x0001"]["null"]["INPUT_1"]["fader_value"], -3.0);
    // No talk refresh either: the placeholder is still there.
    ASSERT_EQ(G_TALK_INFO.size(), 1u);
    EXPECT_TRUE(G_TALK_INFO.front().isPlaceholder());
}

TEST_F(StripsTest, mutedStripRoutesNothingUntilUnmuted) {
    ChannelStrip* strip = make(Kind::input, 0);
    selectBus("1", 0);
    moveFader(strip, 0.0);
    strip->muteButton->set_value(1);
    EXPECT_EQ(cell(&M::OutFromIn, 0, 0), 0.0); // -80 dB gives 0.0
    EXPECT_EQ(strip->fader_value, -80);
    // Taken after the mute, whose own send is already counted. The fader move that follows must
    // add none.
    const int sends = mixSends();
    moveFader(strip, -20.0);
    EXPECT_EQ(cell(&M::OutFromIn, 0, 0), 0.0);
    EXPECT_EQ(mixSends(), sends);
    EXPECT_EQ(userJson("channels.json")["0x0001"]["null"]["INPUT_0"]["fader_value"], -20.0);
    // Unmuting routes the level stored while muted: -20 dB gives 10^(-20/20) = 0.1, not the 1.0
    // from before the mute.
    strip->muteButton->set_value(0);
    EXPECT_NEAR(cell(&M::OutFromIn, 0, 0), 0.1, 1e-12);
}

TEST_F(StripsTest, hiddenHalfOfAPairIgnoresItsFaderPanAndMute) {
    ChannelStrip* left = make(Kind::input, 0);
    ChannelStrip* right = make(Kind::input, 1);
    left->link_button->set_value(1);
    selectBus("1", 0);
    // The link and the selection come first, so the count holds whatever they sent and the three
    // changes below are measured alone.
    const int sends = mixSends();
    moveFader(right, 0.0);
    right->pan->set_value(0);
    right->muteButton->set_value(1);
    EXPECT_EQ(nonZeroCells(), 0);
    EXPECT_EQ(mixSends(), sends);
}

// Setting a pan to the value it already has is not filtered out. Each call runs the handler and
// gives one more send.
TEST_F(StripsTest, samePanAgainRoutesAndSendsAgain) {
    ChannelStrip* strip = make(Kind::input, 0);
    selectBus("1", 0);
    moveFader(strip, 0.0);
    const int sends = mixSends();
    strip->pan->set_value(strip->pan->value);
    strip->pan->set_value(strip->pan->value);
    EXPECT_EQ(mixSends(), sends + 2);
}

TEST_F(StripsTest, deviceHoldsThePanelsMatrixAfterChanges) {
    startDevice();
    ChannelStrip* in = make(Kind::input, 0);
    ChannelStrip* out = make(Kind::output, 0);
    selectBus("1", 0);
    moveFader(in, -1.5);
    in->pan->set_value(30);
    moveFader(out, -4.0);
    // Sends run outside the GUI thread, so the test has to settle before it reads the device's
    // matrix or the strip's request list.
    settle();
    const auto sent = deviceMix();
    ASSERT_TRUE(sent);
    const M panel = G_FADER_DATA.snapshot();
    // The comparison is byte for byte over the whole record, so a stale cell anywhere in it fails
    // the test, not just the three changed values.
    EXPECT_EQ(std::memcmp(&*sent, &panel, sizeof(M)), 0);
    EXPECT_TRUE(in->ioControlThreadsList.empty());
}

// No device is started here, so both links are reported as missing. A failed request must leave
// the list like a finished one, or the list would grow with each fader move.
TEST_F(StripsTest, unpluggedDeviceGivesConsoleLinesAndTheListEmpties) {
    ChannelStrip* strip = make(Kind::output, 0);
    startCapture();
    moveFader(strip, -10.0);
    settle();
    const std::string lines = captured();
    EXPECT_NE(lines.find("Symbolic link \\\\.\\BriselAudioBus0 does not exist."),
              std::string::npos);
    EXPECT_NE(lines.find("Symbolic link \\\\.\\BriselAudioBus4 does not exist."),
              std::string::npos);
    EXPECT_TRUE(strip->ioControlThreadsList.empty());
}

// A mono source on a single bus channel has nothing to spread, so a pan of 60 leaves the cell at
// about 0.501. The value is still kept and the matrix is still sent.
TEST_F(StripsTest, panOfAMonoSourceOnAMonoBusRoutesTheFaderLevelUnpanned) {
    ChannelStrip* strip = make(Kind::input, 1);
    selectBus("1", 4);
    moveFader(strip, -6.0);
    const int sends = mixSends();
    strip->pan->set_value(60);
    EXPECT_NEAR(cell(&M::OutFromIn, 4, 1), std::pow(10.0, -6.0 / 20.0), 1e-12);
    EXPECT_EQ(nonZeroCells(), 1);
    EXPECT_EQ(mixSends(), sends + 1);
    EXPECT_EQ(strip->pan_value, 60);
}

class StereoOnMonoBus : public StripsTest, public ::testing::WithParamInterface<PanCase> {};

TEST_P(StereoOnMonoBus, panBalancesTheTwoSourceChannelsIntoTheBus) {
    const PanCase c = GetParam();
    ChannelStrip* left = make(Kind::wdmOut, 2);
    make(Kind::wdmOut, 3);
    left->link_button->set_value(1);
    selectBus("2", 1);
    moveFader(left, -6.0);
    left->pan->set_value(c.pan);
    const double level = std::pow(10.0, -6.0 / 20.0);
    EXPECT_NEAR(cell(&M::WdmMicFromWdmSpeaker, 1, 2), level * c.left, 1e-12);
    EXPECT_NEAR(cell(&M::WdmMicFromWdmSpeaker, 1, 3), level * c.right, 1e-12);
    // At -90 the right share is zero, so one cell is expected; the other positions expect two.
    // Anything more would be a write outside the pair's cells.
    EXPECT_EQ(nonZeroCells(), (c.left != 0.0 ? 1 : 0) + (c.right != 0.0 ? 1 : 0));
}

// The +90 end is not in this list; stereoSourceOnMonoBusActsAsBalance checks it on an output bus.
INSTANTIATE_TEST_SUITE_P(PanPositions, StereoOnMonoBus,
                         ::testing::Values(PanCase{-90, 1.0, 0.0}, PanCase{-45, 0.75, 0.25},
                                           PanCase{0, 0.5, 0.5}, PanCase{45, 0.25, 0.75}));

} // namespace
} // namespace strips_test
