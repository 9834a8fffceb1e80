// The six builders for the shipped devices, the device-section check that guards a
// rebuild, the teardown and the meter refresh.
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/mixer.h"
#include "gui/widgets/py_meter/py_meter.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "window_fixture.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSlider>

namespace {

using window_test::json;
using window_test::runDeferredDeletes;
using window_test::StdoutCapture;
using window_test::WindowTest;

// One value for the flags a strip carries, so that a loop can compare each list with a single
// expected kind.
enum class Kind { Input, WdmOut, AsioOut, Output, WdmIn, Loop };

// The first flag found set decides. A strip with none of the five tested flags counts as Loop, so
// Loop stands for the absence of the others and not for a flag of its own.
Kind kindOf(const ChannelStrip& strip) {
    if (strip.isInput)
        return Kind::Input;
    if (strip.isWdmOut)
        return Kind::WdmOut;
    if (strip.isAsioOut)
        return Kind::AsioOut;
    if (strip.isOutput)
        return Kind::Output;
    if (strip.isWdmIn)
        return Kind::WdmIn;
    return Kind::Loop;
}

// Reads the strips in layout order. An item that is no ChannelStrip gives a null pointer that
// keeps its place, so a comparison with a strip list fails instead of passing over it.
std::vector<ChannelStrip*> stripsIn(const Mixer& mixer) {
    std::vector<ChannelStrip*> strips;
    for (int i = 0; i < mixer.scroll_area_layout->count(); ++i) {
        strips.push_back(
            dynamic_cast<ChannelStrip*>(mixer.scroll_area_layout->itemAt(i)->widget()));
    }
    return strips;
}

// Gives the expected content of a mixer that several kinds share: the lists are joined in the
// order they are named, which is the order the strips must have in the layout.
StripList concat(std::initializer_list<const StripList*> lists) {
    StripList all;
    for (const StripList* list : lists) {
        all.insert(all.end(), list->begin(), list->end());
    }
    return all;
}

class StripBuild : public WindowTest, public ::testing::WithParamInterface<std::string> {
protected:
    // A failed ASSERT here returns from this helper only, and the test body goes on; the size
    // checks that follow in the test are what stop it then.
    void build(const json& section) {
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), section));
    }
};

TEST_P(StripBuild, EachSectionHoldsItsKindsInOrder) {
    const json section = deviceSection(GetParam());
    build(section);
    // TOTAL is cast to the type of size(), so the comparisons below do not mix signed and unsigned
    // numbers.
    const auto total = [&section](const char* kind) {
        return static_cast<std::size_t>(section.at(kind).at("TOTAL").get<int>());
    };
    // The sizes are asserted before the contents, because the loops further down would pass over
    // an empty list without checking anything.
    ASSERT_EQ(G_IN_MIXER_STRIP_LIST.size(), total("INPUT"));
    ASSERT_EQ(G_WDM_OUT_MIXER_STRIP_LIST.size(), total("WDM_OUT"));
    ASSERT_EQ(G_ASIO_OUT_MIXER_STRIP_LIST.size(), total("ASIO_OUT"));
    ASSERT_EQ(G_OUT_MIXER_STRIP_LIST.size(), total("OUTPUT"));
    ASSERT_EQ(G_WDM_IN_MIXER_STRIP_LIST.size(), total("WDM_IN"));
    ASSERT_EQ(G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST.size(), total("ASIO_LOOPBACK"));

    MainWindow& w = window();
    // These compare pointers, so the same strips must stand in the list and in the layout, in the
    // same order. Playback holds WDM_OUT before ASIO_OUT; output holds OUTPUT, then WDM_IN, then
    // the loop-back strips.
    EXPECT_EQ(stripsIn(*w.mixer_input), G_IN_MIXER_STRIP_LIST);
    EXPECT_EQ(stripsIn(*w.mixer_playback),
              concat({&G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST}));
    EXPECT_EQ(stripsIn(*w.mixer_output),
              concat({&G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                      &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}));

    const std::pair<const StripList*, Kind> lists[] = {
        {&G_IN_MIXER_STRIP_LIST, Kind::Input},
        {&G_WDM_OUT_MIXER_STRIP_LIST, Kind::WdmOut},
        {&G_ASIO_OUT_MIXER_STRIP_LIST, Kind::AsioOut},
        {&G_OUT_MIXER_STRIP_LIST, Kind::Output},
        {&G_WDM_IN_MIXER_STRIP_LIST, Kind::WdmIn},
        {&G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST, Kind::Loop}};
    for (const auto& [list, kind] : lists) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            const ChannelStrip& strip = *list->at(i);
            EXPECT_EQ(kindOf(strip), kind);
            // listIndex counts from 0 within the strip's own list. It differs from index for
            // loop-back strips, whose index starts at START_NUM.
            EXPECT_EQ(strip.listIndex, static_cast<int>(i));
            EXPECT_EQ(strip.height(), strip.isBusStrip() ? 200 : 240);
            // The slider counts in tenths of a decibel, so its range of -800 to 60 is -80 dB to +6
            // dB.
            EXPECT_EQ(strip.slider->slider->minimum(), -800);
            EXPECT_EQ(strip.slider->slider->maximum(), 60);
        }
    }
    const json& loop = section.at("ASIO_LOOPBACK");
    // dump() turns the number 8 into the text 8 for stoi. A START_NUM held as text would be dumped
    // with its quotes and make stoi throw, so this line needs a number in the shipped sections.
    const int start = std::stoi(loop.at("START_NUM").dump());
    for (std::size_t i = 0; i < G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST.size(); ++i) {
        const ChannelStrip& strip = *G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST[i];
        EXPECT_EQ(strip.index, start + static_cast<int>(i));
        // The flag carries the channel number while the track text is looked up by position. With
        // START_NUM 8 and the name LOOP, the first strip is LOOP8 but takes its label from track
        // 0.
        EXPECT_EQ(strip.stripFlag.toStdString(),
                  loop.at("NAME").get<std::string>() + std::to_string(start + i));
        EXPECT_EQ(strip.label->text().toStdString(),
                  loop.at("TRACKS").at(std::to_string(i)).get<std::string>());
        // The strip points at the shared loop-back meter table itself, so values written there
        // later are the ones it can show.
        EXPECT_EQ(strip.meterData, &G_METER_DATA.ASIO_LOOP_IN_METER);
    }
    // MIC is keyed by the strip's position written as text, in the same way as TRACKS.
    for (std::size_t i = 0; i < G_IN_MIXER_STRIP_LIST.size(); ++i) {
        EXPECT_EQ(G_IN_MIXER_STRIP_LIST[i]->isMic,
                  section.at("INPUT").at("MIC").at(std::to_string(i)).get<bool>());
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedDevices, StripBuild, ::testing::Values("0x0001", "0x0002"));

