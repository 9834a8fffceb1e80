// "pannel.json": what a store writes, what a restore applies, and the grips every resize
// places before it stores.
#include "gui/widgets/py_grips/py_grips.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "window_fixture.h"

namespace {

using window_test::json;
using window_test::StdoutCapture;
using window_test::WindowTest;

class PanelState : public WindowTest {};

// The expected list is not alphabetical (WindowWidth stands before WindowHeight), so this holds
// only while the json type keeps insertion order, both when the file is written and when it is
// parsed back.
TEST_F(PanelState, StoreWritesAllTenKeysInOrder) {
    MainWindow& w = window();
    StdoutCapture quiet;
    w.storePannelData();
    // value() throws when there is no file, which fails the test here instead of comparing against
    // an empty object.
    const json stored = userFile("pannel.json").value();
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"WindowWidth", "WindowHeight", "monitorChoiced",
                                              "monitorFormart", "speakerValue", "headphoneValue",
                                              "cueValue", "muteStatus", "headphoneMuteStatus",
                                              "monitorLinkButton"}));
    // These are the start values of a window nobody has touched: 1400 wide, the speaker knob at
    // its lower end, nothing muted.
    EXPECT_EQ(stored["WindowWidth"], 1400);
    EXPECT_EQ(stored["speakerValue"], -80);
    EXPECT_EQ(stored["muteStatus"], false);
}

// The test never calls storePannelData itself, so the file can hold these values only if the calls
// below lead to a store on their own.
TEST_F(PanelState, RoundTripThroughTheFileRestoresTheMonitorSection) {
    {
        // The reference lives in its own block because rebuildWindow replaces the window it refers
        // to.
        MainWindow& w = window();
        StdoutCapture quiet;
        w.resize(1200, 700);
        SetupMainWindow::formatChoiceFunc(w, QStringLiteral("5.1"));
        SetupMainWindow::monitorChoiceFunc(w, QStringLiteral("MON 2"));
        w.speaker_knob->set_value(-12);
        w.hp_knob->set_value(-30);
        w.cue_knob->set_value(3);
        w.monitorLinkButton->set_value(1);
        w.mute_button->set_value(1);
        w.headphoneMuteButton->set_value(1);
    }
    // The choices live in globals that would outlast the first window, so they are reset before
    // the second one is built; what is checked afterwards has to come from the file.
    window_test::resetMixerState();
    MainWindow& restored = rebuildWindow();
    // Checked ahead of restorePannelData: the window takes its stored size while it is being
    // built, and the rest follows with the restore.
    EXPECT_EQ(restored.size(), QSize(1200, 700));
    // The next step dereferences pannelSettings, so the test has to stop here if the file was not
    // read.
    ASSERT_TRUE(restored.pannelSettings);
    StdoutCapture out;
    SetupMainWindow::restorePannelData(restored, *restored.pannelSettings);
    EXPECT_NE(out.text().find("Speaker Value -12\n"), std::string::npos);
    // The choices are kept as numbers, not as the button texts: "MON 2" is stored as 2 and "5.1"
    // as 6.
    EXPECT_EQ(G_MONITOR_CHOICED, 2);
    EXPECT_EQ(G_MONITOR_FORMART, 6);
    EXPECT_EQ(restored.speaker2_choice->value, 1);
    EXPECT_EQ(restored.speakr1_choice->value, 0);
    EXPECT_EQ(restored.Button_5_1->value, 1);
    EXPECT_EQ(restored.StButton->value, 0);
    EXPECT_EQ(restored.speaker_knob->value, -12);
    EXPECT_EQ(restored.hp_knob->value, -30);
    EXPECT_EQ(restored.cue_knob->value, 3);
    EXPECT_EQ(restored.monitorLinkButton->value, 1);
    EXPECT_EQ(restored.mute_button->value, 1);
    EXPECT_EQ(restored.headphoneMuteButton->value, 1);
    EXPECT_TRUE(restored.muteStatus);
    EXPECT_TRUE(restored.headphoneMuteStatus);
    // The last of the restore's writes holds the restored state.
    EXPECT_EQ(userFile("pannel.json").value(), G_PANEL_INFO);
    // File and global could agree on the same wrong state, so one value is also compared with the
    // number set at the start.
    EXPECT_EQ(G_PANEL_INFO["speakerValue"], -12);
}

// One stored pair of choices and the button values it must lead to. The arrays follow the order of
// the buttons on the panel: monitors 1, 2, 3, and formats St, 5_1, 7_1, All; 1 means lit.
struct ChoiceCase {
    int monitor;
    int format;
    std::array<int, 3> monitorLit;
    std::array<int, 4> formatLit;
};

