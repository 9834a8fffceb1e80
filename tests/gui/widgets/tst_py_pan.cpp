/*
 * Exercises the pan knob by sending it synthetic mouse and wheel events, then reading back its
 * value, its stored pointer position and the calls to its value_to_strip hook. Before each test,
 * init builds a new knob inside a new parent and empties the list that the hook fills. Several
 * tests set pan->value directly to get a starting point; that write is silent, so the list holds
 * just the calls caused by the event under test.
 */
#include "gui/widgets/py_pan/py_pan.h"
#include "widget_events.h"

#include <QTest>
#include <memory>
#include <vector>

using namespace widget_events;

namespace {

// Stands in for the channel strip, which selects itself on a press.
class PressRecorder : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* /*event*/) override { ++presses; }
};

} // namespace

class TestPyPan : public QObject {
    Q_OBJECT

    std::unique_ptr<PressRecorder> strip;
    // Owned by strip through the Qt parent link, so replacing strip in init also deletes the
    // previous knob.
    PyPan* pan = nullptr;
    std::vector<int> reported;

    void drag(QPoint from, QPoint to) {
        press(*pan, from);
        move(*pan, to);
    }

private slots:
    void init() {
        strip = std::make_unique<PressRecorder>();
        pan = new PyPan({.font_size = 8, .suffix = "", .text_color = "white"});
        pan->setParent(strip.get());
        pan->setFixedSize(36, 36);
        reported.clear();
        pan->value_to_strip = [this](int v) { reported.push_back(v); };
    }

    void setValueStoresUnclampedAndAlwaysReports() {
        pan->set_value(120);
        pan->set_value(120);
        QCOMPARE(pan->value, 120);
        QCOMPARE(reported, (std::vector<int>{120, 120}));
        // At 120, beyond the end at 90, a step up changes nothing and a step down gives 119, so
        // the wheel does not pull the value back into range.
        wheel(*pan, QPoint(0, 120));
        QCOMPARE(pan->value, 120);
        wheel(*pan, QPoint(0, -120));
        QCOMPARE(pan->value, 119);
    }

    void directWriteReachesNoHook() {
        pan->value = -90;
        pan->update();
        QVERIFY(reported.empty());
    }

    void wheelSteps_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("hookCalls");
        QTest::addRow("up") << 10 << QPoint(0, 120) << 11 << 1;
        // The sign of the vertical delta sets the direction and its size is ignored: -1 moves one
        // step just as 120 does.
        QTest::addRow("down") << 10 << QPoint(0, -1) << 9 << 1;
        QTest::addRow("up at right end still reports") << 90 << QPoint(0, 120) << 90 << 1;
        QTest::addRow("down at left end still reports") << -90 << QPoint(0, -120) << -90 << 1;
        QTest::addRow("horizontal does nothing") << 10 << QPoint(120, 0) << 10 << 0;
    }
    void wheelSteps() {
        QFETCH(int, start);
        QFETCH(QPoint, delta);
        QFETCH(int, expected);
        QFETCH(int, hookCalls);
        pan->value = start;
        wheel(*pan, delta);
        QCOMPARE(pan->value, expected);
        QCOMPARE(int(reported.size()), hookCalls);
    }

    void dragMovesPixelForPixel_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<int>("expected");
        // Right adds and down subtracts: 0 + 20 - 10 = 10.
        QTest::addRow("right and down") << 0 << QPoint(0, 0) << QPoint(20, 10) << 10;
        QTest::addRow("up") << 0 << QPoint(10, 30) << QPoint(10, 5) << 25;
        QTest::addRow("left clamps") << -80 << QPoint(30, 10) << QPoint(0, 10) << -90;
        // The horizontal part is clamped before the vertical part is applied: 85 + 10 stops at 90,
        // then 90 - 10 = 80. A single clamp at the end would give 85.
        QTest::addRow("clamp then down") << 85 << QPoint(10, 10) << QPoint(20, 20) << 80;
        QTest::addRow("right and down cancel") << 0 << QPoint(10, 10) << QPoint(15, 15) << 0;
    }
    void dragMovesPixelForPixel() {
        QFETCH(int, start);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(int, expected);
        pan->value = start;
        drag(from, to);
        QCOMPARE(pan->value, expected);
        // One move gives one report with the final value, even when both axes changed or the value
        // ended where it began.
        QCOMPARE(reported, std::vector<int>{expected});
        QCOMPARE(pan->old_x, to.x());
        QCOMPARE(pan->old_y, to.y());
    }

    void newDragStartsWhereItIsPressed() {
        drag(QPoint(10, 10), QPoint(30, 5)); // +20 +5
        QCOMPARE(pan->value, 25);
        drag(QPoint(10, 20), QPoint(10, 20));
        QCOMPARE(pan->value, 25); // no jump from (30, 5)
        move(*pan, QPoint(12, 20));
        QCOMPARE(pan->value, 27);
    }

    void pressStillReachesTheOwner() {
        press(*pan, QPoint(5, 5));
        press(*pan, QPoint(5, 5), Qt::RightButton);
        QCOMPARE(strip->presses, 2);
    }

    void otherButtonsDoNotDrag_data() {
        QTest::addColumn<int>("buttons");
        QTest::addRow("right") << int(Qt::RightButton);
        QTest::addRow("left and right") << int(Qt::LeftButton | Qt::RightButton);
    }
    void otherButtonsDoNotDrag() {
        QFETCH(int, buttons);
        // There is no press first; the left button has to be the sole one held, or the move
        // changes neither the value nor old_x.
        move(*pan, QPoint(20, 10), Qt::MouseButtons(buttons));
        QCOMPARE(pan->value, 0);
        QVERIFY(reported.empty());
        QCOMPARE(pan->old_x, 0);
    }

    void leftDoubleClickCentres() {
        pan->value = 37;
        doubleClick(*pan, QPoint(5, 5), Qt::RightButton);
        QCOMPARE(pan->value, 37);
        QVERIFY(reported.empty());
        doubleClick(*pan, QPoint(5, 5));
        QCOMPARE(pan->value, 0);
        QCOMPARE(reported, std::vector<int>{0});
    }

    void stripGeometry_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("span");
        // Qt counts arc angles in sixteenths of a degree, with negative spans running clockwise:
        // 90 gives -2160, or -135 degrees. The value 120 gives -2880, so the span is not limited
        // to the range.
        QTest::addRow("right") << 90 << -2160;
        QTest::addRow("left") << -90 << 2160;
        QTest::addRow("centre") << 0 << 0;
        QTest::addRow("beyond") << 120 << -2880;
    }
    void stripGeometry() {
        QFETCH(int, value);
        QFETCH(int, span);
        const py_pan::Geometry g = py_pan::geometry(QSize(36, 36), 7, 2, 0.8, value, -90, 90);
        QCOMPARE(g.arcBox, QRect(3, 3, 29, 29));
        QCOMPARE(g.spanAngle, span);
        QCOMPARE(g.topMark, QRect(17, 0, 2, 7));
        QCOMPARE(g.disc, QRect(6, 6, 23, 23));
        QCOMPARE(g.discRadius, 17.4);
    }

    void emptyRangePaintsCentred() {
        // With both limits equal there is no range to divide by, so the span must be 0 whatever
        // the value; the grab below runs the painting code in the same state.
        QCOMPARE(py_pan::geometry(QSize(36, 36), 7, 2, 0.8, 40, 0, 0).spanAngle, 0);
        pan->max_value = pan->min_value = 0;
        QVERIFY(!pan->grab().isNull());
    }
};

QTEST_MAIN(TestPyPan)
#include "tst_py_pan.moc"
