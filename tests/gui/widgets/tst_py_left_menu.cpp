/*
 * Tests a collapsible side menu and the buttons it is built from. The menu changes width by
 * animating the minimum width of its parent widget, so those tests build a small window around it,
 * while the others use a menu without a parent. Entries are sorted into a top and a bottom group,
 * and their presses are passed on through the menu's own signals. The button tests compare flags
 * and pointer events with painted pixels, and cover the tooltip and the text area. A temporary
 * application folder supplies the icons and has to exist before a widget is created.
 */
#include "frame_test_support.h"
#include "gui/widgets/py_left_menu/py_div.h"
#include "gui/widgets/py_left_menu/py_left_menu.h"
#include "gui/widgets/py_left_menu/py_left_menu_button.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QtTest>
#include <memory>

namespace {

// The event lives on the stack, which suits sendEvent: it delivers synchronously and does not take
// ownership, unlike postEvent.
void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button) {
    QMouseEvent event(type, QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))), button,
                      type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Sends a real enter event, so the whole handler runs, tooltip included; calling change_style
// would cover just the colours.
void enter(QWidget* target) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))));
    QApplication::sendEvent(target, &event);
}

// Derives text and tooltip from the id, so a test names an entry once. The id later comes back as
// the button's object name, which is how the tests find and list buttons.
py_left_menu::MenuEntry entry(const char* id, bool top) {
    return {.btn_icon = "icon_home.svg",
            .btn_id = id,
            .btn_text = QString::fromLatin1(id).toUpper(),
            .btn_tooltip = QString::fromLatin1(id),
            .show_top = top};
}

} // namespace

class TestPyLeftMenu : public QObject {
    Q_OBJECT

    std::unique_ptr<frame_test::AppFolder> folder_;
    // Owns the whole widget tree. host_ and menu_ are plain pointers into it, set by makeMenu and
    // invalid once app_ is reset, so a test has to call makeMenu before using them.
    std::unique_ptr<QWidget> app_;
    QWidget* host_ = nullptr;
    PyLeftMenu* menu_ = nullptr;

    // The menu fills the host whose minimum width it animates, as in the main window.
    void makeMenu(int width) {
        app_ = std::make_unique<QWidget>();
        app_->resize(800, 600);
        auto* row = new QHBoxLayout(app_.get());
        row->setContentsMargins(0, 0, 0, 0);
        host_ = new QWidget();
        // Equal minimum and maximum pin the host to the wanted width while the window is first
        // laid out.
        host_->setMinimumWidth(width);
        host_->setMaximumWidth(width);
        auto* inside = new QHBoxLayout(host_);
        inside->setContentsMargins(0, 0, 0, 0);
        menu_ = new PyLeftMenu({.parent = host_, .app_parent = app_.get()});
        inside->addWidget(menu_);
        row->addWidget(host_);
        // The stretch takes up the spare room, so the host stays at its minimum width and follows
        // the animation instead of filling the row.
        row->addStretch();
        app_->show();
        QVERIFY(QTest::qWaitForWindowExposed(app_.get()));
        // Lifts the upper limit, since the animation raises just the minimum and a maximum of 50
        // would hold the host back. The wait below lets the layout settle, because the toggle
        // decides by the menu's actual width.
        host_->setMaximumWidth(QWIDGETSIZE_MAX);
        QTRY_COMPARE(menu_->width(), width);
    }

private slots:
    void init() { folder_ = std::make_unique<frame_test::AppFolder>(); }
    // The widgets go first, while the folder their icons come from still exists.
    void cleanup() {
        app_.reset();
        folder_.reset();
    }

