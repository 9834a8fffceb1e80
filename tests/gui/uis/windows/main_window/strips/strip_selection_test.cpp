// Bus selection, mute and solo, stereo link, talk and monitor buttons.

#include "strips_fixture.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>

namespace strips_test {
namespace {

using M = MIXER_MIX_DATA_STRUCT;

// Fixture with strips of every kind. A test has to call build() first, since the pointers are null
// until then.
class Mixer : public StripsTest {
protected:
    // The order within a kind matters: a strip's stereo partner is the one after it in its list.
    // There is a single wdmOut, asioOut and wdmIn strip, so none of these can be linked unless a
    // test makes another.
    void build() {
        in0 = make(Kind::input, 0);
        in1 = make(Kind::input, 1);
        in2 = make(Kind::input, 2);
        wdm0 = make(Kind::wdmOut, 0);
        asio0 = make(Kind::asioOut, 0);
        out0 = make(Kind::output, 0);
        out1 = make(Kind::output, 1);
        out2 = make(Kind::output, 2);
        out3 = make(Kind::output, 3);
        rec0 = make(Kind::wdmIn, 0);
        loop0 = make(Kind::asioLoopBack, 0, {.index = 12});
    }
    // Asks for the strip's own hidden state. In Qt, isVisible() would also be false while a parent
    // window is not shown, which says nothing about the strip.
    static bool shown(const ChannelStrip* strip) { return !strip->isHidden(); }

