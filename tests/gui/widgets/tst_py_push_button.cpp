/*
 * Checks the toggle button's state, style sheet and glow, and above all which hooks it calls and
 * in what order. Recorded wraps a button whose hooks append text to one list, so a test can
 * compare a whole call sequence at once. The events act on the widget directly: enter and leave
 * set whether the pointer is over it, which decides if a change is sent to the driver and if a
 * driver report is held back. Tests clear the list after their setup, since setting a value
 * already calls hooks.
 */
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/style_template.h"
#include "widget_events.h"

#include <QGraphicsDropShadowEffect>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Leaves out the font size, radius, shadow colour and pressed colour, so the tests that use it
// also cover the defaults for these.
PyPushButton::Params muteParams() {
    return {.text = QStringLiteral("MUTE"),
            .font_color_enable = QStringLiteral("#000000"),
            .font_color_disable = QStringLiteral("#AAAAAA"),
            .bg_color_enable = QStringLiteral("#00FFFF"),
            .bg_color_disable = QStringLiteral("#333333"),
            .bg_color_hover = QStringLiteral("#444444")};
}

// A button with recording hooks: every call lands in `calls` as "hook(arg)".
struct Recorded {
    std::unique_ptr<PyPushButton> button;
    QStringList calls;

    // The hooks capture this, so the object must stay where it was built; after a move they would
    // still write to the old one.
    explicit Recorded(const PyPushButton::Params& params = muteParams())
        : button(std::make_unique<PyPushButton>(params)) {
        button->pressed = [this](bool status) {
            calls << QStringLiteral("pressed(%1)").arg(status ? "true" : "false");
        };
        button->selected = [this](const QString& text) {
            calls << QStringLiteral("selected(%1)").arg(text);
        };
        button->send_mute_2_driver = [this](int value) {
            calls << QStringLiteral("send_mute_2_driver(%1)").arg(value);
        };
    }
};

using widget_events::enter;
using widget_events::leave;

void mouse(QWidget& widget, QEvent::Type type, Qt::MouseButton button,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    widget_events::mouse(widget, type, QPoint(3, 3), button, button, modifiers);
}

void press(QWidget& widget, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    widget_events::press(widget, QPoint(3, 3), button, modifiers);
}

// Builds the expected sheet from the button's own template, so a test compares complete sheets and
// edits to the template need no change here. The fixed size, radius and hover colour have to agree
// with muteParams and the button's defaults.
QString look(const QString& font, const QString& bg, const QString& pressed) {
    return fillTemplate(py_push_button::style, {{u"_font_color", font},
                                                {u"_font_size", QStringLiteral("12")},
                                                {u"_radius", QStringLiteral("8")},
                                                {u"_bg_color", bg},
                                                {u"_bg_color_hover", QStringLiteral("#444444")},
                                                {u"_bg_color_pressed", pressed}});
}

const QString offLook = look("#AAAAAA", "#333333", "#008888");
const QString onLook = look("#000000", "#00FFFF", "#008888");