    // Exactly 50 counts as collapsed and expands to 240. Every other width collapses, so 120 goes
    // to 50 just as 240 does.
    void toggleAnimatesBetweenCollapsedAndExpanded_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("toggled");
        QTest::addColumn<QString>("icon");
        QTest::addRow("collapsed expands") << 50 << 240 << true << "icon_menu_close.svg";
        QTest::addRow("expanded collapses") << 240 << 50 << false << "icon_menu.svg";
        QTest::addRow("any other width collapses") << 120 << 50 << false << "icon_menu.svg";
    }
    void toggleAnimatesBetweenCollapsedAndExpanded() {
        QFETCH(int, width);
        QFETCH(int, end);
        QFETCH(bool, toggled);
        QFETCH(QString, icon);
        makeMenu(width);
        // A press alone starts the toggle; no release is needed.
        sendMouse(menu_->toggle_button, QEvent::MouseButtonPress, Qt::LeftButton);
        QVERIFY(menu_->animation);
        QCOMPARE(menu_->animation->targetObject(), host_);
        QCOMPARE(menu_->animation->propertyName(), QByteArray("minimumWidth"));
        QCOMPARE(menu_->animation->startValue().toInt(), width);
        QCOMPARE(menu_->animation->endValue().toInt(), end);
        QCOMPARE(menu_->animation->duration(), 500);
        QCOMPARE(menu_->animation->easingCurve().type(), QEasingCurve::InOutCubic);
        QCOMPARE(menu_->toggle_button->_is_toggle_active, toggled);
        QVERIFY(menu_->toggle_button->_icon_path.endsWith(icon));
        // Jumps to the end of the 500 ms run instead of waiting for it, so the final width can be
        // checked at once.
        menu_->animation->setCurrentTime(500);
        QCOMPARE(host_->minimumWidth(), end);
    }

    // A second toggle during the run must replace the first animation, or two of them would write
    // the same minimum width. Half way the width is about 145, which is not 50, so the menu
    // collapses although it was still opening.
    void toggleMidRunStopsTheRunningAnimationAndCollapses() {
        makeMenu(50);
        sendMouse(menu_->toggle_button, QEvent::MouseButtonPress, Qt::LeftButton);
        // QPointer turns null when the animation is deleted, which shows that the second toggle
        // destroys the old one and does not just pause it.
        QPointer<QPropertyAnimation> first = menu_->animation.get();
        first->setCurrentTime(250);
        const int halfway = host_->minimumWidth();
        QVERIFY(halfway > 50 && halfway < 240);
        QTRY_COMPARE(menu_->width(), halfway);

        sendMouse(menu_->toggle_button, QEvent::MouseButtonPress, Qt::LeftButton);
        QVERIFY(first.isNull());
        QCOMPARE(host_->minimumWidth(), halfway);
        // The new run starts from the width reached so far and not from 240, so the menu does not
        // jump.
        QCOMPARE(menu_->animation->startValue().toInt(), halfway);
        QCOMPARE(menu_->animation->endValue().toInt(), 50);
        QVERIFY(!menu_->toggle_button->_is_toggle_active);
    }

    // Without a parent there is no widget whose width could be animated, so no animation is
    // created. The button still changes its flag and icon, and the width of 50 makes the menu
    // count as collapsed.
    void toggleWithoutParentOnlyChangesTheButton() {
        PyLeftMenu menu({});
        menu.resize(50, 400);
        menu.toggle_animation();
        QVERIFY(!menu.animation);
        QVERIFY(menu.toggle_button->_is_toggle_active);
        QVERIFY(menu.toggle_button->_icon_path.endsWith("icon_menu_close.svg"));
    }

    // The dividers belong to the layouts even when there are no entries. The bottom one is hidden
    // until a bottom entry exists, so with no entries the bottom group is still listed as div.
    void entriesGoToTheirGroups_data() {
        QTest::addColumn<QList<bool>>("tops");
        QTest::addColumn<QStringList>("top_group");
        QTest::addColumn<QStringList>("bottom_group");
        QTest::addColumn<bool>("bottom_divider");
        QTest::addRow("two top, one bottom")
            << QList<bool>{true, true, false} << QStringList{"toggle", "div", "e0", "e1"}
            << QStringList{"div", "e2"} << true;
        QTest::addRow("only top") << QList<bool>{true, true}
                                  << QStringList{"toggle", "div", "e0", "e1"} << QStringList{"div"}
                                  << false;
        QTest::addRow("none") << QList<bool>{} << QStringList{"toggle", "div"} << QStringList{"div"}
                              << false;
    }
    void entriesGoToTheirGroups() {
        QFETCH(QList<bool>, tops);
        QFETCH(QStringList, top_group);
        QFETCH(QStringList, bottom_group);
        QFETCH(bool, bottom_divider);
        PyLeftMenu menu({});
        std::vector<py_left_menu::MenuEntry> entries;
        for (int i = 0; i < tops.size(); ++i) {
            // The buffer behind qPrintable lasts until the end of this statement, so the entry
            // must hold its own copy of the text by then.
            entries.push_back(entry(qPrintable(QStringLiteral("e%1").arg(i)), tops[i]));
        }
        menu.add_menus(entries);
        // Turns a layout into a list of names. The toggle button is recognised by its address
        // because it has no object name, and the dividers by their type. The last case uses the
        // widget pointer directly, so both layouts may hold widgets only, no spacers.
        const auto names = [&menu](QLayout* layout) {
            QStringList out;
            for (int i = 0; i < layout->count(); ++i) {
                QWidget* w = layout->itemAt(i)->widget();
                out << (w == menu.toggle_button                 ? QString("toggle")
                        : qobject_cast<py_left_menu::PyDiv*>(w) ? QString("div")
                                                                : w->objectName());
            }
            return out;
        };
        QCOMPARE(names(menu.top_layout), top_group);
        QCOMPARE(names(menu.bottom_layout), bottom_group);
        // Uses isHidden because the menu is not shown here: isVisible would be false for the
        // divider in every row.
        QCOMPARE(!menu.div_bottom->isHidden(), bottom_divider);
    }

    // The signal's argument is the button added last, c, even though a is pressed. Code that needs
    // the pressed button has to ask the menu's sender() while the signal is handled. A right press
    // and a release on the toggle button add nothing to the list.
    void pressOnAnyEntryEmitsTheLastAddedAndSenderIsPressed() {
        PyLeftMenu menu({});
        menu.add_menus({entry("a", true), entry("b", true), entry("c", false)});
        QStringList seen;
        connect(&menu, &PyLeftMenu::clicked, this, [&](QObject* button) {
            seen << "clicked:" + button->objectName() + ":" + menu.sender()->objectName();
        });
        connect(&menu, &PyLeftMenu::released, this, [&](QObject* button) {
            seen << "released:" + button->objectName() + ":" + menu.sender()->objectName();
        });
        auto* a = menu.findChild<PyLeftMenuButton*>("a");
        sendMouse(a, QEvent::MouseButtonPress, Qt::LeftButton);
        sendMouse(a, QEvent::MouseButtonRelease, Qt::LeftButton);
        sendMouse(a, QEvent::MouseButtonPress, Qt::RightButton);
        sendMouse(menu.toggle_button, QEvent::MouseButtonRelease, Qt::LeftButton);
        QCOMPARE(seen, QStringList({"clicked:c:a", "released:c:a"}));
    }

    // Selecting sets the flag on buttons whose object name matches and clears it on the others. An
    // unknown name therefore clears all of them, and an empty name matches the toggle button,
    // which has none.
    void selectOneAndDeselectAll_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("flagged"); // buttons whose flag is set afterwards
        QTest::addRow("select home") << "one"
                                     << "btn_home" << QStringList{"btn_home"};
        QTest::addRow("select tab home") << "tab"
                                         << "btn_home" << QStringList{"btn_home"};
        QTest::addRow("select empty name hits the toggle") << "one"
                                                           << "" << QStringList{""};
        QTest::addRow("select unknown clears all") << "one"
                                                   << "btn_none" << QStringList{};
        QTest::addRow("deselect all") << "none"
                                      << "" << QStringList{};
        QTest::addRow("deselect all tabs") << "none_tab"
                                           << "" << QStringList{};
    }
    void selectOneAndDeselectAll() {
        QFETCH(QString, operation);
        QFETCH(QString, name);
        QFETCH(QStringList, flagged);
        PyLeftMenu menu({});
        menu.add_menus({entry("btn_home", true), entry("btn_info", true), entry("btn_x", false)});
        // Sets both flags on btn_info first, so that each row also has an old selection to clear.
        for (auto* button : menu.findChildren<PyLeftMenuButton*>()) {
            button->set_active(button->objectName() == u"btn_info");
            button->set_active_tab(button->objectName() == u"btn_info");
        }
        // True for tab and none_tab, the two operations that work on the tab flag; the check below
        // then reads that flag instead of the plain one.
        const bool tab = operation.endsWith("tab");
        if (operation == u"one")
            menu.select_only_one(name);
        if (operation == u"tab")
            menu.select_only_one_tab(name);
        if (operation == u"none")
            menu.deselect_all();
        if (operation == u"none_tab")
            menu.deselect_all_tab();
        QStringList actual;
        for (auto* button : menu.findChildren<PyLeftMenuButton*>()) {
            if (tab ? button->is_active_tab() : button->is_active()) {
                actual << button->objectName();
            }
        }
        QCOMPARE(actual, flagged);
    }

    // The menu hands its active icon colour to the buttons as their hover colour, so the #010203
    // given here does not reach them. The loop includes the toggle button, since findChildren
    // returns it as well.
    void buttonsTakeTheActiveIconColourForHover() {
        PyLeftMenu menu({.icon_color_hover = "#010203", .icon_color_active = "#abcdef"});
        menu.add_menus({entry("a", true)});
        for (auto* button : menu.findChildren<PyLeftMenuButton*>()) {
            QCOMPARE(button->_icon_color_hover, QString("#abcdef"));
        }
        QCOMPARE(menu.bg->styleSheet(), QString("background: #1b1e23; border-radius: 8;"));
    }
};