class RestoreLighting : public WindowTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(RestoreLighting, LightsOneButtonOfEachRowAndKeepsTheStoredNumbers) {
    MainWindow& w = window();
    StdoutCapture quiet;
    // The object goes straight to the restore, so no file is read and each case controls every
    // key.
    SetupMainWindow::restorePannelData(w, {{"WindowWidth", 1400},
                                           {"WindowHeight", 900},
                                           {"monitorChoiced", GetParam().monitor},
                                           {"monitorFormart", GetParam().format},
                                           {"speakerValue", -80},
                                           {"headphoneValue", -80},
                                           {"cueValue", -80},
                                           {"muteStatus", false},
                                           {"headphoneMuteStatus", false},
                                           {"monitorLinkButton", 0}});
    EXPECT_EQ(G_MONITOR_CHOICED, GetParam().monitor);
    EXPECT_EQ(G_MONITOR_FORMART, GetParam().format);
    EXPECT_EQ((std::array<int, 3>{w.speakr1_choice->value, w.speaker2_choice->value,
                                  w.speaker3_choice->value}),
              GetParam().monitorLit);
    EXPECT_EQ((std::array<int, 4>{w.StButton->value, w.Button_5_1->value, w.Button_7_1->value,
                                  w.Button_All->value}),
              GetParam().formatLit);
}

// The first three cases name existing choices. The last has numbers no button stands for: monitor
// 7 lights the third button and format 3 lights All, the last of each row, while the globals still
// keep 7 and 3.
INSTANTIATE_TEST_SUITE_P(StoredChoices, RestoreLighting,
                         ::testing::Values(ChoiceCase{1, 2, {1, 0, 0}, {1, 0, 0, 0}},
                                           ChoiceCase{2, 8, {0, 1, 0}, {0, 0, 1, 0}},
                                           ChoiceCase{3, 512, {0, 0, 1}, {0, 0, 0, 1}},
                                           ChoiceCase{7, 3, {0, 0, 1}, {0, 0, 0, 1}}));

TEST_F(PanelState, KnobValuesOutsideTheRangeAreLimitedAndTheLineShowsTheStoredOne) {
    MainWindow& w = window();
    StdoutCapture out;
    SetupMainWindow::restorePannelData(w, {{"WindowWidth", 1400},
                                           {"WindowHeight", 900},
                                           {"monitorChoiced", 1},
                                           {"monitorFormart", 2},
                                           {"speakerValue", 12},
                                           {"headphoneValue", -99},
                                           {"cueValue", -80},
                                           {"muteStatus", false},
                                           {"headphoneMuteStatus", false},
                                           {"monitorLinkButton", 0}});
    // The line reports the number as it was read, 12, although the knob stops at 6.
    EXPECT_NE(out.text().find("Speaker Value 12\n"), std::string::npos);
    EXPECT_EQ(w.speaker_knob->value, 6);
    EXPECT_EQ(w.hp_knob->value, -80);
    // What is stored again is the knob's limited value, so the out-of-range 12 does not survive
    // the restore.
    EXPECT_EQ(G_PANEL_INFO["speakerValue"], 6);
}