    ChannelStrip *in0{}, *in1{}, *in2{}, *wdm0{}, *asio0{}, *out0{}, *out1{}, *out2{}, *out3{},
        *rec0{}, *loop0{};
};

// The selection holds one entry per channel, with the bus kind as key and a channel number from 0.
// The label counts from 1, so channels 2 and 3 read "output 3-4".
TEST_F(Mixer, stereoOutputPairGivesTwoEntriesAndAMonoRecordingBusOne) {
    build();
    out2->link_button->set_value(1);
    out2->selected();
    EXPECT_EQ(G_BUS_SELECTED, json::parse(R"([{"1": 2}, {"1": 3}])"));
    EXPECT_EQ(in0->busLabel->text(), "@output 3-4");
    rec0->selected();
    EXPECT_EQ(G_BUS_SELECTED, json::parse(R"([{"2": 0}])"));
    loop0->selected();
    EXPECT_EQ(G_BUS_SELECTED, json::parse(R"([{"7": 12}])"));
    // Both the flag and the bus entry use the strip's index 12, not its place in the list.
    EXPECT_EQ(G_STORE_BUS_FLAG["SELECTED_BUS_FLAG"], "ASIOLOOPBACK_12");
}

TEST_F(Mixer, exactlyOneBusStripCarriesTheSelectedLook) {
    build();
    // The order jumps between the kinds, so the previous strip often sits in another list and has
    // to lose its selected look there too.
    for (ChannelStrip* bus : {out0, out3, rec0, loop0, out1}) {
        bus->selected();
        for (ChannelStrip* other : {out0, out1, out2, out3, rec0, loop0}) {
            EXPECT_EQ(other->styleSheet(),
                      other == bus ? channel_strip::styleSelected : channel_strip::style);
        }
        for (ChannelStrip* source : {in0, wdm0, asio0}) {
            EXPECT_EQ(source->styleSheet(), channel_strip::style);
        }
    }
}

TEST_F(Mixer, sourceStripSelectionChangesNoBus) {
    build();
    out1->selected();
    // A copy of the JSON value, so a later change to the global cannot alter what it is compared
    // with.
    const json before = G_BUS_SELECTED;
    in1->selected();
    // A real click takes the path from button to strip selection, which for a source must stop
    // short of the bus.
    QTest::mouseClick(wdm0->muteButton, Qt::LeftButton);
    EXPECT_EQ(G_BUS_SELECTED, before);
    EXPECT_EQ(out1->styleSheet(), channel_strip::styleSelected);
}

TEST_F(Mixer, busKindDecidesWhichInputsAndTalkButtonsShow) {
    build();
    in0->link_button->set_value(1); // in1 becomes the hidden half
    struct Case {
        ChannelStrip* bus;
        bool inputs;
        bool talk;
    };
    // The loopback bus hides the inputs and the last case goes back to an output, so inputs and
    // talk buttons have to reappear, not just vanish.
    for (const Case c : {Case{out0, true, true}, Case{rec0, true, false}, Case{loop0, false, false},
                         Case{out1, true, true}}) {
        c.bus->selected();
        EXPECT_EQ(shown(in0), c.inputs);
        EXPECT_EQ(shown(in2), c.inputs);
        // Showing the inputs again must skip the right half of a linked pair, or the pair would
        // appear as two strips.
        EXPECT_FALSE(shown(in1)); // the hidden half stays hidden
        EXPECT_EQ(!in0->talkButton->isHidden(), c.talk);
        EXPECT_EQ(!in2->talkButton->isHidden(), c.talk);
        EXPECT_TRUE(shown(wdm0));
        EXPECT_TRUE(shown(asio0));
        for (ChannelStrip* source : {in0, in1, in2, wdm0, asio0}) {
            // Every source names the selected bus, including the ones that are hidden at that
            // moment.
            EXPECT_EQ(source->busLabel->text(), "@" + c.bus->label->text());
        }
    }
}

// On a stereo bus a stereo source's pan is ignored and the control shows the centre; on a
// mono bus it is the balance the source plays, and the control keeps showing it.
TEST_F(Mixer, stereoSourcesShowACentredPanOnAStereoBusAndTheirBalanceOnAMonoOne) {
    build();
    out2->link_button->set_value(1);
    // The flag is set by hand because wdm0 has no partner in its list, and because a real link
    // would centre the pan itself and hide what is tested.
    wdm0->isStereo = true; // a pair whose link was made earlier
    struct Case {
        ChannelStrip* bus;
        int shown;
    };
    for (const Case c : {Case{out0, -40}, Case{out2, 0}, Case{rec0, -40}}) {
        // Assigning the field skips the handler that set_value() runs. It is repeated for each
        // case, since the stereo bus leaves the control at 0.
        wdm0->pan->value = -40;
        c.bus->selected();
        EXPECT_EQ(wdm0->pan->value, c.shown) << c.bus->label->text().toStdString();
        // in0 is mono, so its pan stays at the mono default of -90 on every bus.
        EXPECT_EQ(in0->pan->value, -90);
    }
}

TEST_F(Mixer, busStripOutsideEveryListStillRecallsAndLabels) {
    build();
    out0->selected();
    // Built directly and not through make(), so no strip list holds it and a search through the
    // lists cannot find it.
    ChannelStrip stray({.fader_png = "image/fader_3.png", .isOutput = true, .index = 9});
    stray.selected();
    // The routing target stays on out0 while the stored bus name moves to the stray strip, and the
    // source labels get an empty bus name after the "@".
    EXPECT_EQ(G_BUS_SELECTED, json::parse(R"([{"1": 0}])"));
    EXPECT_EQ(G_STORE_BUS_FLAG["SELECTED_BUS_FLAG"], "CH9");
    EXPECT_EQ(in0->busLabel->text(), "@");
}

TEST_F(Mixer, anyMouseButtonOnTheStripSelectsIt) {
    build();
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton, Qt::LeftButton}) {
        // Cleared before each click, so a button that selects nothing cannot pass on the result of
        // the one before.
        G_BUS_SELECTED = json::array();
        QTest::mouseClick(out3, button, Qt::NoModifier, QPoint(30, 190));
        EXPECT_EQ(G_BUS_SELECTED, json::parse(R"([{"1": 3}])"));
    }
}

TEST_F(Mixer, faderPressAndButtonClickSelectTheBus) {
    build();
    // Calls the fader's selected() directly, so this checks the way from fader to strip and not
    // the mouse press itself.
    out2->slider->selected();
    EXPECT_EQ(G_BUS_SELECTED, json::parse(R"([{"1": 2}])"));
    QTest::mouseClick(rec0->soloButton, Qt::LeftButton);
    EXPECT_EQ(G_BUS_SELECTED, json::parse(R"([{"2": 0}])"));
}

// ---- mute and solo --------------------------------------------------------------------