class TestPyLeftMenuButton : public QObject {
    Q_OBJECT

    std::unique_ptr<frame_test::AppFolder> folder_;

private slots:
    void init() { folder_ = std::make_unique<frame_test::AppFolder>(); }
    void cleanup() { folder_.reset(); }

    // The look is decided in two steps. Pointer events set _set_bg_color, and painting then lets
    // the flags override it: a toggled button at rest paints #21252d while the field stays
    // #1b1e23. With the active flag an Enter does not even change the field, whereas with the tab
    // flag the field takes the hover colour and painting hides it. When both active and toggled
    // are set, active wins.
    void looksFollowFlagsAndPointer_data() {
        QTest::addColumn<QString>("flags"); // a: active, t: active tab, g: toggled
        QTest::addColumn<QList<int>>("events");
        QTest::addColumn<QString>("body"); // painted at (30, 25)
        QTest::addColumn<QString>("icon"); // painted at the icon's centre (25, 25)
        QTest::addColumn<QString>("set_bg");
        using E = QEvent;
        QTest::addRow("rest") << "" << QList<int>{} << "#1b1e23"
                              << "#c3ccdf"
                              << "#1b1e23";
        QTest::addRow("hover") << "" << QList<int>{E::Enter} << "#21252d"
                               << "#dce1ec"
                               << "#21252d";
        QTest::addRow("pressed") << "" << QList<int>{E::Enter, E::MouseButtonPress} << "#272c36"
                                 << "#568af2"
                                 << "#272c36";
        QTest::addRow("released") << ""
                                  << QList<int>{E::Enter, E::MouseButtonPress,
                                                E::MouseButtonRelease}
                                  << "#21252d"
                                  << "#dce1ec"
                                  << "#21252d";
        QTest::addRow("left") << "" << QList<int>{E::Enter, E::Leave} << "#1b1e23"
                              << "#c3ccdf"
                              << "#1b1e23";
        QTest::addRow("toggled") << "g" << QList<int>{} << "#21252d"
                                 << "#568af2"
                                 << "#1b1e23";
        QTest::addRow("active ignores hover") << "a" << QList<int>{E::Enter} << "#2c313c"
                                              << "#f5f6f9"
                                              << "#1b1e23";
        QTest::addRow("active tab hides hover") << "t" << QList<int>{E::Enter} << "#2c313c"
                                                << "#f5f6f9"
                                                << "#21252d";
        QTest::addRow("active wins over toggled") << "ag" << QList<int>{} << "#2c313c"
                                                  << "#f5f6f9"
                                                  << "#1b1e23";
    }
    void looksFollowFlagsAndPointer() {
        QFETCH(QString, flags);
        QFETCH(QList<int>, events);
        QFETCH(QString, body);
        QFETCH(QString, icon);
        QFETCH(QString, set_bg);
        QWidget app;
        PyLeftMenuButton button({.app_parent = &app,
                                 .text = "Home",
                                 .is_active = flags.contains('a'),
                                 .is_active_tab = flags.contains('t'),
                                 .is_toggle_active = flags.contains('g')});
        button.resize(240, 50);
        for (int type : events) {
            button.change_style(static_cast<QEvent::Type>(type));
        }
        QCOMPARE(button._set_bg_color, set_bg);
        const QImage image = frame_test::grab(button);
        // Column 100 lies beyond the 50 pixel icon square and so shows the body, while (25, 25) is
        // the centre of the icon.
        QCOMPARE(image.pixelColor(100, 8).name(), body);
        QCOMPARE(image.pixelColor(25, 25).name(), icon);
    }