TEST_F(PanelState, WrongTypesFallBackToTheStartStateWithALine) {
    MainWindow& w = window();
    StdoutCapture out;
    // Nothing is converted between types: "2" is not taken as 2, 2.5 is not cut to 2, 1 is not
    // true and true is not 1. The two valid entries, -20 and the headphone mute, show that the
    // fallback works key by key.
    SetupMainWindow::restorePannelData(w, {{"monitorChoiced", "2"},
                                           {"monitorFormart", nullptr},
                                           {"speakerValue", "loud"},
                                           {"headphoneValue", -20},
                                           {"cueValue", 2.5},
                                           {"muteStatus", 1},
                                           {"headphoneMuteStatus", true},
                                           {"monitorLinkButton", true}});
    const std::string text = out.text();
    EXPECT_NE(text.find("pannel.json: monitorChoiced is missing or of the wrong type, using 1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("pannel.json: speakerValue is missing or of the wrong type, using -80"),
              std::string::npos);
    EXPECT_NE(text.find("pannel.json: muteStatus is missing or of the wrong type, using false"),
              std::string::npos);
    EXPECT_EQ(G_MONITOR_CHOICED, 1);
    EXPECT_EQ(G_MONITOR_FORMART, 2);
    EXPECT_EQ(w.speaker_knob->value, -80);
    EXPECT_EQ(w.hp_knob->value, -20);
    EXPECT_EQ(w.cue_knob->value, -80);
    EXPECT_FALSE(w.muteStatus);
    EXPECT_TRUE(w.headphoneMuteStatus);
    // Reading true as a number would have given 1 here.
    EXPECT_EQ(w.monitorLinkButton->value, 0);
    EXPECT_EQ(w.StButton->value, 1);
}

// 2^32 - 6 and 2^32 + 2 would read as -6 and 2 in 32 bits.
TEST_F(PanelState, NumbersPastIntAreRefusedWithTheLineNotWrapped) {
    MainWindow& w = window();
    StdoutCapture out;
    // The other two large numbers would wrap to -30 and 1. Every wrapped result would be an
    // acceptable setting, so only the printed line and the start values tell a refusal from a
    // wrap.
    SetupMainWindow::restorePannelData(w, json::parse(R"({"WindowWidth": 1400,
        "WindowHeight": 900, "monitorChoiced": 4294967298, "monitorFormart": 2,
        "speakerValue": 4294967290, "headphoneValue": -4294967326, "cueValue": 2147483647,
        "muteStatus": false, "headphoneMuteStatus": false, "monitorLinkButton": 4294967297})"));
    const std::string text = out.text();
    for (const char* line :
         {"pannel.json: monitorChoiced is missing or of the wrong type, using 1",
          "pannel.json: speakerValue is missing or of the wrong type, using -80",
          "pannel.json: headphoneValue is missing or of the wrong type, using -80",
          "pannel.json: monitorLinkButton is missing or of the wrong type, using 0"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // 2147483647 is the largest 32-bit int, so it passes the type check without a line, and
    // limiting it is left to the knob.
    EXPECT_EQ(text.find("cueValue is missing"), std::string::npos) << text;
    EXPECT_EQ(G_MONITOR_CHOICED, 1);
    EXPECT_EQ(w.speakr1_choice->value, 1);
    EXPECT_EQ(w.speaker_knob->value, -80);
    EXPECT_EQ(w.hp_knob->value, -80);
    EXPECT_EQ(w.cue_knob->value, 6); // in range of int, limited by the knob
    EXPECT_EQ(w.monitorLinkButton->value, 0);
}

TEST_F(PanelState, ACorruptFileOpensAtTheStartupSizeAndIsReplacedByTheNextStore) {
    // Written before window() is called, because the stored size is read while the window is
    // built.
    writeUserFile("pannel.json", "{not json");
    MainWindow& w = window();
    EXPECT_EQ(w.size(), QSize(1400, 900));
    StdoutCapture quiet;
    w.storePannelData();
    EXPECT_EQ(userFile("pannel.json").value()["WindowHeight"], 900);
}

TEST_F(PanelState, ResizeTo1000x600PlacesTheGripsAndStores) {
    // The shipped minimum height is 640.
    useSettings([](json& settings) { settings["minimum_size"] = {800, 500}; });
    MainWindow& w = window();
    {
        StdoutCapture quiet;
        w.show();
        // Sent after show(), since Qt holds back the resize event of a hidden widget until it is
        // shown.
        w.resize(1000, 600);
        QCoreApplication::processEvents();
    }
    // The rectangles below are worked out for exactly this size; with a minimum height of 640 the
    // window would refuse 600 and each of them would mislead.
    ASSERT_EQ(w.size(), QSize(1000, 600));
    // Edge grips are 10 thick and sit 5 inside the border: the right one starts at 1000 - 15 =
    // 985, the bottom one at 600 - 15 = 585, and the top one is 1000 - 10 = 990 wide. Corner grips
    // are 15 square, so the far ones start at 1000 - 20 = 980 and 600 - 20 = 580.
    EXPECT_EQ(w.left_grip->geometry(), QRect(5, 10, 10, 600));
    EXPECT_EQ(w.right_grip->geometry(), QRect(985, 10, 10, 600));
    EXPECT_EQ(w.top_grip->geometry(), QRect(5, 5, 990, 10));
    EXPECT_EQ(w.bottom_grip->geometry(), QRect(5, 585, 990, 10));
    EXPECT_EQ(w.top_right_grip->geometry(), QRect(980, 5, 15, 15));
    EXPECT_EQ(w.bottom_left_grip->geometry(), QRect(5, 580, 15, 15));
    EXPECT_EQ(w.bottom_right_grip->geometry(), QRect(980, 580, 15, 15));
    EXPECT_EQ(w.top_left_grip->geometry(), QRect(5, 5, 15, 15));
    const json stored = userFile("pannel.json").value();
    EXPECT_EQ(stored["WindowWidth"], 1000);
    EXPECT_EQ(stored["WindowHeight"], 600);
}

TEST_F(PanelState, WithoutCustomTitleBarAResizeOnlyStores) {
    // Without the custom title bar the grips must be left alone, yet the store that follows their
    // placing still has to happen.
    useSettings([](json& settings) { settings["custom_title_bar"] = false; });
    MainWindow& w = window();
    StdoutCapture quiet;
    w.resize(1000, 700);
    // Called directly, so the store does not depend on Qt delivering a resize event to a window
    // this test never shows.
    SetupMainWindow::resize_grips(w);
    EXPECT_EQ(userFile("pannel.json").value()["WindowHeight"], 700);
}

} // namespace