// A small section: two strips of every kind, loop-back from channel 8.
json smallSection() {
    // Each kind gets a NAME of its own, because a strip key is the name followed by the channel:
    // two kinds named OUT would both claim OUT0.
    const auto kind = [](const char* name) {
        return json{{"TOTAL", 2}, {"NAME", name}, {"TRACKS", {{"0", "A"}, {"1", "B"}}}};
    };
    json section = {{"INPUT", kind("IN")},      {"WDM_OUT", kind("PLAY")},
                    {"ASIO_OUT", kind("ASIO")}, {"OUTPUT", kind("OUT")},
                    {"WDM_IN", kind("REC")},    {"ASIO_LOOPBACK", kind("LOOP")}};
    // The two cells differ, so a test can tell whether each strip read its own.
    section["INPUT"]["MIC"] = {{"0", true}, {"1", false}};
    section["ASIO_LOOPBACK"]["START_NUM"] = 8;
    return section;
}

class SmallSection : public WindowTest {};

TEST_F(SmallSection, LoopBackIndicesStartAtStartNumGivenAsNumberOrText) {
    // The second pass rebuilds over the strips of the first, so finding exactly 2 loop-back strips
    // also shows that the old ones left the list.
    for (const json& start : {json(8), json("8")}) {
        json section = smallSection();
        section["ASIO_LOOPBACK"]["START_NUM"] = start;
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), section));
        ASSERT_EQ(G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST.size(), 2u);
        EXPECT_EQ(G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST[0]->index, 8);
        EXPECT_EQ(G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST[1]->index, 9);
        EXPECT_EQ(G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST[1]->stripFlag, QStringLiteral("LOOP9"));
        EXPECT_EQ(G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST[1]->listIndex, 1);
        EXPECT_TRUE(G_IN_MIXER_STRIP_LIST[0]->isMic);
        EXPECT_FALSE(G_IN_MIXER_STRIP_LIST[1]->isMic);
    }
}

