/*
 * Checks that PyToggle slides its knob to the end that belongs to the new state and paints track
 * and knob to match. A fresh default switch is made before each test, and tests that need other
 * parameters replace it. No test waits for the animation: its clock is set by hand, which applies
 * the value for that moment at once.
 */
#include "gui/widgets/py_toggle/py_toggle.h"

#include <QPropertyAnimation>
#include <QTest>
#include <memory>

class TestPyToggle : public QObject {
    Q_OBJECT

    std::unique_ptr<PyToggle> toggle;

    // Setting the clock to the full duration applies the end value and stops the animation.
    void finishAnimation() { toggle->animation->setCurrentTime(toggle->animation->duration()); }

private slots:
    void init() { toggle = std::make_unique<PyToggle>(); }

    void newSwitchIsOffWithKnobAtThree() {
        QVERIFY(!toggle->isChecked());
        QCOMPARE(toggle->size(), QSize(50, 28));
        QCOMPARE(toggle->position(), 3.0);
        QCOMPARE(toggle->animation->state(), QAbstractAnimation::Stopped);
        QCOMPARE(toggle->animation->duration(), 500);
        QCOMPARE(toggle->animation->easingCurve().type(), QEasingCurve::OutBounce);
    }

    void knobGlidesToTheEndOfTheNewState_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("onEnd");
        // The end for the checked state is the width less 26: 50 gives 24 and 30 gives 4.
        QTest::addRow("default") << 50 << 24.0;
        // At this width both ends are 4, so switching off again moves nothing.
        QTest::addRow("narrow") << 30 << 4.0;
    }
    void knobGlidesToTheEndOfTheNewState() {
        QFETCH(int, width);
        QFETCH(double, onEnd);
        toggle = std::make_unique<PyToggle>(PyToggle::Params{.width = width});
        toggle->setChecked(true); // not shown yet: still animated
        QCOMPARE(toggle->animation->state(), QAbstractAnimation::Running);
        QCOMPARE(toggle->position(), 3.0);
        finishAnimation();
        QCOMPARE(toggle->position(), onEnd);
        toggle->setChecked(false);
        finishAnimation();
        QCOMPARE(toggle->position(), 4.0); // not back to 3
    }

    void stateChangeMidwayRestartsFromWhereTheKnobIs() {
        toggle->setChecked(true);
        toggle->animation->setCurrentTime(100);
        const double midway = toggle->position();
        toggle->setChecked(false);
        // The clock restarts at 0 while the position holds, so the new slide begins at the midway
        // point and the knob does not jump.
        QCOMPARE(toggle->animation->currentTime(), 0);
        QCOMPARE(toggle->position(), midway);
        QCOMPARE(toggle->animation->endValue().toDouble(), 4.0);
    }

    void clickAnywhereToggles() {
        toggle->show();
        // The two clicks land near opposite corners of the 50 by 28 switch, so the whole rectangle
        // must react, not just the knob.
        QTest::mouseClick(toggle.get(), Qt::LeftButton, {}, QPoint(1, 1));
        QVERIFY(toggle->isChecked());
        QTest::mouseClick(toggle.get(), Qt::LeftButton, {}, QPoint(48, 26));
        QVERIFY(!toggle->isChecked());
    }

    void trackFollowsStateAndKnobFollowsPosition() {
        toggle = std::make_unique<PyToggle>(
            PyToggle::Params{.bg_color = "#102030", .active_color = "#00ff00"});
        // With the knob near the left end, x = 40 shows bare track.
        QCOMPARE(toggle->grab().toImage().pixelColor(40, 14), QColor("#102030"));
        toggle->setChecked(true);
        QCOMPARE(toggle->grab().toImage().pixelColor(40, 14), QColor("#00ff00"));
        // setChecked started a slide, which could overwrite the position set next.
        toggle->animation->stop();
        toggle->setPosition(24);
        // With the knob at 24, x = 35 falls on the knob and shows its colour instead of the
        // track's.
        QCOMPARE(toggle->grab().toImage().pixelColor(35, 14), QColor("#DDD"));
    }
};

QTEST_MAIN(TestPyToggle)
#include "tst_py_toggle.moc"
