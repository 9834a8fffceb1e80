// The window's widget tree, its start size and the window setup's frame and monitor section.
#include "gui/uis/columns/ui_right_column.h"
#include "gui/uis/pages/ui_main_pages.h"
#include "gui/uis/windows/main_window/functions_main_window.h"
#include "gui/uis/windows/main_window/mixer.h"
#include "gui/uis/windows/main_window/ui_main.h"
#include "gui/widgets/py_grips/py_grips.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_left_column/py_left_button.h"
#include "gui/widgets/py_left_column/py_left_column.h"
#include "gui/widgets/py_left_menu/py_left_menu.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_title_bar/py_title_bar.h"
#include "gui/widgets/py_title_bar/py_title_button.h"
#include "gui/widgets/py_window/py_window.h"
#include "window_fixture.h"

#include <QFrame>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <variant>

namespace {

using window_test::json;
using window_test::StdoutCapture;
using window_test::WindowTest;

// One row of the table for startupWindowSize(). An empty record stands for no stored record at
// all, and both pairs are width first, then height. The name becomes the suffix of the test's
// name, so it must be unique in the table and hold only characters GoogleTest accepts there.
struct SizeCase {
    const char* name;
    std::optional<json> record;
    std::pair<int, int> screen;
    std::pair<int, int> expected;
};

class StartSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StartSize, FollowsTheRecordOrTheStartupSize) {
    // The fallback of 1400 x 900 matches none of the records and screens in the table, so a case
    // that expects it can only pass if the record was dropped.
    const json settings = {{"startup_size", {1400, 900}}};
    StdoutCapture quiet;
    EXPECT_EQ(ui_main::startupWindowSize(settings, GetParam().record, GetParam().screen),
              GetParam().expected);
}

// A record is used whole or not at all: with width 1200 and height 0 the result is 1400 x 900, not
// 1200 x 900. Text, a missing field and a value outside 32 bits drop it the same way. Usable
// values are then clamped to the screen for each side: 5000 x 3000 becomes 1920 x 1080, and
// 2147483647, the largest 32-bit int, still counts and becomes 1920. Zero is refused, but -5 is
// clamped up to 1.
INSTANTIATE_TEST_SUITE_P(
    PanelRecords, StartSize,
    ::testing::Values(
        SizeCase{"none", std::nullopt, {1920, 1080}, {1400, 900}},
        SizeCase{"stored",
                 json{{"WindowWidth", 1200}, {"WindowHeight", 700}},
                 {1920, 1080},
                 {1200, 700}},
        SizeCase{"heightZero",
                 json{{"WindowWidth", 1200}, {"WindowHeight", 0}},
                 {1920, 1080},
                 {1400, 900}},
        SizeCase{"widthText",
                 json{{"WindowWidth", "1200"}, {"WindowHeight", 700}},
                 {1920, 1080},
                 {1400, 900}},
        SizeCase{"missingHeight", json{{"WindowWidth", 1200}}, {1920, 1080}, {1400, 900}},
        SizeCase{"largerThanScreen",
                 json{{"WindowWidth", 5000}, {"WindowHeight", 3000}},
                 {1920, 1080},
                 {1920, 1080}},
        SizeCase{
            "negative", json{{"WindowWidth", -5}, {"WindowHeight", 700}}, {1920, 1080}, {1, 700}},
        SizeCase{"notAnObject", json::array({1, 2}), {1920, 1080}, {1400, 900}},
        // 2^32 + 1200 and 700 - 2^32 would read as 1200 and 700 in 32 bits.
        SizeCase{"widthPast32Bits",
                 json::parse(R"({"WindowWidth": 4294968496, "WindowHeight": 700})"),
                 {1920, 1080},
                 {1400, 900}},
        SizeCase{"heightBelow32Bits",
                 json::parse(R"({"WindowWidth": 1200, "WindowHeight": -4294966596})"),
                 {1920, 1080},
                 {1400, 900}},
        SizeCase{"widestInt",
                 json::parse(R"({"WindowWidth": 2147483647, "WindowHeight": 700})"),
                 {1920, 1080},
                 {1920, 700}}),
    [](const auto& info) { return std::string(info.param.name); });

class WindowTree : public WindowTest {};