TEST_F(SmallSection, AKindWithTotalZeroNeedsNoOtherMember) {
    json section = smallSection();
    // The whole member is replaced, so NAME, TRACKS and, for the loop-back, START_NUM are gone as
    // well.
    section["WDM_IN"] = {{"TOTAL", 0}};
    section["ASIO_LOOPBACK"] = {{"TOTAL", 0}};
    // An empty optional means the section is accepted; otherwise it would hold the problem found.
    EXPECT_EQ(SetupMainWindow::checkDeviceSection(section), std::nullopt);
    StdoutCapture quiet;
    ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), section));
    EXPECT_TRUE(G_WDM_IN_MIXER_STRIP_LIST.empty());
    // Only the two OUTPUT strips remain in this mixer, since the other two kinds that share it
    // have none.
    EXPECT_EQ(window().mixer_output->scroll_area_layout->count(), 2);
}

struct BadCase {
    // Becomes the suffix of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    // Changes a fresh smallSection() in place, so no case sees the damage done by another.
    std::function<void(json&)> spoil;
    // A piece of the expected line, searched for as a substring; it need not be the full message.
    const char* problem;
};

class BadSection : public WindowTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadSection, IsRefusedWithALineAndTheOldStripsStay) {
    {
        // This capture must end before the one named out begins. Only the outermost capture
        // collects, so with this one still alive out.text() would be empty and the searches below
        // would fail.
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), deviceSection("0x0001")));
    }
    // Copies of the pointer lists, taken because the globals themselves would change if the
    // refused rebuild touched them.
    const StripList inputs = G_IN_MIXER_STRIP_LIST;
    const StripList outputs = G_OUT_MIXER_STRIP_LIST;
    const int shown = window().mixer_output->scroll_area_layout->count();
    json section = smallSection();
    GetParam().spoil(section);
    StdoutCapture out;
    EXPECT_FALSE(SetupMainWindow::rebuildChannels(window(), section));
    // Carries out any strip deletion that was queued, so the checks below see the settled state
    // and not strips that are merely waiting to go.
    runDeferredDeletes();
    // Taking the text also ends the capture, so the messages of failing checks below reach the
    // real output.
    const std::string text = out.text();
    EXPECT_NE(text.find("settings.json device section refused, the mixer keeps its strips: "),
              std::string::npos);
    EXPECT_NE(text.find(GetParam().problem), std::string::npos) << text;
    EXPECT_EQ(G_IN_MIXER_STRIP_LIST, inputs);
    EXPECT_EQ(G_OUT_MIXER_STRIP_LIST, outputs);
    EXPECT_EQ(window().mixer_output->scroll_area_layout->count(), shown);
}