// Captures what the code under test writes to standard output.
class StdoutCapture {
public:
    // The first flush sends text already buffered to the real output, so that it does not end up
    // in the capture. The original descriptor is duplicated before dup2 overwrites it, as it could
    // not be restored otherwise.
    StdoutCapture() {
        file_.open();
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(file_.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    // Ends the capture, so later test output goes to the real stream again. The redirected
    // descriptor shares its offset with the file, which therefore stands at the end after the
    // writes and must be moved back before reading. A second call returns the same text.
    QString text() {
        restore();
        file_.seek(0);
        return QString::fromUtf8(file_.readAll());
    }

private:
    // Flushing has to come before the descriptor is switched back, or text still in the buffer
    // would miss the file. Setting saved_ to -1 makes a second call do nothing, which lets the
    // destructor run after text().
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

} // namespace

class TestPyPushButton : public QObject {
    Q_OBJECT

private slots:
    // QTest drops these patterns at the end of each test function, so they are set again before
    // every one.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not parse"))); }

    void constructionStartsOffWithDefaults() {
        PyPushButton button(muteParams());
        QCOMPARE(button.value, 0);
        QCOMPARE(button.touched, false);
        QCOMPARE(button.text_, QStringLiteral("MUTE"));
        QCOMPARE(button.text(), QStringLiteral("MUTE"));
        QCOMPARE(button.font_size, 12);
        QCOMPARE(button.radius, 8);
        QCOMPARE(button.shadow_color, QStringLiteral("#00FFFF"));
        QCOMPARE(button.bg_color_pressed, QStringLiteral("#008888"));
        QCOMPARE(button.isControl_Click, false);
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(button.styleSheet(), offLook);
        QVERIFY(button.parent() == nullptr);
        // The timer is created when the Ctrl+click gesture first needs it; other tests use the
        // null pointer as proof that the gesture never started.
        QVERIFY(button.timer == nullptr);
        QVERIFY(button.shadow != nullptr);
        QCOMPARE(button.graphicsEffect(), button.shadow);
        QCOMPARE(button.shadow->isEnabled(), false);
        QCOMPARE(button.shadow->color(), QColor("#00FFFF"));
    }

    void parentParameterBecomesQtParent() {
        QWidget host;
        auto params = muteParams();
        params.parent = &host;
        // The host deletes the button as its child, so the plain new needs no matching delete.
        auto* button = new PyPushButton(params);
        QCOMPARE(button->parentWidget(), &host);
    }

    void looksFillEveryPlaceholderAndParse() {
        Recorded r;
        QVERIFY(!offLook.contains(QStringLiteral("{_")));
        QVERIFY(offLook.contains(QStringLiteral("border: 1px solid  #333333;")));
        QVERIFY(offLook.contains(QStringLiteral("font-size: 12px;")));
        r.button->grab(); // polishing parses the sheet; a parse warning fails the test
        // Switches to the on look so that the second grab parses that sheet as well.
        press(*r.button);
        QCOMPARE(r.button->styleSheet(), onLook);
        r.button->grab();
    }

    // The strips' logic depends on the exact order of the hooks.
    void hookOrder_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("startValue");
        QTest::addColumn<int>("argument");
        QTest::addColumn<bool>("touched");
        QTest::addColumn<QStringList>("expectedCalls");
        QTest::addColumn<int>("expectedValue");

        QTest::addRow("toggle on, pointer over")
            << "toggle" << 0 << 0 << true
            << QStringList{"pressed(true)", "selected(MUTE)", "send_mute_2_driver(1)"} << 1;
        QTest::addRow("toggle off, pointer over")
            << "toggle" << 1 << 0 << true
            << QStringList{"pressed(false)", "selected(MUTE)", "send_mute_2_driver(0)"} << 0;
        QTest::addRow("toggle on, pointer away")
            << "toggle" << 0 << 0 << false << QStringList{"pressed(true)", "selected(MUTE)"} << 1;
        QTest::addRow("toggle off, pointer away")
            << "toggle" << 1 << 0 << false << QStringList{"pressed(false)", "selected(MUTE)"} << 0;
        QTest::addRow("set_value on, pointer over")
            << "set_value" << 0 << 1 << true
            << QStringList{"pressed(true)", "send_mute_2_driver(1)"} << 1;
        // set_value does not compare with the old value: setting 0 on a button at 0 still reports
        // and, with the pointer over it, still sends.
        QTest::addRow("set_value same value, pointer over")
            << "set_value" << 0 << 0 << true
            << QStringList{"pressed(false)", "send_mute_2_driver(0)"} << 0;
        // Any non-zero value counts as on, yet the number itself is stored: 5 stays 5 and the hook
        // gets true.
        QTest::addRow("set_value non-zero kept as given, pointer away")
            << "set_value" << 0 << 5 << false << QStringList{"pressed(true)"} << 5;
        QTest::addRow("set_value same value, pointer away")
            << "set_value" << 1 << 1 << false << QStringList{"pressed(true)"} << 1;
        QTest::addRow("device report, pointer away")
            << "driver_mute_control" << 0 << 1 << false << QStringList{"pressed(true)"} << 1;
        // With the pointer over the button a driver report neither changes the value nor calls a
        // hook; it waits for the pointer to leave.
        QTest::addRow("device report, pointer over is held")
            << "driver_mute_control" << 0 << 1 << true << QStringList{} << 0;
    }

    void hookOrder() {
        QFETCH(QString, action);
        QFETCH(int, startValue);
        QFETCH(int, argument);
        QFETCH(bool, touched);
        QFETCH(QStringList, expectedCalls);
        QFETCH(int, expectedValue);

        Recorded r;
        // The start value is set before the pointer enters and the list is cleared afterwards, so
        // nothing from the setup shows up in the expected calls.
        r.button->set_value(startValue);
        if (touched) {
            enter(*r.button);
        }
        r.calls.clear();

        if (action == "toggle") {
            press(*r.button);
        } else if (action == "set_value") {
            r.button->set_value(argument);
        } else {
            r.button->driver_mute_control(argument);
        }
        QCOMPARE(r.calls, expectedCalls);
        QCOMPARE(r.button->value, expectedValue);
        QCOMPARE(r.button->styleSheet(), expectedValue != 0 ? onLook : offLook);
        QCOMPARE(r.button->shadow->isEnabled(), expectedValue != 0);
    }

    void enterAndLeaveTrackThePointer() {
        PyPushButton button(muteParams());
        enter(button);
        QVERIFY(button.touched);
        leave(button);
        QVERIFY(!button.touched);
    }

    void deviceReportHeldWhileOverIsAppliedOnLeave() {
        Recorded r;
        enter(*r.button);
        r.button->driver_mute_control(1);
        QCOMPARE(r.button->value, 0);
        leave(*r.button);
        // Applied as a device report: the owner hears of it, nothing is sent back.
        QCOMPARE(r.calls, QStringList{"pressed(true)"});
        QCOMPARE(r.button->value, 1);
        QCOMPARE(r.button->styleSheet(), onLook);
        // The second enter and leave prove that a held report is used up once applied and does not
        // come back.
        r.calls.clear();
        enter(*r.button);
        leave(*r.button);
        QCOMPARE(r.calls, QStringList{});
    }

    void userActionSupersedesHeldDeviceReport() {
        Recorded r;
        enter(*r.button);
        r.button->driver_mute_control(1);
        // The later report replaces the earlier one, leaving 0 held. If the press did not discard
        // it, leaving would call pressed(false) and set the value back to 0.
        r.button->driver_mute_control(0);
        press(*r.button); // the user's choice is sent and wins
        QCOMPARE(r.button->value, 1);
        r.calls.clear();
        leave(*r.button);
        QCOMPARE(r.calls, QStringList{});
        QCOMPARE(r.button->value, 1);
    }

    void everyMouseButtonToggles_data() {
        QTest::addColumn<Qt::MouseButton>("mouseButton");
        QTest::addRow("left") << Qt::LeftButton;
        QTest::addRow("right") << Qt::RightButton;
        QTest::addRow("middle") << Qt::MiddleButton;
    }

    void everyMouseButtonToggles() {
        QFETCH(Qt::MouseButton, mouseButton);
        Recorded r;
        int qtClicks = 0;
        // Counts Qt's own clicked signal. The button toggles on the press without going down in
        // the Qt sense, so the release must not produce a click; a click would toggle a second
        // time and bring the value back to 0.
        QObject::connect(r.button.get(), &QPushButton::clicked, [&] { ++qtClicks; });
        press(*r.button, mouseButton);
        QCOMPARE(r.button->value, 1);
        QVERIFY(!r.button->isDown());
        mouse(*r.button, QEvent::MouseButtonRelease, mouseButton);
        QCOMPARE(qtClicks, 0);
        QCOMPARE(r.button->value, 1);
    }

    void doubleClickTogglesTwice() {
        Recorded r;
        press(*r.button);
        // Qt delivers the second press of a double click as this event type, so it has to toggle
        // like a press or quick clicking would lose every other one.
        mouse(*r.button, QEvent::MouseButtonDblClick, Qt::LeftButton);
        QCOMPARE(r.calls, (QStringList{"pressed(true)", "selected(MUTE)", "pressed(false)",
                                       "selected(MUTE)"}));
        QCOMPARE(r.button->value, 0);
    }

    void keyboardClickTogglesAndSendsWhileOver() {
        Recorded r;
        enter(*r.button);
        // Space reaches the button through Qt's normal click path, not through the mouse press
        // handler, and must lead to the same hooks in the same order.
        QTest::keyClick(r.button.get(), Qt::Key_Space);
        QCOMPARE(r.calls,
                 (QStringList{"pressed(true)", "selected(MUTE)", "send_mute_2_driver(1)"}));
    }

    void replacedClickHandlerRunsOnMousePressOnly() {
        Recorded r;
        QList<bool> handled;
        // Replacing on_clicked takes over the whole mouse action: the value stays 0 and no other
        // hook is called unless the new handler does so.
        r.button->on_clicked = [&](bool checked) { handled << checked; };
        press(*r.button);
        QCOMPARE(handled, QList<bool>{false});
        QCOMPARE(r.button->value, 0);
        QCOMPARE(r.calls, QStringList{});
        // The keyboard click stays with the button's own toggle.
        QTest::keyClick(r.button.get(), Qt::Key_Space);
        QCOMPARE(handled, QList<bool>{false});
        QCOMPARE(r.button->value, 1);
    }

    void selectedHookMayResetTheButton() {
        Recorded r;
        // This hook runs in the middle of a toggle. The press sets 1 and calls pressed(true), then
        // set_value(0) adds pressed(false) and a send of 0. The toggle then goes on and sends the
        // value as it is now, hence a second 0 and not a 1.
        r.button->selected = [&](const QString&) { r.button->set_value(0); };
        enter(*r.button);
        r.calls.clear();
        press(*r.button);
        QCOMPARE(r.calls, (QStringList{"pressed(true)", "pressed(false)", "send_mute_2_driver(0)",
                                       "send_mute_2_driver(0)"}));
        QCOMPARE(r.button->value, 0);
    }

    void setTextChangesFieldAndCaption() {
        Recorded r;
        r.button->set_text(QStringLiteral("INST"));
        QCOMPARE(r.button->text(), QStringLiteral("INST"));
        // The plain Qt setter changes the caption alone, while the selected hook reports the
        // stored text, so it still gives INST.
        r.button->setText(QStringLiteral("shown only"));
        press(*r.button);
        QCOMPARE(r.calls.at(1), QStringLiteral("selected(INST)"));
        QCOMPARE(r.button->styleSheet(), onLook);
    }

    void shadowBlurFollowsWidthAtTheCall() {
        PyPushButton button(muteParams());
        button.resize(200, 30);
        // The blur is width times factor, taken at the moment of the call: 200 * 0.01 = 2. Neither
        // a later resize nor a call that turns the shadow off changes it. At width 400 the default
        // factor gives 40, so it is 0.1.
        button.add_shadow(true, 0.01);
        QCOMPARE(button.shadow->blurRadius(), 2.0);
        button.resize(400, 30);
        QCOMPARE(button.shadow->blurRadius(), 2.0);
        button.add_shadow(false, 0.5);
        QCOMPARE(button.shadow->blurRadius(), 2.0);
        button.add_shadow(true);
        QCOMPARE(button.shadow->blurRadius(), 40.0);
    }

    void plainPressWhenGestureDoesNotApply_data() {
        QTest::addColumn<bool>("isControlClick");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addRow("gesture off, ctrl") << false << Qt::KeyboardModifiers(Qt::ControlModifier);
        // The modifiers must be Ctrl and nothing else; with Shift added the press is an ordinary
        // toggle.
        QTest::addRow("gesture on, ctrl+shift")
            << true << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::addRow("gesture on, no modifier") << true << Qt::KeyboardModifiers();
    }

    void plainPressWhenGestureDoesNotApply() {
        QFETCH(bool, isControlClick);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        auto params = muteParams();
        params.isControl_Click = isControlClick;
        Recorded r(params);
        press(*r.button, Qt::LeftButton, modifiers);
        QCOMPARE(r.calls, (QStringList{"pressed(true)", "selected(MUTE)"}));
        QVERIFY(r.button->timer == nullptr);
    }

    void ctrlClickFlashesSavesAndEndsOn() {
        auto params = muteParams();
        params.isControl_Click = true;
        Recorded r(params);
        // With the pointer over the button, the toggle at the end of the gesture also sends to the
        // driver.
        enter(*r.button);
        StdoutCapture out;
        press(*r.button, Qt::LeftButton, Qt::ControlModifier);
        // Reading the text here also gives standard output back to the test log before the
        // remaining checks run.
        QCOMPARE(out.text(), QStringLiteral("Save Preset\n"));
        QCOMPARE(r.button->styleSheet(), look("#000000", "#FF0000", "#FF0000"));
        // Up to this point the gesture has changed the look and started the timer, but no hook has
        // run and the value is still 0.
        QCOMPARE(r.calls, QStringList{});
        QCOMPARE(r.button->value, 0);
        QVERIFY(r.button->timer != nullptr);
        QVERIFY(r.button->timer->isActive());
        // Runs the event loop until the timer fires, which is when the value changes and the hooks
        // are called.
        QTRY_COMPARE(r.button->value, 1);
        QCOMPARE(r.calls,
                 (QStringList{"pressed(true)", "selected(MUTE)", "send_mute_2_driver(1)"}));
        QCOMPARE(r.button->styleSheet(), onLook);
        QVERIFY(!r.button->timer->isActive());
    }

    void gestureFromOnStillEndsOn() {
        auto params = muteParams();
        params.isControl_Click = true;
        Recorded r(params);
        r.button->set_value(1);
        r.calls.clear();
        StdoutCapture out;
        press(*r.button, Qt::LeftButton, Qt::ControlModifier);
        press(*r.button, Qt::LeftButton, Qt::ControlModifier); // restarts the one wait
        QCOMPARE(out.text(), QStringLiteral("Save Preset\nSave Preset\n"));
        // The value is 1 both before and after the gesture and so cannot show that the wait is
        // over; the first hook call does. One pair of calls after two presses means that the timer
        // fired once.
        QTRY_VERIFY(!r.calls.isEmpty());
        QCOMPARE(r.calls, (QStringList{"pressed(true)", "selected(MUTE)"}));
        QCOMPARE(r.button->value, 1);
    }
};

QTEST_MAIN(TestPyPushButton)
#include "tst_py_push_button.moc"
