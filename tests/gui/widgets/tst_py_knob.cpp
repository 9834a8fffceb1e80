/*
 * Checks how a knob widget stores its integer value and whom it tells about a change. Before each
 * test a fresh knob gets two hooks that append to changed and sent; the tests then drive it with
 * synthetic input or direct calls and compare the stored value with those logs. The central rule
 * is the split between user and device: while the pointer is over the knob, device values are held
 * back and user changes go out, while a typed value goes out wherever the pointer is. The closing
 * tests cover the shadow effect and the arc arithmetic.
 */
#include "gui/widgets/py_knob/py_knob.h"
#include "widget_events.h"

#include <QGraphicsDropShadowEffect>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <vector>

using namespace widget_events;

class TestPyKnob : public QObject {
    Q_OBJECT

    std::unique_ptr<PyKnob> knob;
    // Values passed to valueChanged, in call order and with repeats. It is kept apart from sent
    // because a value that came from the device must show up here without being echoed back.
    std::vector<int> changed;
    std::vector<int> sent;

    // Replaces the knob and empties both logs. The hooks are attached after construction, so the
    // logs hold calls made from then on. The width of 60 matters to the shadow test, which derives
    // its blur from it.
    void makeKnob(PyKnob::Params params = {}) {
        knob = std::make_unique<PyKnob>(params);
        knob->resize(60, 60);
        changed.clear();
        sent.clear();
        knob->valueChanged = [this](int v) { changed.push_back(v); };
        knob->set_value_2_driver = [this](int v) { sent.push_back(v); };
    }

    // grab() renders the widget into a pixmap at once, so the paint code runs without a visible
    // window. Tests call it before relying on state that painting sets, such as text_rect.
    void paint() { knob->grab(); }

private slots:
    void init() { makeKnob(); }

    void constructorKeepsValueUnclampedAndCallsNoHook() {
        // Designated initializers must follow the declaration order of Params. The 50 lies above
        // the maximum of 6 and is still kept, because clamping belongs to set_value and not to the
        // constructor.
        makeKnob({.value = 50, .max_value = 6, .min_value = -80});
        QCOMPARE(knob->value, 50);
        QVERIFY(changed.empty());
        QVERIFY(!knob->touched);
        QVERIFY(knob->line_edit->isHidden());
    }

    void setValueClamps_data() {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("stored");
        QTest::addRow("above") << 100 << 6;
        QTest::addRow("below") << -100 << -80;
        QTest::addRow("inside") << -12 << -12;
        QTest::addRow("top") << 6 << 6;
    }
    void setValueClamps() {
        QFETCH(int, given);
        QFETCH(int, stored);
        knob->set_value(given);
        QCOMPARE(knob->value, stored);
        // The hook gets the clamped number, not the given one: 100 is stored and reported as 6.
        QCOMPARE(changed, std::vector<int>{stored});
        QVERIFY(sent.empty()); // pointer away: nothing to the device
    }

    // With the bounds crossed, the order of the two limits decides the result. Limiting 5 to the
    // maximum gives 0, and raising that to the minimum gives 10; the other order would end at 0.
    void crossedBoundsLetMinimumWin() {
        makeKnob({.max_value = 0, .min_value = 10});
        knob->set_value(5);
        QCOMPARE(knob->value, 10);
    }

    void touchGuardRoutesDriverHookAndDeviceValues() {
        enter(*knob);
        QVERIFY(knob->touched);
        knob->set_value(-10);
        knob->set_value(-10); // no comparison with the old value
        QCOMPARE(changed, (std::vector<int>{-10, -10}));
        QCOMPARE(sent, (std::vector<int>{-10, -10}));

        // Held back while the pointer is over the knob, so -10 stays. The leave below releases it
        // before -30 arrives, which is why just the end of changed is checked there.
        knob->driver_set_value(-20);
        QCOMPARE(knob->value, -10);

        leave(*knob);
        knob->driver_set_value(-30);
        QCOMPARE(knob->value, -30);
        QCOMPARE(changed.back(), -30);
        QCOMPARE(sent.size(), size_t(2));
    }