    // After the active look has been painted, _set_icon_color still holds the active colour.
    // Clearing the flag must therefore restore the resting colours itself, without waiting for a
    // pointer event.
    void activeLookLeavesActiveIconColourUntilCleared() {
        QWidget app;
        PyLeftMenuButton button({.app_parent = &app, .text = "Home", .is_active_tab = true});
        button.resize(240, 50);
        frame_test::grab(button);
        QCOMPARE(button._set_icon_color, QString("#f5f6f9"));
        button.set_active_tab(false);
        QCOMPARE(button._set_icon_color, QString("#c3ccdf"));
        QCOMPARE(button._set_bg_color, QString("#1b1e23"));
    }

    // The tooltip stands in for the text a collapsed button cannot show, so it needs a width of
    // exactly 50 and a text that is not empty. One pixel more already suppresses it.
    void tooltipShowsBesideCollapsedButtonOnly_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::addRow("collapsed with text") << 50 << "Home page" << true;
        QTest::addRow("one pixel wider") << 51 << "Home page" << false;
        QTest::addRow("no text") << 50 << "" << false;
    }
    void tooltipShowsBesideCollapsedButtonOnly() {
        QFETCH(int, width);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        QWidget app;
        app.resize(600, 600);
        PyLeftMenuButton button({.app_parent = &app, .text = "Home", .tooltip_text = text});
        button.setParent(&app);
        button.setGeometry(10, 100, width, 50);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        enter(&button);
        QCOMPARE(button.tooltip->isVisible(), shown);
        if (shown) {
            // The tooltip starts 5 pixels right of the button, at 10 + 50 + 5 = 65, and is centred
            // on its height: one 30 pixels high would sit at 100 + 20 / 2 = 110.
            QCOMPARE(button.tooltip->x(), 10 + 50 + 5);
            QCOMPARE(button.tooltip->y(), 100 + (50 - button.tooltip->height()) / 2);
            QVERIFY(button.tooltip->styleSheet().contains("border-left: 3px solid #568af2;"));
        }
        // A right press must leave the tooltip as it was; the left press further down hides it.
        sendMouse(&button, QEvent::MouseButtonPress, Qt::RightButton);
        QCOMPARE(button.tooltip->isVisible(), shown);
        sendMouse(&button, QEvent::MouseButtonPress, Qt::LeftButton);
        QVERIFY(!button.tooltip->isVisible());
    }

    void textShowsOnlyWhenWiderThanTheIconSquare() {
        QWidget app;
        PyLeftMenuButton button({.app_parent = &app, .text = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"});
        // Renders the button anew on each call and counts the pixels in columns from up to, but
        // not including, to that have exactly the text colour. Blended edge pixels do not match,
        // so zero means no solid text. The end column must not exceed the button's width.
        const auto textPixels = [&button](int from, int to) {
            const QImage image = frame_test::grab(button);
            int count = 0;
            for (int x = from; x < to; ++x) {
                for (int y = 0; y < 50; ++y) {
                    count += image.pixelColor(x, y).name() == u"#8a95aa";
                }
            }
            return count;
        };
        // At the collapsed width the strip right of the icon has to stay free of text.
        button.resize(50, 50);
        QCOMPARE(textPixels(45, 50), 0);
        button.resize(240, 50);
        QVERIFY(textPixels(45, 235) > 0);
        // The long text would run past the button, so this shows that it is cut off 5 pixels
        // before the right edge, at 240 - 5 = 235.
        QCOMPARE(textPixels(235, 240), 0);
    }
};

// Each test object lives in its own block and is destroyed before the next is created, while the
// QApplication declared above them outlives both, as widgets require. The combined status is zero
// just when both classes pass.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    {
        TestPyLeftMenu menu;
        status |= QTest::qExec(&menu, argc, argv);
    }
    {
        TestPyLeftMenuButton button;
        status |= QTest::qExec(&button, argc, argv);
    }
    return status;
}

#include "tst_py_left_menu.moc"
