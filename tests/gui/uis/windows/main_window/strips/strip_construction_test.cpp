// Construction of the six strip kinds: controls, sizes, texts, start values, and that
// building a strip routes, sends and stores nothing.

#include "strips_fixture.h"

#include "gui/widgets/py_meter/py_meter.h"

#include <QLabel>

namespace strips_test {
namespace {

// One strip to build and what it must carry. The flags are compared with pointer nullness, so
// false demands that the control is absent, not merely hidden.
struct KindCase {
    Kind kind;
    // Zero-based. The label shows it plus one, and its parity picks the pan side: channel 3 must
    // read 4 in the label and start at pan 90.
    int channel;
    bool pan, talk, monitorButtons, link;
    int height;
    const char* fader;
};

class StripKinds : public StripsTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(StripKinds, buildsTheControlsOfItsKind) {
    const KindCase c = GetParam();
    ChannelStrip* strip = make(c.kind, c.channel);

    EXPECT_EQ(strip->objectName(), "MonoInWidget");
    EXPECT_EQ(strip->styleSheet(), channel_strip::style);
    EXPECT_EQ(strip->minimumSize(), QSize(68, c.height));
    EXPECT_EQ(strip->maximumSize(), QSize(68, c.height));
    // A control that the kind lacks is a null pointer, so the text checks further down dereference
    // it only under the same flag.
    EXPECT_EQ(strip->pan != nullptr, c.pan);
    EXPECT_EQ(strip->busLabel != nullptr, c.pan);
    EXPECT_EQ(strip->talkButton != nullptr, c.talk);
    EXPECT_EQ(strip->monitorButton != nullptr, c.monitorButtons);
    EXPECT_EQ(strip->headphoneButton != nullptr, c.monitorButtons);
    EXPECT_EQ(strip->cueButton != nullptr, c.monitorButtons);
    EXPECT_EQ(strip->link_button != nullptr, c.link);
    // These two stop the test on failure, because the next lines dereference both buttons for
    // every kind.
    ASSERT_NE(strip->soloButton, nullptr);
    ASSERT_NE(strip->muteButton, nullptr);
    EXPECT_EQ(strip->soloButton->text_, "S");
    EXPECT_EQ(strip->muteButton->text_, "M");
    if (c.monitorButtons) {
        EXPECT_EQ(strip->monitorButton->text(), "1");
        EXPECT_EQ(strip->headphoneButton->text_, "H");
        EXPECT_EQ(strip->cueButton->text_, "C");
    }
    if (c.link) {
        EXPECT_EQ(strip->link_button->text_, "ST");
    }
    if (c.pan) {
        // A left and right pair starts panned hard apart: even channels at -90, odd ones at 90.
        EXPECT_EQ(strip->pan->value, c.channel % 2 == 0 ? -90 : 90);
        EXPECT_EQ(strip->busLabel->text(), "");
    } else {
        // Without a pan knob the layout stays in place but empty, with no spacer or placeholder
        // item in it.
        EXPECT_EQ(strip->knobLayout->count(), 0);
    }
    EXPECT_EQ(strip->slider->slider->minimum(), -800);
    EXPECT_EQ(strip->slider->slider->maximum(), 60);
    // A new strip stands at the bottom of the scale, so it passes no level until a fader move or a
    // stored value raises it.
    EXPECT_EQ(strip->slider->slider->value(), -800);
    // The reset level -900 lies below the scale, so the meter holds its bottom; the reset is
    // the meter's last reading, and its held peak, not the start value 0 (a clip).
    EXPECT_EQ(strip->meter->leftValue, -600);
    EXPECT_EQ(strip->meter->rightValue, -600);
    EXPECT_EQ(strip->meter->old_leftValue, -900);
    EXPECT_EQ(strip->meter->old_rightValue, -900);
    EXPECT_EQ(strip->meter->peek_leftValue, -900);
    EXPECT_FALSE(strip->meter->isRMS);
    EXPECT_EQ(strip->label->text(),
              QStringLiteral("%1 %2").arg(kindName(c.kind)).arg(c.channel + 1));
    EXPECT_EQ(strip->micKnob, nullptr);
    EXPECT_EQ(strip->Button_48V, nullptr);
    EXPECT_EQ(strip->monitorChoiced, 1);
    EXPECT_EQ(strip->pan_value, 0);
    // pan_value and fader_value start at 0 and do not echo the widgets: at this point the slider
    // stands at -800 and a pan knob at -90 or 90.
    EXPECT_EQ(strip->fader_value, 0);
    // A request queued as a side effect of setting the start values would show in one of these two
    // lists, and a stored record would create one of the two files below.
    EXPECT_TRUE(strip->ioControlThreadsList.empty());
    EXPECT_TRUE(submissions_.empty());
    EXPECT_FALSE(fs::exists(userFile("channels.json")));
    EXPECT_FALSE(fs::exists(userFile("buses.json")));
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, StripKinds,
    ::testing::Values(
        KindCase{Kind::input, 0, true, true, false, true, 240, "image/fader_1.png"},
        KindCase{Kind::input, 1, true, true, false, false, 240, "image/fader_1.png"},
        KindCase{Kind::wdmOut, 0, true, false, false, true, 240, "image/fader_2.png"},
        KindCase{Kind::asioOut, 3, true, false, false, false, 240, "image/fader_2.png"},
        KindCase{Kind::output, 0, false, false, true, true, 200, "image/fader_3.png"},
        KindCase{Kind::output, 1, false, false, true, false, 200, "image/fader_3.png"},
        KindCase{Kind::wdmIn, 2, false, false, false, true, 200, "image/fader_3.png"},
        KindCase{Kind::asioLoopBack, 1, false, false, false, false, 200, "image/fader_3.png"}),
    [](const auto& info) {
        // Test names must be unique within the suite. Rows of the same kind differ in channel, so
        // kind plus channel is enough, as in the two input rows with 0 and 1.
        return std::string(kindName(info.param.kind)) + std::to_string(info.param.channel);
    });

TEST_F(StripsTest, defaultStripIsChannelZeroOfSectionCh) {
    // Built directly instead of through make, so just the defaults of Params act. The key counts
    // from 0 and the label from 1, hence CH0 beside CH 1.
    ChannelStrip strip({.fader_png = "image/fader_1.png"});
    EXPECT_EQ(strip.stripFlag, "CH0");
    EXPECT_EQ(strip.label->text(), "CH 1");
    EXPECT_EQ(strip.size(), QSize(68, 240));
    EXPECT_NE(strip.pan, nullptr);
    EXPECT_NE(strip.busLabel, nullptr);
    EXPECT_NE(strip.link_button, nullptr);
}

TEST_F(StripsTest, missingFaderImageIsRefused) {
    // The parameters differ from those of the test above in fader_png alone, so that field
    // decides. The constructor throws, which means no half-built strip is left to delete.
    EXPECT_THROW(ChannelStrip(ChannelStrip::Params{}), std::invalid_argument);
}

TEST_F(StripsTest, loopBackKeyAndLinkButtonFollowTheChannelIndex) {
    // An odd START_NUM puts the link buttons on odd list positions.
    ChannelStrip* first = make(Kind::asioLoopBack, 0, {.index = 13});
    ChannelStrip* second = make(Kind::asioLoopBack, 1, {.index = 13});
    // The number in the key is the start index plus the list position: 13 + 0 = 13 and 13 + 1 =
    // 14. The link button goes by that sum, so it sits on 14, the even one, although its list
    // position is 1.
    EXPECT_EQ(first->stripFlag, "ASIOLOOPBACK_13");
    EXPECT_EQ(first->link_button, nullptr);
    EXPECT_EQ(second->stripFlag, "ASIOLOOPBACK_14");
    EXPECT_NE(second->link_button, nullptr);
    // The list position stays relative to the section and does not take in the start index.
    EXPECT_EQ(second->listIndex, 1);
}

TEST_F(StripsTest, microphoneStripIsTwiceAsWide) {
    ChannelStrip* mic = make(Kind::input, 0, {.isMic = true});
    // Twice the 68 of a plain strip; the added half makes room for the microphone column held by
    // inputLayout.
    EXPECT_EQ(mic->width(), 136);
    EXPECT_NE(mic->inputLayout, nullptr);
}

TEST_F(StripsTest, indexOutsideTheArraysIsReportedAndNeverTouchesThem) {
    // The fill makes a stray read visible: an index clamped or wrapped into the array would show
    // -100 instead of the meter's bottom, -600.
    G_METER_DATA.INPUT_METER.fill(-100);
    // The report is printed while the strip is being built, so capturing has to start before make.
    startCapture();
    ChannelStrip* strip =
        make(Kind::input, 0, {.index = 40, .meterData = &G_METER_DATA.INPUT_METER});
    const std::string lines = captured();
    EXPECT_NE(lines.find("Channel index 40 of INPUT_40 is outside 0 to 31"), std::string::npos);
    // The strip exists despite the bad index, and a meter update on it must be harmless: the start
    // reading stays.
    strip->updateMeter();
    EXPECT_EQ(strip->meter->leftValue, -600);
}

TEST_F(StripsTest, meterShowsItsChannelAndTheNextOne) {
    G_METER_DATA.OUTPUT_METER.fill(METER_SILENCE_DB);
    ChannelStrip* left = make(Kind::output, 0, {.meterData = &G_METER_DATA.OUTPUT_METER});
    make(Kind::output, 1, {.meterData = &G_METER_DATA.OUTPUT_METER});
    ChannelStrip* last = make(Kind::output, 31, {.meterData = &G_METER_DATA.OUTPUT_METER});
    ChannelStrip* none = make(Kind::output, 2);
    // Written after the strips were built: they hold a pointer to the array and read it at each
    // update, so later levels must show up.
    G_METER_DATA.OUTPUT_METER[0] = -120;
    G_METER_DATA.OUTPUT_METER[1] = -300;
    G_METER_DATA.OUTPUT_METER[31] = -50;
    for (ChannelStrip* strip : {left, last, none}) {
        strip->updateMeter();
    }
    EXPECT_EQ(left->meter->leftValue, -120);
    EXPECT_EQ(left->meter->rightValue, -300); // read whatever the link state
    EXPECT_EQ(last->meter->leftValue, -50);   // no channel 32 is read
    EXPECT_EQ(none->meter->leftValue, -600);  // no array: the meter is never touched
    EXPECT_FALSE(left->meter->isStereo);
    // The meter's stereo state follows the link button at once, without another updateMeter call.
    left->link_button->set_value(1);
    EXPECT_TRUE(left->meter->isStereo);
}

TEST_F(StripsTest, recordsThatAreNotMapsAreReplacedWithALine) {
    // An array and a string stand where maps keyed by device id are expected. Building the strips
    // must cope with both, and the replacement comes with the first store.
    G_BUSES_INFO = json::array({1, 2});
    G_ALL_CHANNELS_STEREO_INFO = "broken";
    ChannelStrip* out0 = make(Kind::output, 0);
    make(Kind::output, 1);
    startCapture();
    // The fader move stores a strip record and the link button stores a stereo link, so each
    // global is replaced by its own action and each prints its own line.
    moveFader(out0, -2.0);
    out0->link_button->set_value(1);
    const std::string lines = captured();
    EXPECT_NE(lines.find("The stored strip records were not a map; starting a new one"),
              std::string::npos);
    EXPECT_NE(lines.find("The stored stereo links were not a map; starting a new one"),
              std::string::npos);
    // Reading the files back shows that the change which triggered the replacement was itself
    // kept, under device id and then strip key.
    EXPECT_EQ(userJson("buses.json")["0x0001"]["OUTPUT_0"]["fader_value"], -2.0);
    EXPECT_EQ(userJson("stereoSet.json")["0x0001"]["OUTPUT_0"], true);
}

} // namespace
} // namespace strips_test
