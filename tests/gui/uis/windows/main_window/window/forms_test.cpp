// The hand-written forms of the right column and the main pages, and a mixer section.
#include "gui/uis/columns/ui_right_column.h"
#include "gui/uis/pages/ui_main_pages.h"
#include "gui/uis/windows/main_window/mixer.h"
#include "gui/widgets/backdrop_shadow.h"
#include "window_fixture.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using window_test::WindowTest;

TEST(RightColumnForm, BuildsTwoMenusWithMenu2CurrentAndKeepsAGivenName) {
    QFrame frame;
    // The name is given before setupUi runs, because the form names only a widget whose name is
    // still empty. Set afterwards, it would overwrite whatever setupUi chose and the check would
    // prove nothing.
    frame.setObjectName(QStringLiteral("content_area_right_bg_frame"));
    Ui_RightColumn form;
    form.setupUi(&frame);
    EXPECT_EQ(frame.objectName(), QStringLiteral("content_area_right_bg_frame"));
    ASSERT_EQ(form.menus->count(), 2);
    EXPECT_EQ(form.menus->widget(0), form.menu_1);
    EXPECT_EQ(form.menus->currentWidget(), form.menu_2);
    EXPECT_EQ(form.label_1->text(), QStringLiteral("Menu 1 - Right Menu"));
    EXPECT_EQ(form.label_2->text(), QStringLiteral("Menu 2 - Right Menu"));
    EXPECT_EQ(form.label_3->text(),
              QStringLiteral("This is just an example menu.\nAdd Qt Widgets or your custom "
                             "widgets here."));
    EXPECT_TRUE(form.label_3->wordWrap());
    EXPECT_EQ(form.label_1->font().pointSize(), 16);
    EXPECT_EQ(form.label_3->font().pointSize(), 9);
    EXPECT_EQ(form.btn_1_widget->minimumHeight(), 40);
    EXPECT_EQ(form.btn_1_widget->maximumHeight(), 40);
    EXPECT_EQ(form.verticalLayout->spacing(), 5);
    // The search starts at menu_1, so it fails if btn_1_widget loses its object name or is moved
    // out of menu 1.
    EXPECT_EQ(form.menu_1->findChild<QWidget*>(QStringLiteral("btn_1_widget")), form.btn_1_widget);
}

TEST(RightColumnForm, NamesAnUnnamedWidget) {
    // A new QWidget has an empty object name, which is the case where setupUi fills in its own.
    QWidget widget;
    Ui_RightColumn form;
    form.setupUi(&widget);
    EXPECT_EQ(widget.objectName(), QStringLiteral("RightColumn"));
    EXPECT_EQ(widget.windowTitle(), QStringLiteral("Form"));
}

TEST(MainPagesForm, BuildsThreeEmptyPagesWithPage3Current) {
    QFrame frame;
    Ui_MainPages form;
    form.setupUi(&frame);
    EXPECT_EQ(frame.objectName(), QStringLiteral("MainPages"));
    ASSERT_EQ(form.pages->count(), 3);
    EXPECT_EQ(form.pages->currentWidget(), form.page_3);
    EXPECT_EQ(form.page_1_layout->count(), 0);
    EXPECT_EQ(form.page_1_layout->spacing(), 5);
    EXPECT_EQ(form.page_1->styleSheet(), QStringLiteral("font-size: 14pt"));
    EXPECT_EQ(form.page_3->styleSheet(), QStringLiteral("QFrame {\n\tfont-size: 16pt;\n}"));
    // page_3 keeps Qt's defaults, unlike the 5-pixel layouts of the other pages.
    EXPECT_NE(form.page_3_layout->contentsMargins(), QMargins(5, 5, 5, 5));
}

TEST(MainPagesForm, Page1GivesItsLabels14PointText) {
    QFrame frame;
    Ui_MainPages form;
    form.setupUi(&frame);
    auto* onPage1 = new QLabel(QStringLiteral("x"), form.page_1);
    auto* onPage2 = new QLabel(QStringLiteral("x"), form.page_2);
    // Qt applies a style sheet's font when a widget is polished, normally when it is first shown.
    // These labels are never shown, so without this step font() would still give the default size.
    onPage1->ensurePolished();
    onPage2->ensurePolished();
    EXPECT_EQ(onPage1->font().pointSize(), 14);
    // The label on page 2 is the control: if the application's default font were 14 points, the
    // check on page 1 would pass without any style sheet.
    EXPECT_NE(onPage2->font().pointSize(), 14);
}

class MixerSection : public WindowTest {};

TEST_F(MixerSection, HasFixedHeightsHorizontalScrollingAndAShadowOf128) {
    Mixer mixer({.title = QStringLiteral("O\nU\nT"), .height = 215});
    EXPECT_EQ(mixer.objectName(), QStringLiteral("Mixer"));
    EXPECT_EQ(mixer.height(), 215);
    EXPECT_EQ(mixer.label->text(), QStringLiteral("O\nU\nT"));
    EXPECT_EQ(mixer.label->width(), 10);
    EXPECT_EQ(mixer.scroll_area->height(), 215);
    EXPECT_EQ(mixer.scroll_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(mixer.scroll_area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(mixer.scroll_area->widget(), mixer.outPutScrollAreaWidgetContents);
    EXPECT_EQ(mixer.scroll_area_layout->count(), 0);
    EXPECT_EQ(mixer.scroll_area_layout->spacing(), 0);
    ASSERT_NE(mixer.shadow, nullptr);
    EXPECT_DOUBLE_EQ(mixer.shadow->blurRadius(), 128.0);
    // The first effect is kept for the two calls below: add_shadow(false) leaves an existing
    // shadow in place, while add_shadow(true) replaces it.
    QGraphicsDropShadowEffect* const first = mixer.shadow;
    mixer.add_shadow(false);
    EXPECT_EQ(mixer.shadow, first);
    // Cast from behind the section, not as its own effect (which would re-render the section
    // on every meter update).
    ASSERT_NE(mixer.backdrop_shadow, nullptr);
    EXPECT_EQ(mixer.backdrop_shadow->effect(), first);
    EXPECT_EQ(mixer.graphicsEffect(), nullptr);
    // QPointer turns null when its object is destroyed. Comparing raw addresses would not do,
    // since the new effect may be allocated where the old one was. No event loop runs before the
    // check, so the old effect has to be gone when add_shadow returns.
    QPointer<QGraphicsDropShadowEffect> replaced = first;
    mixer.add_shadow(true);
    EXPECT_TRUE(replaced.isNull());
    // The backdrop has to be handed the new effect along with the replacement, or it would go on
    // pointing at the destroyed one.
    EXPECT_EQ(mixer.backdrop_shadow->effect(), mixer.shadow);
}

} // namespace