TEST_F(Mixer, muteOfASourceChangesOnlyItsCellsForTheSelectedBus) {
    build();
    // The fader is moved once for each bus, so both cells hold 1.0 before the mute. Only the cell
    // of out1, the bus selected last, may drop to zero.
    out0->selected();
    moveFader(in0, 0.0);
    out1->selected();
    moveFader(in0, 0.0);
    in0->muteButton->set_value(1);
    EXPECT_EQ(cell(&M::OutFromIn, 1, 0), 0.0);
    EXPECT_EQ(cell(&M::OutFromIn, 0, 0), 1.0);
    EXPECT_TRUE(in0->isMute);
}

TEST_F(Mixer, makeMuteStatusFalseRoutesTheFaderTwice) {
    build();
    moveFader(out0, -6.0);
    out0->makeMuteStatus(true);
    EXPECT_EQ(entry(&M::Out, 0), 0.0);
    // Drops the sends made by the fader move and the mute, so the two counted below come from the
    // unmute alone.
    submissions_.clear();
    out0->makeMuteStatus(false);
    EXPECT_EQ(mixSends(), 2);
    EXPECT_NEAR(entry(&M::Out, 0), std::pow(10.0, -6.0 / 20.0), 1e-12);
    EXPECT_FALSE(out0->isMute);
}

// soloMakeMuteStatus marks the strips that the solo itself muted. Ending the last solo unmutes
// only those, which keeps mutes set by hand.
TEST_F(Mixer, soloMutesTheGroupAndTheLastSoloRestoresIt) {
    build();
    in2->muteButton->set_value(1); // muted before the solo: stays muted
    // The first solo of the group mutes every other source. in2 is muted already, so it gets no
    // mark.
    in0->soloButton->set_value(1);
    EXPECT_FALSE(in0->isMute);
    for (ChannelStrip* other : {in1, in2, wdm0, asio0}) {
        EXPECT_TRUE(other->isMute);
    }
    EXPECT_TRUE(in1->soloMakeMuteStatus);
    EXPECT_FALSE(in2->soloMakeMuteStatus);
    for (ChannelStrip* bus : {out0, out1, rec0, loop0}) {
        EXPECT_FALSE(bus->isMute); // source solo never touches buses
    }

    // Since in0 is soloed already, this counts as joining: the other strips keep their mute and
    // their marks.
    wdm0->soloButton->set_value(1); // joins the solo: unmutes itself only
    EXPECT_FALSE(wdm0->isMute);
    EXPECT_TRUE(in1->isMute);

    in0->soloButton->set_value(0); // others still soloed: mutes itself, keeps its flag
    EXPECT_TRUE(in0->isMute);
    EXPECT_FALSE(in0->soloMakeMuteStatus);

    // No solo is left, so the marked in1 and asio0 come back. in2 was muted by hand and in0 muted
    // itself without a mark, so both stay muted.
    wdm0->soloButton->set_value(0); // the last solo ends
    EXPECT_FALSE(in1->isMute);
    EXPECT_FALSE(asio0->isMute);
    EXPECT_TRUE(in2->isMute);
    EXPECT_TRUE(in0->isMute); // its flag was never set by a starting solo
}

// Each bus kind is its own solo group. Soloing rec0 finds no other recording strip to mute, and
// soloing out1 mutes only the outputs beside it.
TEST_F(Mixer, soloOfABusKindStaysInItsKind) {
    build();
    rec0->soloButton->set_value(1);
    for (ChannelStrip* strip : {out0, out1, loop0, in0, wdm0}) {
        EXPECT_FALSE(strip->isMute);
    }
    out1->soloButton->set_value(1);
    for (ChannelStrip* strip : {out0, out2, out3}) {
        EXPECT_TRUE(strip->isMute);
    }
    EXPECT_FALSE(rec0->isMute);
}

// The hidden half is skipped when strips are muted, but its solo still counts when the group is
// asked whether a solo is on.
TEST_F(Mixer, soloLeavesHiddenHalvesAloneButCountsTheirSolo) {
    build();
    in0->link_button->set_value(1);
    in0->soloButton->set_value(1);
    EXPECT_TRUE(in2->isMute);
    EXPECT_FALSE(in1->isMute); // solo never mutes the hidden half
    in0->soloButton->set_value(0);
    EXPECT_FALSE(in2->isMute);

    in1->soloButton->set_value(1); // a solo left on in the hidden half
    in2->soloButton->set_value(1); // counts: in2 only unmutes itself
    EXPECT_FALSE(in2->isMute);
    // The solo in the hidden in1 is still on, so in2 is not the last one and mutes itself instead
    // of restoring the group.
    in2->soloButton->set_value(0);
    EXPECT_TRUE(in2->isMute);
}

