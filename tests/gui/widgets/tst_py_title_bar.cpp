/*
 * Drives a PyTitleBar with hand-built mouse events and checks what it does to the window that
 * hosts it. makeBar builds the host and the bar, sendMouse and moveWith deliver events
 * synchronously, and the tests then read the result back from the host: its position, window
 * state, margins, style sheet and dragPos. The flag py_title_bar::is_maximized lives outside any
 * bar, so it carries over between tests unless makeBar clears it. The application folder is
 * created before the widgets and removed after them.
 */
#include "frame_test_support.h"
#include "gui/widgets/py_title_bar/py_div.h"
#include "gui/widgets/py_title_bar/py_title_bar.h"
#include "gui/widgets/py_title_bar/py_title_button.h"
#include "gui/widgets/py_window/py_window.h"

#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

namespace {

// A frameless window that hosts a title bar, as the main window and the settings dialog do.
class HostWindow : public QWidget, public py_title_bar::Host {
public:
    // The layout and the PyWindow become children of this widget, so Qt deletes them and the
    // stored pointers own nothing. The margins of 10 are the baseline that the restore checks
    // compare against.
    explicit HostWindow(bool with_frame) {
        auto* central = new QVBoxLayout(this);
        central->setContentsMargins(10, 10, 10, 10);
        window = new PyWindow({.parent = this});
        central->addWidget(window);
        central_layout = central;
        with_frame_ = with_frame;
        setGeometry(100, 100, 600, 400);
    }
    // Counts the call and hides the window without destroying it, so a test can check the count
    // and then show the same host again.
    void close() override {
        ++closes;
        hide();
    }
    // With no value the bar has no layout or frame to restyle. The PyWindow still exists in that
    // case, which lets a test prove that its style sheet was left alone.
    std::optional<py_title_bar::FrameUi> frame_ui() const override {
        if (!with_frame_) {
            return std::nullopt;
        }
        return py_title_bar::FrameUi{.central_widget_layout = central_layout, .window = window};
    }
    int closes = 0;
    QVBoxLayout* central_layout = nullptr;
    PyWindow* window = nullptr;

protected:
    // Qt passes a mouse press up to the parent when the child ignores it, so a changed dragPos
    // here shows that the press went through the bar unhandled.
    void mousePressEvent(QMouseEvent* event) override {
        dragPos = event->globalPosition().toPoint();
    }

private:
    bool with_frame_ = true;
};

// The argument button is the one that changed, while buttons is the set still held after the
// event. A left release therefore passes LeftButton and then NoButton. The global position is
// derived from where the target is now, so the widget must already be placed.
void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               QPoint local) {
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Sends the double-click event alone, without the press and release that a real one brings along.
// The point (2, 2) lies inside even the 20 pixel wide dividers.
void doubleClick(QWidget* target) {
    sendMouse(target, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, QPoint(2, 2));
}

// Takes a global point because a drag is measured in global coordinates, which stay valid while
// the window moves under the pointer. A move changes no button, hence NoButton; the held ones go
// in buttons.
void moveWith(QWidget* target, Qt::MouseButtons buttons, QPoint global) {
    const QPoint local = target->mapFromGlobal(global);
    QMouseEvent event(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestPyTitleBar : public QObject {
    Q_OBJECT

    std::unique_ptr<frame_test::AppFolder> folder_;
    // Declared after folder_, so it is also destroyed before it if cleanup has not run.
    std::unique_ptr<HostWindow> host_;
    // Owned by the host through the parent link. It dangles once host_ is reset, until makeBar
    // assigns it again.
    PyTitleBar* bar_ = nullptr;

    // Replacing host_ deletes the previous host together with its bar. Call this before touching
    // bar_, and call show() separately where a test needs visibility.
    void makeBar(bool with_frame, bool custom = true) {
        host_ = std::make_unique<HostWindow>(with_frame);
        bar_ = new PyTitleBar(
            {.parent = host_.get(), .app_parent = host_.get(), .is_custom_title_bar = custom});
        // The parent link makes the host delete the bar and lets ignored presses climb from the
        // bar to the host.
        bar_->setParent(host_.get());
        // The bar is in no layout, so it is placed by hand: 600 wide less 10 on both sides gives
        // 580.
        bar_->setGeometry(10, 10, 580, 40);
        // A test may end with its window maximised, and the flag would then make the next bar
        // start in the wrong state.
        py_title_bar::is_maximized = false;
    }
    // Data rows name the part by text because the bar does not exist yet when they are built. A
    // name without a branch here yields div_3, so a new part needs its own branch.
    QWidget* passive(const QString& name) const {
        if (name == u"top_logo")
            return bar_->top_logo;
        if (name == u"div_1")
            return bar_->div_1;
        if (name == u"title_label")
            return bar_->title_label;
        if (name == u"div_2")
            return bar_->div_2;
        return bar_->div_3;
    }

private slots:
    void init() { folder_ = std::make_unique<frame_test::AppFolder>(); }
    // The widgets go first, so none of them outlives the folder it was created with.
    void cleanup() {
        host_.reset();
        folder_.reset();
    }

    void doubleClickMaximisesAndRestores_data() {
        QTest::addColumn<QString>("part");
        QTest::addColumn<bool>("toggles");
        QTest::addRow("logo") << "top_logo" << true;
        QTest::addRow("first divider") << "div_1" << true;
        QTest::addRow("title") << "title_label" << true;
        QTest::addRow("second divider") << "div_2" << true;
        QTest::addRow("divider after the extra buttons") << "div_3" << false;
    }
    // The first double click has to maximise and the second has to undo all of it, so both halves
    // check the same four things: window state, margins, frame style and button icon. For div_3
    // neither the state nor the icon may change.
    void doubleClickMaximisesAndRestores() {
        QFETCH(QString, part);
        QFETCH(bool, toggles);
        makeBar(true);
        bar_->add_menus({{.btn_icon = "icon_settings.svg", .btn_id = "btn_top_settings"}});
        host_->show();

        doubleClick(passive(part));
        QCOMPARE(host_->isMaximized(), toggles);
        if (!toggles) {
            QVERIFY(bar_->maximize_restore_button->_set_icon_path.endsWith("icon_maximize.svg"));
            return;
        }
        // Maximised, the frame touches the screen edges: margins, corner radius and border width
        // all drop to 0, while the border colour stays in the sheet.
        QCOMPARE(host_->central_layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QVERIFY(host_->window->styleSheet().contains("border-radius: 0;"));
        QVERIFY(host_->window->styleSheet().contains("border: 0px solid #343b48;"));
        QVERIFY(bar_->maximize_restore_button->_set_icon_path.endsWith("icon_restore.svg"));

        doubleClick(passive(part));
        QVERIFY(!host_->isMaximized());
        QCOMPARE(host_->central_layout->contentsMargins(), QMargins(10, 10, 10, 10));
        QVERIFY(host_->window->styleSheet().contains("border-radius: 10;"));
        QVERIFY(host_->window->styleSheet().contains("border: 2px solid #343b48;"));
        QVERIFY(bar_->maximize_restore_button->_set_icon_path.endsWith("icon_maximize.svg"));
    }

    // Without a FrameUi the window state and the shared flag still flip, but the frame's sheet is
    // untouched and the button keeps its maximise icon even while the window is maximised.
    void windowWithoutFrameMaximisesAndKeepsItsLook() {
        makeBar(false);
        host_->show();
        const QString sheet = host_->window->styleSheet();
        doubleClick(bar_->title_label);
        QVERIFY(host_->isMaximized());
        QVERIFY(py_title_bar::is_maximized);
        QCOMPARE(host_->window->styleSheet(), sheet);
        QVERIFY(bar_->maximize_restore_button->_set_icon_path.endsWith("icon_maximize.svg"));
        doubleClick(bar_->title_label);
        QVERIFY(!host_->isMaximized());
        QVERIFY(!py_title_bar::is_maximized);
    }

    void leftDragMovesWindowBySinceLastPress() {
        makeBar(true);
        host_->show();
        const QPoint start = host_->pos();
        const QPoint press = bar_->title_label->mapToGlobal(QPoint(5, 5));
        // The drag start is set directly instead of by a press, so this test depends on the move
        // handling alone.
        host_->dragPos = press;
        moveWith(bar_->title_label, Qt::LeftButton, press + QPoint(30, 12));
        // The window system may apply a move late, so the position is polled instead of read once.
        QTRY_COMPARE(host_->pos(), start + QPoint(30, 12));
        // The reference point advances with each move. The next move goes to press + (40, 12),
        // which is a further (10, 0) from here, and the total shift becomes (40, 12). Had dragPos
        // stayed at the press, that move would have added the first shift twice.
        QCOMPARE(host_->dragPos, press + QPoint(30, 12));
        // The divider after the extra buttons drags too.
        moveWith(bar_->div_3, Qt::LeftButton, press + QPoint(40, 12));
        QTRY_COMPARE(host_->pos(), start + QPoint(40, 12));
    }

    void dragOfMaximisedWindowRestoresIt_data() {
        QTest::addColumn<Qt::MouseButtons>("buttons");
        QTest::addColumn<bool>("follows");
        QTest::addRow("left button") << Qt::MouseButtons(Qt::LeftButton) << true;
        QTest::addRow("right button") << Qt::MouseButtons(Qt::RightButton) << false;
        QTest::addRow("left and right") << (Qt::LeftButton | Qt::RightButton) << false;
    }
    // All three button sets restore the window, but the drag continues only when the left button
    // alone is held. Left and right together count as a different set, not as a left drag.
    void dragOfMaximisedWindowRestoresIt() {
        QFETCH(Qt::MouseButtons, buttons);
        QFETCH(bool, follows);
        makeBar(true);
        host_->show();
        bar_->maximize_restore();
        QVERIFY(host_->isMaximized());
        const QPoint global = QCursor::pos();
        // Starting 7 pixels away from the pointer makes the outcomes distinguishable: a followed
        // drag ends with dragPos at the pointer, any other leaves the 7 pixel gap.
        host_->dragPos = global - QPoint(7, 0);
        moveWith(bar_->top_logo, buttons, global);
        QVERIFY(!host_->isMaximized());
        QVERIFY(!py_title_bar::is_maximized);
        QCOMPARE(host_->central_layout->contentsMargins(), QMargins(10, 10, 10, 10));
        QCOMPARE(host_->dragPos, follows ? global : global - QPoint(7, 0));
    }

    void customBarOffOnlyShowsLogoAndTitle() {
        makeBar(true, false);
        bar_->add_menus({{.btn_icon = "icon_settings.svg", .btn_id = "a"}});
        host_->show();
        QVERIFY(!bar_->minimize_button->isVisible());
        QVERIFY(!bar_->maximize_restore_button->isVisible());
        QVERIFY(!bar_->close_button->isVisible());
        QVERIFY(!bar_->div_3->isVisible());
        const QPoint start = host_->pos();
        // With this start point a working drag would shift the window by (25, 25), so an unchanged
        // position proves that the move was ignored.
        host_->dragPos = bar_->title_label->mapToGlobal(QPoint(0, 0));
        moveWith(bar_->title_label, Qt::LeftButton, host_->dragPos + QPoint(25, 25));
        doubleClick(bar_->title_label);
        QCOMPARE(host_->pos(), start);
        QVERIFY(!host_->isMaximized());
    }

    void dividersAreInertAndPassPressesToTheWindow() {
        makeBar(true);
        host_->show();
        for (py_title_bar::PyDiv* div : {bar_->div_1, bar_->div_2}) {
            // The divider is 20 wide but draws a line of just 1 pixel; the rest is spacing that
            // still has to let presses through.
            QCOMPARE(div->width(), 20);
            QCOMPARE(div->frame_line->width(), 1);
            const QPoint local(3, 3);
            sendMouse(div, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, local);
            QCOMPARE(host_->dragPos, div->mapToGlobal(local));
        }
    }

    // The signal carries the button that was added last, whichever one was pressed. Pressing btn_a
    // therefore reports btn_b as the argument, and the pressed button is found through the bar's
    // sender().
    void extraButtonsEmitLastAddedAndSenderIsPressed() {
        makeBar(true);
        bar_->add_menus({{.btn_icon = "icon_settings.svg", .btn_id = "btn_a"},
                         {.btn_icon = "icon_settings.svg", .btn_id = "btn_b"}});
        auto* a = bar_->findChild<PyTitleButton*>("btn_a");
        auto* b = bar_->findChild<PyTitleButton*>("btn_b");
        QVERIFY(a && b);
        QCOMPARE(a->_bg_color, bar_->_bg_color);
        QCOMPARE(a->_icon_color_hover, bar_->_icon_color_active);
        QStringList seen;
        connect(bar_, &PyTitleBar::clicked, this, [&](QObject* button) {
            // sender() is valid only while the bar is still handling the button's signal, so the
            // name is recorded here and not after the event.
            seen << "clicked:" + button->objectName() + ":" + bar_->sender()->objectName();
        });
        connect(bar_, &PyTitleBar::released, this, [&](QObject* button) {
            seen << "released:" + button->objectName() + ":" + bar_->sender()->objectName();
        });
        sendMouse(a, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(5, 5));
        sendMouse(a, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(5, 5));
        // A right press must add nothing, which is why two entries are expected after three
        // events.
        sendMouse(a, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, QPoint(5, 5));
        QCOMPARE(seen, QStringList({"clicked:btn_b:btn_a", "released:btn_b:btn_a"}));
    }

    void windowButtonsActOnRelease() {
        makeBar(true);
        host_->show();
        QVERIFY(bar_->minimize_button->isVisible());
        QVERIFY(bar_->maximize_restore_button->isVisible());
        QVERIFY(bar_->close_button->isVisible());
        sendMouse(bar_->close_button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton,
                  QPoint(5, 5));
        // A press alone must leave the window open, so that the action hangs on the release.
        QVERIFY(host_->isVisible());
        sendMouse(bar_->close_button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton,
                  QPoint(5, 5));
        QCOMPARE(host_->closes, 1);
        QVERIFY(!host_->isVisible());

        // The close above merely hid the host, so it can be shown again for the minimise check.
        host_->show();
        sendMouse(bar_->minimize_button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton,
                  QPoint(5, 5));
        QVERIFY(!host_->isMinimized());
        sendMouse(bar_->minimize_button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton,
                  QPoint(5, 5));
        QVERIFY(host_->isMinimized());
    }

    // Each row lists the events to feed in, then the expected background and the stored icon
    // colour. FocusIn stands for an event the style ignores, so it keeps the hover colours. In the
    // active row the background changes, but the stored icon colour remains that of hover.
    void titleButtonColourStates_data() {
        QTest::addColumn<QList<int>>("events");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("painted_bg");
        QTest::addColumn<QString>("icon");
        using E = QEvent;
        QTest::addRow("rest") << QList<int>{} << false << "#343b48"
                              << "#c3ccdf";
        QTest::addRow("hover") << QList<int>{E::Enter} << false << "#3c4454"
                               << "#dce1ec";
        QTest::addRow("held") << QList<int>{E::Enter, E::MouseButtonPress} << false << "#2c313c"
                              << "#edf0f5";
        QTest::addRow("released") << QList<int>{E::Enter, E::MouseButtonPress,
                                                E::MouseButtonRelease}
                                  << false << "#3c4454"
                                  << "#dce1ec";
        QTest::addRow("left") << QList<int>{E::Enter, E::Leave} << false << "#343b48"
                              << "#c3ccdf";
        QTest::addRow("other event") << QList<int>{E::Enter, E::FocusIn} << false << "#3c4454"
                                     << "#dce1ec";
        QTest::addRow("active hovered") << QList<int>{E::Enter} << true << "#568af2"
                                        << "#dce1ec";
    }
    void titleButtonColourStates() {
        QFETCH(QList<int>, events);
        QFETCH(bool, active);
        QFETCH(QString, painted_bg);
        QFETCH(QString, icon);
        PyTitleButton button({.icon_path = folder_->path("gui/images/svg_icons/icon_close.svg")});
        for (int type : events) {
            // Calling change_style directly sets a state without a visible window or a real
            // pointer.
            button.change_style(static_cast<QEvent::Type>(type));
        }
        button.set_active(active);
        QCOMPARE(button._set_icon_color, icon);
        const QImage image = frame_test::grab(button);
        // The point (15, 2) lies above the icon, so it shows the background colour.
        QCOMPARE(image.pixelColor(15, 2).name(), painted_bg);
        // The icon's opaque square covers the centre; while active it takes the active colour.
        QCOMPARE(image.pixelColor(15, 15).name(), active ? QString("#f5f6f9") : icon);
        // Being active covers the event colours without replacing them. Once it is cleared, the
        // active row falls back to #3c4454, the hover background, because Enter was its last
        // event.
        button.set_active(false);
        QCOMPARE(frame_test::grab(button).pixelColor(15, 2).name(),
                 active ? QString("#3c4454") : painted_bg);
    }

    void titleButtonDefaults() {
        PyTitleButton button({});
        QCOMPARE(button.size(), QSize(30, 30));
        QCOMPARE(button._top_margin, 36);
        QVERIFY(button.objectName().isEmpty());
        // A button created without a parent leaves its tooltip parentless too, and the tooltip
        // must stay hidden until it is needed.
        QVERIFY(button._tooltip->parentWidget() == nullptr);
        QVERIFY(button._tooltip->isHidden());
        QCOMPARE(button._tooltip->objectName(), QString("label_tooltip"));
        // The leading blanks, tabs and line breaks are compared as they are, so reformatting the
        // template breaks this check.
        QVERIFY(button._tooltip->styleSheet().startsWith(" \n    QLabel {\t\t\n"));
        QVERIFY(button._tooltip->styleSheet().contains("border-right: 3px solid #568af2;"));
    }

    void titleTextAndFont() {
        makeBar(true);
        bar_->set_title("Brisel Mixer");
        QCOMPARE(bar_->title_label->text(), QString("Brisel Mixer"));
        QCOMPARE(bar_->title_label->styleSheet(), QString("font: 10pt \"Segoe UI\""));
        QCOMPARE(bar_->bg->styleSheet(), QString("background-color: #343b48; border-radius: 8px;"));
        // Equal minimum and maximum pin the logo to a width of 100.
        QCOMPARE(bar_->top_logo->minimumWidth(), 100);
        QCOMPARE(bar_->top_logo->maximumWidth(), 100);
    }
};

QTEST_MAIN(TestPyTitleBar)
#include "tst_py_title_bar.moc"