// Each case starts from the valid small section. The last channel is the start plus TOTAL less
// one: OUTPUT with TOTAL 32 ends at 0 + 32 - 1 = 31, and a loop-back start of 30 with two strips
// ends at 31 too. The tooMany case also lacks most of its tracks, yet the channel is the problem
// that must be reported.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadSection,
    ::testing::Values(
        BadCase{"missingKind", [](json& s) { s.erase("WDM_IN"); }, "WDM_IN is missing"},
        BadCase{"totalText", [](json& s) { s["INPUT"]["TOTAL"] = "2"; }, "INPUT: TOTAL"},
        BadCase{"negativeTotal", [](json& s) { s["OUTPUT"]["TOTAL"] = -1; }, "OUTPUT: TOTAL"},
        BadCase{"tooMany", [](json& s) { s["OUTPUT"]["TOTAL"] = 32; }, "OUTPUT: channel 31"},
        BadCase{"loopPastTheMeters", [](json& s) { s["ASIO_LOOPBACK"]["START_NUM"] = 30; },
                "ASIO_LOOPBACK: channel 31"},
        BadCase{"startNumWord", [](json& s) { s["ASIO_LOOPBACK"]["START_NUM"] = "eight"; },
                "START_NUM"},
        BadCase{"startNumMissing", [](json& s) { s["ASIO_LOOPBACK"].erase("START_NUM"); },
                "START_NUM"},
        BadCase{"noName", [](json& s) { s["WDM_OUT"].erase("NAME"); }, "WDM_OUT: NAME"},
        BadCase{"trackMissing", [](json& s) { s["ASIO_OUT"]["TRACKS"].erase("1"); },
                "ASIO_OUT: TRACKS has no text for 1"},
        BadCase{"trackNotText", [](json& s) { s["ASIO_OUT"]["TRACKS"]["0"] = 5; },
                "TRACKS has no text for 0"},
        BadCase{"micMissing", [](json& s) { s["INPUT"].erase("MIC"); }, "INPUT: MIC"},
        BadCase{"duplicateKey", [](json& s) { s["WDM_IN"]["NAME"] = "OUT"; },
                "strip key OUT0 is used twice"},
        BadCase{"notAnObject", [](json& s) { s = json::array(); }, "not an object"},
        // Numbers as the file holds them: wide, where a 32-bit read would see 2 and 8.
        BadCase{"totalPast32Bits", [](json& s) { s["INPUT"]["TOTAL"] = json::parse("4294967298"); },
                "INPUT: channel 4294967297 is past 30, the last one the meters hold"},
        BadCase{"totalPast32BitsSigned",
                [](json& s) { s["WDM_OUT"]["TOTAL"] = std::int64_t{4294967298}; },
                "WDM_OUT: channel 4294967297 is past 30"},
        BadCase{"totalPast64BitsSigned",
                [](json& s) { s["OUTPUT"]["TOTAL"] = json::parse("18446744073709551615"); },
                "OUTPUT: channel 18446744073709551614 is past 30"},
        BadCase{"startNumPast30WithOneStrip",
                [](json& s) {
                    // With a single strip the last channel equals START_NUM, so the start alone is
                    // what goes past 30.
                    s["ASIO_LOOPBACK"]["TOTAL"] = 1;
                    s["ASIO_LOOPBACK"]["START_NUM"] = 31;
                },
                "ASIO_LOOPBACK: channel 31 is past 30"},
        BadCase{"startNumPast32Bits",
                [](json& s) {
                    s["ASIO_LOOPBACK"]["TOTAL"] = 1;
                    // Cut down to 32 bits this would be 8, and with one strip the section would be
                    // accepted; the refusal depends on reading the full width.
                    s["ASIO_LOOPBACK"]["START_NUM"] = json::parse("4294967304");
                },
                "ASIO_LOOPBACK: channel 4294967304 is past 30"},
        BadCase{"startNumAndTotalPast64Bits",
                [](json& s) {
                    // The expected line names START_NUM itself. Start plus TOTAL less one does not
                    // fit 64 bits and would wrap to 18446744073709551613, so the start has to be
                    // judged before any sum.
                    s["ASIO_LOOPBACK"]["TOTAL"] = json::parse("18446744073709551615");
                    s["ASIO_LOOPBACK"]["START_NUM"] = json::parse("18446744073709551615");
                },
                "ASIO_LOOPBACK: channel 18446744073709551615 is past 30"},
        BadCase{"startNumNegative", [](json& s) { s["ASIO_LOOPBACK"]["START_NUM"] = -1; },
                "ASIO_LOOPBACK: START_NUM is not a whole number of 0 or more"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last channels the meters hold are still built.
struct EdgeCase {
    const char* name;
    std::function<void(json&)> change;
    // The address of a global list, taken when the cases are registered; the list is filled only
    // once the test has rebuilt the strips.
    const StripList* list;
    std::size_t strips;
    int lastIndex;
};

class EdgeSection : public WindowTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeSection, IsBuiltUpToChannel30) {
    json section = smallSection();
    GetParam().change(section);
    // The check alone and the rebuild below must agree that the section is good.
    EXPECT_EQ(SetupMainWindow::checkDeviceSection(section), std::nullopt);
    StdoutCapture quiet;
    ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), section));
    // Asserted first, because back() on an empty list is undefined.
    ASSERT_EQ(GetParam().list->size(), GetParam().strips);
    EXPECT_EQ(GetParam().list->back()->index, GetParam().lastIndex);
}