// ---- stereo link ------------------------------------------------------------------------

TEST_F(Mixer, linkCentresBothPansWithoutRoutingAndTheNextMoveWritesBoth) {
    build();
    out0->selected();
    moveFader(in0, -10.0);
    moveFader(in1, -20.0);
    // Taken after both fader moves. The comparison below shows that linking leaves the matrix
    // alone, although both pans change.
    const M before = G_FADER_DATA.snapshot();
    in0->link_button->set_value(1);
    EXPECT_EQ(in0->pan->value, 0);
    EXPECT_EQ(in1->pan->value, 0);
    EXPECT_EQ(in0->label->text(), "input 1-2");
    EXPECT_TRUE(in0->isStereo);
    EXPECT_TRUE(in1->beLinkedStereo);
    EXPECT_TRUE(in1->isHidden());
    EXPECT_EQ(in0->nextChannel, in1);
    // The slider counts in tenths of a dB, so -100 is the left fader's -10.0 dB. The partner has
    // given up its own -20.0.
    EXPECT_EQ(in1->slider->slider->value(), -100);
    EXPECT_TRUE(in0->meter->isStereo);
    const M after = G_FADER_DATA.snapshot();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(M)), 0);

    moveFader(in0, -6.0);
    // The bus is mono and the linked pan is centred, so each source channel gets half the level:
    // 0.501 * 0.5 is about 0.251.
    const double half = std::pow(10.0, -6.0 / 20.0) * 0.5;
    EXPECT_NEAR(cell(&M::OutFromIn, 0, 0), half, 1e-12);
    EXPECT_NEAR(cell(&M::OutFromIn, 0, 1), half, 1e-12);
    // The link is stored once, under the left strip's name; the partner gets no entry.
    EXPECT_EQ(userJson("stereoSet.json"), json::parse(R"({"0x0001": {"INPUT_0": true}})"));
}

TEST_F(Mixer, unlinkResetsThePansAndRoutesThePartnerMono) {
    build();
    out0->selected();
    in0->link_button->set_value(1);
    moveFader(in0, 0.0);
    // The partner takes over the pair's level as a mono source. Its cell goes from the centred 0.5
    // to 1.0, since a mono source on a mono bus ignores its pan.
    in0->link_button->set_value(0);
    EXPECT_EQ(in0->pan->value, -90);
    EXPECT_EQ(in1->pan->value, 90);
    EXPECT_FALSE(in1->isHidden());
    EXPECT_FALSE(in1->beLinkedStereo);
    EXPECT_EQ(in0->label->text(), "input 1");
    EXPECT_EQ(cell(&M::OutFromIn, 0, 1), 1.0); // the partner, mono at 0 dB
    // The left half keeps its stereo cell (centred: half the level) until its own next change.
    EXPECT_NEAR(cell(&M::OutFromIn, 0, 0), 0.5, 1e-12);
    // Unlinking writes false and does not erase the entry.
    EXPECT_EQ(userJson("stereoSet.json")["0x0001"]["INPUT_0"], false);
}

TEST_F(Mixer, linkOfAMutedStripMutesThePartner) {
    build();
    in0->muteButton->set_value(1);
    in0->link_button->set_value(1);
    EXPECT_TRUE(in1->isMute);
    EXPECT_EQ(in1->muteButton->value, 1);
}

TEST_F(Mixer, linkOfABusMakesItsNextSelectionAPair) {
    build();
    // build() makes only one recording strip, so rec0 needs this second one as its partner.
    make(Kind::wdmIn, 1);
    rec0->link_button->set_value(1);
    EXPECT_TRUE(rec0->isStereo);
    rec0->selected();
    EXPECT_EQ(G_BUS_SELECTED.size(), 2u);
}