TEST_F(WindowTree, StartsAtStartupSizeWithoutRecordAndGrowsToTheMinimum) {
    // This must be read before the record below is written, because it covers the start without a
    // stored size.
    EXPECT_EQ(window().size(), QSize(1400, 900));
    writeUserFile("pannel.json", R"({"WindowWidth": 500, "WindowHeight": 700})");
    // The record only takes effect in a window built after it was written. Its width of 500 is
    // below the minimum and is raised to 960, while its height of 700 is kept.
    MainWindow& small = rebuildWindow();
    EXPECT_EQ(small.width(), 960); // minimum_size
    EXPECT_EQ(small.height(), 700);
}

TEST_F(WindowTree, BuildsTheTreeTheSetupAndHandlersUse) {
    MainWindow& w = window();
    EXPECT_EQ(w.objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(w.centralWidget(), w.ui->central_widget);
    EXPECT_EQ(w.ui->central_widget_layout->contentsMargins(), QMargins(10, 10, 10, 10));
    EXPECT_TRUE(w.ui->title_bar->maximize_restore_button->isHidden());
    EXPECT_TRUE(w.ui->right_column->label_1->isHidden());
    EXPECT_TRUE(w.ui->right_column->label_2->isHidden());
    EXPECT_TRUE(w.ui->right_column->label_3->isHidden());
    EXPECT_EQ(w.ui->left_menu->parent(), w.ui->left_menu_frame);
    // With no parent, this frame and the menu in it stand outside the window's widget tree, so Qt
    // does not delete them along with the window.
    EXPECT_EQ(w.ui->left_menu_frame->parent(), nullptr);
    EXPECT_EQ(w.ui->title_bar_frame->maximumHeight(), 40);
    EXPECT_EQ(w.ui->credits_frame->maximumHeight(), 26);
    EXPECT_EQ(w.ui->content_area_right_bg_frame->objectName(),
              QStringLiteral("content_area_right_bg_frame"));
    // The start view.
    EXPECT_EQ(w.ui->load_pages->pages->currentWidget(), w.ui->load_pages->page_1);
    EXPECT_EQ(w.ui->right_column->menus->currentWidget(), w.ui->right_column->menu_1);
    // The three sections, then a stretch.
    QVBoxLayout* page = w.ui->load_pages->page_1_layout;
    // The count is asserted, not just expected, because itemAt() gives null past the end and the
    // lines below dereference its result.
    ASSERT_EQ(page->count(), 4);
    EXPECT_EQ(page->itemAt(0)->widget(), w.mixer_input);
    EXPECT_EQ(page->itemAt(1)->widget(), w.mixer_playback);
    EXPECT_EQ(page->itemAt(2)->widget(), w.mixer_output);
    EXPECT_NE(page->itemAt(3)->spacerItem(), nullptr);
    // Section captions run downwards with one character per line; the line holding a single space
    // is the gap between the two words.
    EXPECT_EQ(w.mixer_input->label->text(), QStringLiteral("H\nW\n \nI\nN\nP\nU\nT"));
    EXPECT_EQ(w.mixer_playback->label->text(), QStringLiteral("P\nL\nA\nY\nB\nA\nC\nK"));
    EXPECT_EQ(w.mixer_output->label->text(), QStringLiteral("H\nW\n \nO\nU\nT\nP\nU\nT"));
    EXPECT_EQ(w.mixer_input->height(), 255);
    EXPECT_EQ(w.mixer_output->height(), 215);
}

TEST_F(WindowTree, CustomTitleBarGivesTitleGripsAndFramelessFlags) {
    MainWindow& w = window();
    // The native title stops after "Brisel " with its trailing space, whereas the label in the
    // custom title bar carries the application name too.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Brisel "));
    EXPECT_EQ(w.ui->title_bar->title_label->text(), QStringLiteral("Brisel Mixer"));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    for (PyGrips* grip : {w.left_grip, w.right_grip, w.top_grip, w.bottom_grip, w.top_left_grip,
                          w.top_right_grip, w.bottom_left_grip, w.bottom_right_grip}) {
        // Stops the test at a missing grip before its parent is read through a null pointer.
        ASSERT_NE(grip, nullptr);
        EXPECT_EQ(grip->parent(), &w);
    }
    // The settings button is found in the title bar under its own name. The left menu has no
    // button of the name asked for next, and that lookup answers with null, so callers have to
    // check the result.
    EXPECT_NE(MainFunctions::get_title_bar_btn(w, QStringLiteral("btn_top_settings")), nullptr);
    EXPECT_EQ(MainFunctions::get_left_menu_btn(w, QStringLiteral("btn_settings")), nullptr);
}

TEST_F(WindowTree, SystemFrameWhenTheSettingsAskForIt) {
    // The settings are changed before the first window() call, so that the window is built from
    // them. The number 7 as the name shows that the name plays no part in this mode: the label
    // stays "Brisel ", while with the custom title bar the same 7 gives "Brisel 7".
    useSettings([](json& settings) {
        settings["custom_title_bar"] = false;
        settings["app_name"] = 7;
    });
    MainWindow& w = window();
    EXPECT_EQ(w.ui->title_bar->title_label->text(), QStringLiteral("Brisel "));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Without the custom title bar the grip pointers stay null, so code that moves or resizes the
    // grips must allow for that.
    EXPECT_EQ(w.left_grip, nullptr);
    // The 10-pixel margin and the rounded corners belong to the frameless window; with a system
    // frame both drop to 0.
    EXPECT_EQ(w.ui->central_widget_layout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_TRUE(w.ui->window->styleSheet().contains(QStringLiteral("border-radius: 0")));
    EXPECT_NE(MainFunctions::get_title_bar_btn(w, QStringLiteral("btn_top_settings")), nullptr);
}

TEST_F(WindowTree, NumericAppNameIsShownAsItsDecimalText) {
    useSettings([](json& settings) { settings["app_name"] = 7; });
    EXPECT_EQ(window().ui->title_bar->title_label->text(), QStringLiteral("Brisel 7"));
}

TEST_F(WindowTree, MonitorSectionStartsUnlitAndFillsTheMuteButtonCells) {
    MainWindow& w = window();
    for (PyPushButton* button : {w.speakr1_choice, w.speaker2_choice, w.speaker3_choice, w.StButton,
                                 w.Button_5_1, w.Button_7_1, w.Button_All, w.monitorLinkButton,
                                 w.mute_button, w.DIM_button, w.headphoneMuteButton, w.cueButton}) {
        EXPECT_EQ(button->value, 0) << button->text().toStdString();
    }
    // Knobs start at -80, not at 0 as the buttons do.
    for (PyKnob* knob : {w.speaker_knob, w.hp_knob, w.cue_knob}) {
        EXPECT_EQ(knob->value, -80);
    }
    EXPECT_EQ(G_MONITOR_CHOICED, 1);
    EXPECT_EQ(G_MONITOR_FORMART, 2);
    // The cells are variants: the first two hold button pointers, the third a plain int. std::get
    // throws when a cell holds another type, so a cell that was never filled with its button fails
    // the test here too.
    EXPECT_EQ(std::get<PyPushButton*>(G_MONITOR_MUTE_BUTTON[0]), w.mute_button);
    EXPECT_EQ(std::get<PyPushButton*>(G_MONITOR_MUTE_BUTTON[1]), w.headphoneMuteButton);
    EXPECT_EQ(std::get<int>(G_MONITOR_MUTE_BUTTON[2]), 2);
    EXPECT_EQ(w.format_label->text(), QStringLiteral("FORMAT"));
    EXPECT_EQ(w.usb_error_label->text(), QStringLiteral("Usb Errors Count:  0"));
    EXPECT_EQ(w.speaker_knob->size(), QSize(150, 150));
    EXPECT_EQ(w.hp_knob->size(), QSize(80, 80));
    EXPECT_EQ(w.monitorLinkButton->size(), QSize(32, 16));
    EXPECT_EQ(w.cueButton->text_, QStringLiteral("TALK"));
    // The "MONITOR" caption stands alone in the 40-pixel row.
    QVBoxLayout* row = w.ui->right_column->btn_1_layout;
    ASSERT_EQ(row->count(), 1);
    EXPECT_EQ(qobject_cast<QLabel*>(row->itemAt(0)->widget())->text(), QStringLiteral("MONITOR"));
    // The knob sits between the 32-pixel spacer column and the LINK column.
    ASSERT_EQ(w.speakerLayout->count(), 3);
    EXPECT_EQ(w.speakerLayout->itemAt(1)->widget(), w.speaker_knob);
    // The LINK button must be the last item of its column, whatever number of items stands above
    // it.
    EXPECT_EQ(w.monitorLinkLayout->itemAt(w.monitorLinkLayout->count() - 1)->widget(),
              w.monitorLinkButton);
}

TEST_F(WindowTree, RightColumnOpensAndTheLeftColumnTogglesWithTheRightClosing) {
    MainWindow& w = window();
    ASSERT_TRUE(w.group);
    // A new window already has its opening animation set up: the right column goes from 0 to 240
    // while the left one stays at 0.
    EXPECT_EQ(w.right_box->endValue().toInt(), 240);
    EXPECT_EQ(w.right_box->startValue().toInt(), 0);
    EXPECT_EQ(w.left_box->endValue().toInt(), 0);
    // Jumps to the end of the animation without an event loop, so the final width can be read at
    // once.
    w.group->setCurrentTime(w.group->totalDuration());
    EXPECT_EQ(w.ui->right_column_frame->minimumWidth(), 240);

    // One toggle drives both columns: the left opens from 0 to 240 and the right, open at 240 by
    // now, is sent to 0.
    MainFunctions::toggle_left_column(w);
    EXPECT_EQ(w.left_box->startValue().toInt(), 0);
    EXPECT_EQ(w.left_box->endValue().toInt(), 240);
    EXPECT_EQ(w.right_box->endValue().toInt(), 0);
    EXPECT_EQ(w.left_box->easingCurve().type(), QEasingCurve::InOutQuart);

    // Any other direction sends both columns to their minimum.
    MainFunctions::start_box_animation(w, 0, 0, QStringLiteral("up"));
    EXPECT_EQ(w.left_box->endValue().toInt(), 0);
    EXPECT_EQ(w.right_box->endValue().toInt(), 0);
}

// leftAtStart follows from leftMinimum: a minimum of 0 means the column starts as not shown, 20
// means it starts as shown.
struct VisibilityCase {
    const char* name;
    int leftMinimum;
    bool leftAtStart;
};

// WindowTest supplies the window and WithParamInterface adds the parameter, since the fixture is
// not itself a parameterised test.
class ColumnVisibility : public WindowTest, public ::testing::WithParamInterface<VisibilityCase> {};

// A column counts as shown for any width but 0, also when its configured minimum is not 0.
TEST_P(ColumnVisibility, FollowsTheFrameWidths) {
    useSettings(
        [](json& settings) { settings["left_column_size"]["minimum"] = GetParam().leftMinimum; });
    MainWindow& w = window();
    w.show();
    // Puts the animation at a given time and then runs the layout by hand. The animation drives
    // the frames' width limits, and width() only follows once the layout has been applied, which
    // would otherwise wait for the event loop.
    const auto at = [&w](int time) {
        w.group->setCurrentTime(time);
        w.ui->central_widget->layout()->activate();
    };
    at(0); // the right column about to open
    EXPECT_EQ(w.ui->right_column_frame->width(), 0);
    EXPECT_FALSE(MainFunctions::right_column_is_visible(w));
    EXPECT_EQ(w.ui->left_column_frame->width(), GetParam().leftMinimum);
    // With a minimum of 20 the left column counts as shown before anyone has opened it.
    EXPECT_EQ(MainFunctions::left_column_is_visible(w), GetParam().leftAtStart);
    at(w.group->totalDuration());
    EXPECT_EQ(w.ui->right_column_frame->width(), 240);
    EXPECT_TRUE(MainFunctions::right_column_is_visible(w));

    // In the case with minimum 20 the column already counts as shown, yet the toggle still widens
    // it to 240 instead of closing it.
    MainFunctions::toggle_left_column(w);
    at(w.group->totalDuration());
    EXPECT_EQ(w.ui->left_column_frame->width(), 240);
    EXPECT_TRUE(MainFunctions::left_column_is_visible(w));
}

INSTANTIATE_TEST_SUITE_P(LeftMinimums, ColumnVisibility,
                         ::testing::Values(VisibilityCase{"closedAtZero", 0, false},
                                           VisibilityCase{"shownAtItsMinimum", 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTree, SetupBtnsFindsNoButtonOutsideASignal) {
    // Called directly, with no signal being delivered, so there is no sender to return and the
    // result is null.
    EXPECT_EQ(SetupMainWindow::setup_btns(window()), nullptr);
}

TEST_F(WindowTree, LeftColumnCloseButtonTogglesTheColumnAndPrintsTheClick) {
    MainWindow& w = window();
    // The capture has to start before the signal is emitted, because the handler prints while emit
    // is still running.
    StdoutCapture out;
    emit w.ui->left_column->btn_close->clicked();
    const std::string text = out.text();
    EXPECT_NE(text.find("Button btn_close_left_column, clicked!"), std::string::npos) << text;
    // The column was closed at the start, so its close button opens it here: the handler toggles
    // and does not only close.
    EXPECT_EQ(w.left_box->endValue().toInt(), 240);
}

} // namespace
