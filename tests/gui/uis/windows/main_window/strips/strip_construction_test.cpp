// Construction of the six strip kinds: controls, sizes, texts, start values, and that
// building a strip routes, sends and stores nothing.

#include "strips_fixture.h"

#include "gui/widgets/py_meter/py_meter.h"

#include <QLabel>

namespace strips_test {
namespace {

struct KindCase {
    Kind kind;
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
    EXPECT_EQ(strip->pan != nullptr, c.pan);
    EXPECT_EQ(strip->busLabel != nullptr, c.pan);
    EXPECT_EQ(strip->talkButton != nullptr, c.talk);
    EXPECT_EQ(strip->monitorButton != nullptr, c.monitorButtons);
    EXPECT_EQ(strip->headphoneButton != nullptr, c.monitorButtons);
    EXPECT_EQ(strip->cueButton != nullptr, c.monitorButtons);
    EXPECT_EQ(strip->link_button != nullptr, c.link);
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
        EXPECT_EQ(strip->pan->value, c.channel % 2 == 0 ? -90 : 90);
        EXPECT_EQ(strip->busLabel->text(), "");
    } else {
        EXPECT_EQ(strip->knobLayout->count(), 0);
    }
    EXPECT_EQ(strip->slider->slider->minimum(), -800);
    EXPECT_EQ(strip->slider->slider->maximum(), 60);
    EXPECT_EQ(strip->slider->slider->value(), -800);
    // The reset level -900 lies below the scale, so the meter holds its bottom.
    EXPECT_EQ(strip->meter->leftValue, -600);
    EXPECT_EQ(strip->meter->rightValue, -600);
    EXPECT_FALSE(strip->meter->isRMS);
    EXPECT_EQ(strip->label->text(),
              QStringLiteral("%1 %2").arg(kindName(c.kind)).arg(c.channel + 1));
    EXPECT_EQ(strip->micKnob, nullptr);
    EXPECT_EQ(strip->Button_48V, nullptr);
    EXPECT_EQ(strip->monitorChoiced, 1);
    EXPECT_EQ(strip->pan_value, 0);
    EXPECT_EQ(strip->fader_value, 0);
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
        return std::string(kindName(info.param.kind)) + std::to_string(info.param.channel);
    });

TEST_F(StripsTest, defaultStripIsChannelZeroOfSectionCh) {
    ChannelStrip strip({.fader_png = "image/fader_1.png"});
    EXPECT_EQ(strip.stripFlag, "CH0");
    EXPECT_EQ(strip.label->text(), "CH 1");
    EXPECT_EQ(strip.size(), QSize(68, 240));
    EXPECT_NE(strip.pan, nullptr);
    EXPECT_NE(strip.busLabel, nullptr);
    EXPECT_NE(strip.link_button, nullptr);
}

TEST_F(StripsTest, missingFaderImageIsRefused) {
    EXPECT_THROW(ChannelStrip(ChannelStrip::Params{}), std::invalid_argument);
}

TEST_F(StripsTest, loopBackKeyAndLinkButtonFollowTheChannelIndex) {
    // An odd START_NUM puts the link buttons on odd list positions.
    ChannelStrip* first = make(Kind::asioLoopBack, 0, {.index = 13});
    ChannelStrip* second = make(Kind::asioLoopBack, 1, {.index = 13});
    EXPECT_EQ(first->stripFlag, "ASIOLOOPBACK_13");
    EXPECT_EQ(first->link_button, nullptr);
    EXPECT_EQ(second->stripFlag, "ASIOLOOPBACK_14");
    EXPECT_NE(second->link_button, nullptr);
    EXPECT_EQ(second->listIndex, 1);
}

TEST_F(StripsTest, microphoneStripIsTwiceAsWide) {
    ChannelStrip* mic = make(Kind::input, 0, {.isMic = true});
    EXPECT_EQ(mic->width(), 136);
    EXPECT_NE(mic->inputLayout, nullptr);
}

TEST_F(StripsTest, indexOutsideTheArraysIsReportedAndNeverTouchesThem) {
    G_METER_DATA.INPUT_METER.fill(-100);
    startCapture();
    ChannelStrip* strip =
        make(Kind::input, 0, {.index = 40, .meterData = &G_METER_DATA.INPUT_METER});
    const std::string lines = captured();
    EXPECT_NE(lines.find("Channel index 40 of INPUT_40 is outside 0 to 31"), std::string::npos);
    strip->updateMeter();
    EXPECT_EQ(strip->meter->leftValue, -600);
}

} // namespace
} // namespace strips_test