// A link without a partner has to leave no trace: no stereo flag, no next strip and no
// stereoSet.json, only a console line.
TEST_F(Mixer, lastStripOfItsListHasNoPartnerAndChangesNoOtherStrip) {
    build();
    startCapture();
    in2->link_button->set_value(1);
    const std::string lines = captured();
    EXPECT_NE(lines.find("INPUT_2 has no stereo partner at list position 3"), std::string::npos);
    EXPECT_FALSE(in2->isStereo);
    EXPECT_EQ(in2->nextChannel, nullptr);
    EXPECT_NE(in2->link_button, nullptr);
    EXPECT_FALSE(fs::exists(userFile("stereoSet.json")));
}

// ---- talk and monitor ---------------------------------------------------------------------

class Talk : public Mixer {
protected:
    // build() has to run after the base set-up. The erase relies on the placeholder being in
    // G_TALK_INFO, since erasing from an empty list is undefined.
    void SetUp() override {
        Mixer::SetUp();
        build();
        G_TALK_INFO.erase(G_TALK_INFO.begin()); // most cases start past the first talk-off
    }
    // Counts a strip's entries over all buses. The placeholder is not counted, as it belongs to no
    // strip.
    int entriesOf(const ChannelStrip* strip) const {
        return static_cast<int>(
            std::count_if(G_TALK_INFO.begin(), G_TALK_INFO.end(),
                          [&](const TalkEntry& e) { return e.strip == strip; }));
    }
};

// Strip and bus together identify an entry. The second fader move therefore replaces the level of
// the entry made at -12 dB and adds none.
TEST_F(Talk, talkOnTwiceForOneBusKeepsOneEntryWithTheNewLevel) {
    out0->selected();
    moveFader(in0, -12.0);
    in0->talkButton->set_value(1);
    moveFader(in0, -3.0); // a routed change with talk on
    ASSERT_EQ(entriesOf(in0), 1);
    EXPECT_EQ(G_TALK_INFO.back().faderValue, -3.0);
    EXPECT_EQ(G_TALK_INFO.back().toBus, json::parse(R"([{"1": 0}])"));
}

TEST_F(Talk, entriesAreKeptPerBusAndRemovedForTheCurrentOneOnly) {
    out0->selected();
    in0->talkButton->set_value(1);
    out1->selected(); // a record exists for nothing: talk is reset to off for this bus
    in0->talkButton->set_value(1);
    ASSERT_EQ(entriesOf(in0), 2);
    // Only the entry for out1, the selected bus, goes. The one made for out0 stays, as its toBus
    // shows.
    in0->talkButton->set_value(0);
    ASSERT_EQ(entriesOf(in0), 1);
    EXPECT_EQ(G_TALK_INFO.back().toBus, json::parse(R"([{"1": 0}])"));
}

// The talk status is still set on a recording bus, but an entry is made only for routes with bus
// key 1.
TEST_F(Talk, onlyOutputBusRoutesAreRecorded) {
    rec0->selected();
    in0->talkButton->set_value(1);
    EXPECT_TRUE(in0->talkStatus);
    EXPECT_EQ(entriesOf(in0), 0);
}

TEST_F(Talk, firstTalkOffOfARunOnlyDropsThePlaceholder) {
    // Puts back the placeholder that SetUp() took out. The settings file is removed as well, so
    // finding it later would mean that setTalk() had stored something.
    G_TALK_INFO = {TalkEntry{}};
    fs::remove(userFile("channels.json"));
    in0->setTalk(false);
    EXPECT_TRUE(G_TALK_INFO.empty());
    EXPECT_FALSE(fs::exists(userFile("channels.json"))); // nothing stored
}

TEST_F(Talk, talkOffRemovesTheOwnEntryEvenWhenThePlaceholderCameFirst) {
    // The bus is selected before the placeholder goes in, because a selection can reset talk and
    // might otherwise use the placeholder up.
    out0->selected();
    G_TALK_INFO = {TalkEntry{}};
    in0->talkButton->set_value(1); // the placeholder is skipped when matching
    ASSERT_EQ(entriesOf(in0), 1);
    in0->talkButton->set_value(0);
    EXPECT_EQ(entriesOf(in0), 0);
    EXPECT_TRUE(G_TALK_INFO.empty());
}