// Supplies the texts a larger TOTAL needs, as smallSection() has tracks for 0 and 1 only. A total
// of 2 gives T0 under key 0 and T1 under key 1; a total of 0 gives an empty object, not null.
json tracksFor(int total) {
    json tracks = json::object();
    for (int i = 0; i < total; ++i) {
        tracks[std::to_string(i)] = "T" + std::to_string(i);
    }
    return tracks;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, EdgeSection,
                         ::testing::Values(EdgeCase{"total31",
                                                    [](json& s) {
                                                        // Parsing gives an unsigned number, as reading the
                                                        // settings file does, where a plain int would be
                                                        // stored as signed. 31 strips from channel 0 end at
                                                        // channel 30.
                                                        s["OUTPUT"]["TOTAL"] = json::parse("31");
                                                        s["OUTPUT"]["TRACKS"] = tracksFor(31);
                                                    },
                                                    &G_OUT_MIXER_STRIP_LIST, 31, 30},
                                           EdgeCase{"startNum30WithOneStrip",
                                                    [](json& s) {
                                                        s["ASIO_LOOPBACK"]["TOTAL"] = 1;
                                                        // One strip from 30 ends at 30 + 1 - 1 = 30, the
                                                        // highest start that is accepted.
                                                        s["ASIO_LOOPBACK"]["START_NUM"] =
                                                            json::parse("30");
                                                    },
                                                    &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST, 1, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

class Teardown : public WindowTest {};

TEST_F(Teardown, ARebuildLeavesOnlyTheNewStripsAndNoTalkEntryOfTheOldOnes) {
    {
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), deviceSection("0x0002")));
    }
    // A QPointer turns null when its object is destroyed, so the old strip can be asked about
    // after its deletion. Index 3 needs at least four inputs in the 0x0002 section.
    QPointer<ChannelStrip> old = G_IN_MIXER_STRIP_LIST[3];
    G_TALK_INFO.push_back(TalkEntry{old, json::array({{{"1", 0}}}), -6.0});
    {
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), smallSection()));
    }
    // Compared before the deferred deletes run: once the strip is destroyed old is null, and it
    // would then match any entry without a strip, such as the placeholder.
    EXPECT_TRUE(std::none_of(G_TALK_INFO.begin(), G_TALK_INFO.end(),
                             [&old](const TalkEntry& e) { return e.strip == old.data(); }));
    runDeferredDeletes();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(stripsIn(*window().mixer_input), G_IN_MIXER_STRIP_LIST);
    EXPECT_EQ(G_IN_MIXER_STRIP_LIST.size(), 2u);
    // Two WDM_OUT and two ASIO_OUT strips share this mixer, which makes 4.
    EXPECT_EQ(window().mixer_playback->scroll_area_layout->count(), 4);
}

TEST_F(Teardown, EmptiesTheSharedListsInPlace) {
    {
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), smallSection()));
    }
    const StripList* const address = &G_OUT_MIXER_STRIP_LIST;
    SetupMainWindow::deleteAllChannels(window());
    EXPECT_EQ(address, &G_OUT_MIXER_STRIP_LIST);
    EXPECT_TRUE(G_OUT_MIXER_STRIP_LIST.empty());
    EXPECT_TRUE(G_IN_MIXER_STRIP_LIST.empty());
    // A second teardown finds nothing to do.
    SetupMainWindow::deleteAllChannels(window());
    runDeferredDeletes();
    EXPECT_EQ(window().mixer_output->scroll_area_layout->count(), 0);
}

class MeterRefresh : public WindowTest {};

TEST_F(MeterRefresh, EveryStripShowsItsChannelAndTheNext) {
    {
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), smallSection()));
    }
    // Each channel gets its own value and each table its own step, so a reading tells which cell
    // of which table it came from.
    for (int channel = 0; channel < MAX_CHANNELS; ++channel) {
        G_METER_DATA.INPUT_METER[channel] = -10.0f * channel;
        G_METER_DATA.ASIO_LOOP_IN_METER[channel] = -5.0f * channel;
    }
    SetupMainWindow::meterFresh(window());
    // Input strip 1 shows channels 1 and 2, hence -10 and -20. Loop-back strip 0 has index 8 and
    // shows 8 and 9, hence -40 and -45; had its list position been used, it would show 0 and -5.
    EXPECT_EQ(G_IN_MIXER_STRIP_LIST[1]->meter->leftValue, -10.0);
    EXPECT_EQ(G_IN_MIXER_STRIP_LIST[1]->meter->rightValue, -20.0);
    EXPECT_EQ(G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST[0]->meter->leftValue, -40.0);
    EXPECT_EQ(G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST[0]->meter->rightValue, -45.0);
}

TEST_F(MeterRefresh, WithoutStripsTouchesNothing) {
    {
        StdoutCapture quiet;
        ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), smallSection()));
    }
    // Torn down, the strips wait for their deferred deletion: no refresh may reach them.
    QPointer<ChannelStrip> old = G_IN_MIXER_STRIP_LIST[1];
    // Remembered before the teardown, to be compared after the refresh.
    const double shown = old->meter->leftValue;
    SetupMainWindow::deleteAllChannels(window());
    G_METER_DATA.INPUT_METER.fill(-10.0f);
    SetupMainWindow::meterFresh(window());
    // Asserted because the next line reads through the pointer; the strip has left the list but
    // still exists until the deferred deletes run.
    ASSERT_FALSE(old.isNull());
    EXPECT_EQ(old->meter->leftValue, shown);
    // Guards the check above: had the meter already shown -10, an unwanted refresh could not be
    // noticed.
    EXPECT_NE(shown, -10.0);
    runDeferredDeletes();
    EXPECT_TRUE(old.isNull());
    SetupMainWindow::meterFresh(window()); // nothing left to reach
}

} // namespace