    // One device value is held at a time: -25 replaces -20. Leaving applies it once and empties
    // the slot, so a second leave reports nothing more.
    void deviceValueDroppedWhileTouchedIsAppliedOnLeave() {
        enter(*knob);
        knob->driver_set_value(-20);
        knob->driver_set_value(-25);
        QCOMPARE(knob->value, -80);
        leave(*knob);
        QCOMPARE(knob->value, -25);
        QCOMPARE(changed, std::vector<int>{-25});
        QVERIFY(sent.empty()); // the device already has it
        leave(*knob);
        QCOMPARE(changed.size(), size_t(1));
    }

    void userChangeAfterDroppedDeviceValueWinsOnLeave() {
        enter(*knob);
        knob->driver_set_value(-20);
        // One step up from the default -80 gives -79. The user's change discards the held -20,
        // which would otherwise overwrite it on leave.
        wheel(*knob, QPoint(0, 120));
        leave(*knob);
        QCOMPARE(knob->value, -79);
        QCOMPARE(sent, std::vector<int>{-79});
    }

    // Just the sign of the vertical delta counts, so 1 and 120 both add one and -960 subtracts
    // one. At a limit the step is clamped away, 6 + 1 back to 6, yet the hooks still run.
    void wheelSteps_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("hookCalls");
        QTest::addRow("up") << -40 << QPoint(0, 120) << -39 << 1;
        QTest::addRow("small up is one step") << -40 << QPoint(0, 1) << -39 << 1;
        QTest::addRow("big down is one step") << -40 << QPoint(0, -960) << -41 << 1;
        QTest::addRow("up at top still reports") << 6 << QPoint(0, 120) << 6 << 1;
        QTest::addRow("down at bottom still reports") << -80 << QPoint(0, -120) << -80 << 1;
        QTest::addRow("horizontal does nothing") << -40 << QPoint(120, 0) << -40 << 0;
        QTest::addRow("empty delta does nothing") << -40 << QPoint(0, 0) << -40 << 0;
    }
    void wheelSteps() {
        QFETCH(int, start);
        QFETCH(QPoint, delta);
        QFETCH(int, expected);
        QFETCH(int, hookCalls);
        // Writing the field directly bypasses the hooks, so the counts below come from the wheel
        // alone.
        knob->value = start;
        enter(*knob);
        wheel(*knob, delta);
        QCOMPARE(knob->value, expected);
        QCOMPARE(int(changed.size()), hookCalls);
        QCOMPARE(int(sent.size()), hookCalls);
    }

    // Each axis adds its own step whatever the distance. Going from (20, 20) to (23, 15) is up and
    // right, +1 and +1; going up and left cancels to 0. With a second button held nothing moves,
    // so the left button must be the sole one down.
    void dragSteps_data() {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("delta");
        QTest::addRow("up and right")
            << QPoint(20, 20) << QPoint(23, 15) << int(Qt::LeftButton) << 2;
        QTest::addRow("up and left")
            << QPoint(20, 20) << QPoint(10, 10) << int(Qt::LeftButton) << 0;
        QTest::addRow("down only") << QPoint(20, 20) << QPoint(20, 40) << int(Qt::LeftButton) << -1;
        QTest::addRow("two buttons")
            << QPoint(20, 20) << QPoint(23, 15) << int(Qt::LeftButton | Qt::RightButton) << 0;
    }
    void dragSteps() {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(int, buttons);
        QFETCH(int, delta);
        knob->value = -40;
        // Sets the position the next move is compared with. Both coordinates grow from the origin,
        // so even if this move counted as a drag, its steps would cancel.
        move(*knob, from);
        move(*knob, to, Qt::MouseButtons(buttons));
        QCOMPARE(knob->value, -40 + delta);
    }

    // A press does not record the position. Measured from (20, 20) the move would be up and right
    // and give +2; measured from (0, 0) it gives -1 + 1 = 0.
    void firstDragComparesWithOrigin() {
        knob->value = -40;
        press(*knob, QPoint(20, 20));
        move(*knob, QPoint(21, 19));
        QCOMPARE(knob->value, -40); // y grew (-1), x grew (+1)
        QCOMPARE(knob->old_x, 21);
        QCOMPARE(knob->old_y, 19);
    }

    // The modifiers must equal Ctrl exactly, so Ctrl with Shift leaves -10 alone. The test presses
    // the right button, so the reset is not tied to the left one.
    void ctrlClickResets_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expected");
        QTest::addRow("ctrl") << int(Qt::ControlModifier) << -80;
        QTest::addRow("ctrl shift") << int(Qt::ControlModifier | Qt::ShiftModifier) << -10;
        QTest::addRow("plain") << int(Qt::NoModifier) << -10;
    }
    void ctrlClickResets() {
        QFETCH(int, modifiers);
        QFETCH(int, expected);
        knob->value = -10;
        press(*knob, QPoint(5, 5), Qt::RightButton, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(knob->value, expected);
    }

    void doubleClickOnTextOpensEditorElsewhereResets() {
        knob->set_value(-12);
        // text_rect is an optional that needs a paint before its centre can be used as a click
        // target.
        paint();
        QVERIFY(knob->text_rect.has_value());
        doubleClick(*knob, knob->text_rect->center());
        QVERIFY(!knob->line_edit->isHidden());
        QCOMPARE(knob->line_edit->text(), QString("-12"));
        QCOMPARE(knob->line_edit->selectedText(), QString("-12"));
        QCOMPARE(knob->value, -12);

        doubleClick(*knob, QPoint(1, 1));
        QCOMPARE(knob->value, -80);
    }

    void doubleClickWithoutTextDoesNothing() {
        makeKnob({.enable_text = false});
        knob->value = -12;
        paint();
        doubleClick(*knob, QPoint(30, 30));
        QCOMPARE(knob->value, -12);
        QVERIFY(knob->line_edit->isHidden());
    }

    // Surrounding blanks, a plus sign and the exact suffix dB are accepted. Whole numbers too big
    // even for 64 bits must clamp to 6 or -80 instead of wrapping or being refused, while nan and
    // inf are refused although they could pass a floating-point parse.
    void typedValues_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("expected");
        QTest::addRow("with suffix") << "-12dB" << true << -12;
        QTest::addRow("blanks around") << " -12 " << true << -12;
        QTest::addRow("plus sign") << "+3" << true << 3;
        QTest::addRow("above clamps") << "100" << true << 6;
        QTest::addRow("huge clamps") << "99999999999999999999" << true << 6;
        QTest::addRow("huge negative clamps") << "-99999999999999999999" << true << -80;
        QTest::addRow("suffix is case sensitive") << "12db" << false << -40;
        QTest::addRow("fraction") << "3.5" << false << -40;
        QTest::addRow("empty") << "" << false << -40;
        QTest::addRow("nan") << "nan" << false << -40;
        QTest::addRow("inf") << "inf" << false << -40;
    }
    void typedValues() {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(int, expected);
        knob->value = -40;
        paint();
        knob->edit_label();
        knob->line_edit->setText(typed);
        emit knob->line_edit->editingFinished();
        QCOMPARE(knob->value, expected);
        // Refused text leaves the editor open and both hooks silent; accepted text closes it and
        // calls each hook once.
        QCOMPARE(knob->line_edit->isHidden(), accepted);
        QCOMPARE(changed.size(), size_t(accepted ? 1 : 0));
        QCOMPARE(sent.size(), size_t(accepted ? 1 : 0)); // typed, so meant for the device
    }

    // An edit that ends on focus loss after the pointer has left is still the user's value.
    void typedValueReachesDriverWhereverThePointerIs_data() {
        QTest::addColumn<bool>("enterFirst");
        QTest::addColumn<bool>("leaveBeforeFinish");
        QTest::addRow("pointer over the knob") << true << false;
        QTest::addRow("pointer left before the edit finished") << true << true;
        QTest::addRow("pointer never over the knob") << false << false;
    }
    void typedValueReachesDriverWhereverThePointerIs() {
        QFETCH(bool, enterFirst);
        QFETCH(bool, leaveBeforeFinish);
        paint();
        if (enterFirst) {
            enter(*knob);
        }
        knob->edit_label();
        knob->line_edit->setText("-3");
        if (leaveBeforeFinish) {
            leave(*knob);
        }
        emit knob->line_edit->editingFinished();
        QCOMPARE(knob->value, -3);
        QCOMPARE(sent, std::vector<int>{-3});
    }

    void deviceValueHeldDuringAnEditGivesWayToTheTypedOne() {
        paint();
        enter(*knob);
        knob->edit_label();
        knob->driver_set_value(-20); // dropped: the pointer is over the knob
        leave(*knob);                // and applied as the pointer leaves
        QCOMPARE(knob->value, -20);
        // The editor outlives the leave, so the typed value comes last and replaces -20. The
        // device receives -3 and not its own earlier number.
        knob->line_edit->setText("-3");
        emit knob->line_edit->editingFinished();
        QCOMPARE(knob->value, -3);
        QCOMPARE(sent, std::vector<int>{-3});
    }

    void escapeClosesEditorWithoutChange() {
        paint();
        knob->edit_label();
        knob->line_edit->setText("-3");
        QTest::keyClick(knob->line_edit, Qt::Key_Escape);
        QVERIFY(knob->line_edit->isHidden());
        QCOMPARE(knob->value, -80);
        QVERIFY(changed.empty());
    }

    // The blur radius is the width times the factor, here 60 * 0.01 = 0.6. Passing false later
    // does not remove an effect already installed.
    void addShadowUsesWidthAtCallTime() {
        knob->add_shadow(true, 0.01);
        QVERIFY(knob->shadow != nullptr);
        QCOMPARE(knob->shadow->blurRadius(), 0.6);
        QCOMPARE(knob->shadow->color(), QColor("#00ffff"));
        QCOMPARE(knob->graphicsEffect(), knob->shadow);
        knob->add_shadow(false);
        QCOMPARE(knob->graphicsEffect(), knob->shadow);
    }

    // Qt counts arc angles in sixteenths of a degree, so the full 270 degree sweep is 4320,
    // negative for clockwise. For -40 that is 40 / 86 * 4320, cut to 2009; 49 lies outside the
    // range and gives 129 / 86 * 4320 = 6480, as nothing is clamped here.
    void geometryOfDefaultKnob_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("span");
        QTest::addRow("middle") << -40 << -2009;
        QTest::addRow("top") << 6 << -4320;
        QTest::addRow("bottom") << -80 << 0;
        QTest::addRow("outside keeps formula") << 49 << -6480;
    }
    void geometryOfDefaultKnob() {
        QFETCH(int, value);
        QFETCH(int, span);
        const py_knob::Geometry g = py_knob::geometry(QSize(38, 38), 7, 0.8, value, -80, 6);
        QCOMPARE(g.arcBox, QRect(3, 3, 31, 31));
        QCOMPARE(g.spanAngle, span);
        QCOMPARE(g.shadeDisc, QRect(7, 7, 24, 24));
        QCOMPARE(g.bodyDisc, QRect(6, 6, 24, 24));
        QCOMPARE(g.shadeRadius, 18.6);
        QCOMPARE(g.bodyRadius, 15.5);
    }

    // Equal bounds make the range zero, which the sweep formula would divide by; the expected
    // sweep is 0 instead.
    void emptyRangePaintsWithoutSweep() {
        QCOMPARE(py_knob::geometry(QSize(38, 38), 7, 0.8, 5, 5, 5).spanAngle, 0);
        makeKnob({.value = 3, .max_value = 3, .min_value = 3});
        paint(); // must not divide by zero
        knob->set_value(4);
        QCOMPARE(knob->value, 3);
    }
};

QTEST_MAIN(TestPyKnob)
#include "tst_py_knob.moc"