TEST_F(Talk, aTornDownStripTakesItsEntriesWithIt) {
    out0->selected();
    in2->talkButton->set_value(1);
    ASSERT_EQ(entriesOf(in2), 1);
    // in2 is the last input, so pop_back() takes out exactly this strip. It has to leave the list
    // before the delete, or the list would keep a dangling pointer.
    G_IN_MIXER_STRIP_LIST.pop_back();
    delete in2;
    // An entry that is neither the placeholder nor tied to a strip would be the remains of the
    // deleted one.
    EXPECT_TRUE(std::none_of(G_TALK_INFO.begin(), G_TALK_INFO.end(),
                             [](const TalkEntry& e) { return !e.isPlaceholder() && !e.strip; }));
}

TEST_F(Mixer, monitorButtonTakesTheChosenMonitorAndThePartnerFollows) {
    build();
    G_MONITOR_CHOICED = 2;
    out0->link_button->set_value(1);
    // The button shows the number of the chosen monitor while on. Switching it off gives "x" and
    // 0, and the linked out1 takes on both states.
    out0->monitorButton->set_value(1);
    EXPECT_EQ(out0->monitorButton->text(), "2");
    EXPECT_EQ(out0->monitorChoiced, 2);
    EXPECT_EQ(out1->monitorChoiced, 2);
    EXPECT_EQ(out1->monitorButton->text(), "2");
    // The partner's state is stored under its own name, so it can be read back without the left
    // strip.
    EXPECT_EQ(userJson("buses.json")["0x0001"]["OUTPUT_1"]["monitorStatus"], true);
    out0->monitorButton->set_value(0);
    EXPECT_EQ(out0->monitorButton->text(), "x");
    EXPECT_EQ(out0->monitorChoiced, 0);
    EXPECT_EQ(out1->monitorChoiced, 0);

    out0->headphoneButton->set_value(1);
    out0->cueButton->set_value(1);
    EXPECT_TRUE(out1->headphoneStatus && out1->cueStatus);
    // The partner's own buttons are set, so its handlers store it.
    EXPECT_EQ(out1->headphoneButton->value, 1);
    EXPECT_EQ(out1->cueButton->value, 1);
    EXPECT_EQ(userJson("buses.json")["0x0001"]["OUTPUT_1"]["headphoneStatus"], true);
    out0->headphoneButton->set_value(0);
    EXPECT_EQ(out1->headphoneButton->value, 0);
    EXPECT_FALSE(out1->headphoneStatus);
    EXPECT_EQ(userJson("buses.json")["0x0001"]["OUTPUT_1"]["headphoneStatus"], false);
    out2->headphoneButton->set_value(1); // not linked: touches nobody else
    EXPECT_FALSE(out3->headphoneStatus);
}

// The soloed strip starts out muted here. Starting a solo has to clear that mute and route again,
// or the whole group would be silent.
TEST_F(Mixer, theFirstSoloOfAGroupUnmutesTheSoloedStrip) {
    build();
    out0->selected();
    moveFader(in0, 0.0);
    in0->muteButton->set_value(1);
    ASSERT_EQ(cell(&M::OutFromIn, 0, 0), 0.0);
    in0->soloButton->set_value(1);
    EXPECT_FALSE(in0->isMute);
    EXPECT_EQ(in0->muteButton->value, 0);
    EXPECT_EQ(cell(&M::OutFromIn, 0, 0), 1.0); // routed again at its fader level
    EXPECT_TRUE(in1->isMute);
}

TEST_F(Talk, talkOffWithNoEntryForTheBusRemovesNothingAndStoresTheStrip) {
    out0->selected();
    in0->talkButton->set_value(1);
    // The only entry belongs to out0. With out1 selected, the talk-off below finds nothing that
    // matches strip and bus.
    out1->selected();
    // Removed after the selection, so the file found at the end can only have been written by
    // setTalk().
    fs::remove(userFile("channels.json"));
    const std::size_t entries = G_TALK_INFO.size();
    in0->setTalk(false);
    EXPECT_FALSE(in0->talkStatus);
    ASSERT_EQ(G_TALK_INFO.size(), entries);
    EXPECT_EQ(G_TALK_INFO.back().toBus, json::parse(R"([{"1": 0}])"));
    ASSERT_TRUE(fs::exists(userFile("channels.json")));
    EXPECT_EQ(userJson("channels.json")["0x0001"]["OUTPUT_1"]["INPUT_0"]["talkStatus"], false);
}

} // namespace
} // namespace strips_test
