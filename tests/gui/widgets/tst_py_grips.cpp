/*
 * Checks PyGrips, the strips and corners along a window's border that resize it when dragged.
 * GripWindow builds one for each of eight positions; moveFrame() sends a synthetic mouse move to
 * the frame that frameOf() finds inside a grip, and the test then reads the window's geometry. The
 * remaining tests build single grips on a plain widget and check the frame, its geometry and its
 * style for a given position name.
 */
#include "gui/widgets/py_grips/py_grips.h"

#include <QMouseEvent>
#include <QSizeGrip>
#include <QtTest>
#include <memory>

namespace {

// A frameless window that places its grips again on every resize.
class GripWindow : public QWidget {
public:
    // The minimum size is the limit that the "past minimum" rows run into. Qt holds back the
    // resize event while the window is hidden and delivers it on show, when `grips` is already
    // filled and resizeEvent() can index it.
    GripWindow() {
        setMinimumSize(300, 200);
        setGeometry(200, 200, 500, 400);
        // The order fixes the indices used by resizeEvent() and the test rows: 0 left, 1 right, 2
        // top, 3 bottom, then the four corners.
        for (const char* position : {"left", "right", "top", "bottom", "top_left", "top_right",
                                     "bottom_left", "bottom_right"}) {
            grips.push_back(new PyGrips(this, QString::fromLatin1(position), true));
        }
    }
    PyGrips* grip(int index) const { return grips.at(index); }
    std::vector<PyGrips*> grips;

protected:
    void resizeEvent(QResizeEvent*) override {
        const int w = width();
        const int h = height();
        grips[0]->setGeometry(5, 10, 10, h);
        // In a window 500 wide this covers x 485 to 494; the right-hand corner grips, 15 wide from
        // 480, end at the same column.
        grips[1]->setGeometry(w - 15, 10, 10, h);
        grips[2]->setGeometry(5, 5, w - 10, 10);
        grips[3]->setGeometry(5, h - 15, w - 10, 10);
        grips[5]->setGeometry(w - 20, 5, 15, 15);
        grips[6]->setGeometry(5, h - 20, 15, 15);
        grips[7]->setGeometry(w - 20, h - 20, 15, 15);
    }
};

void moveFrame(QWidget* frame, QPoint global, Qt::MouseButtons buttons = Qt::LeftButton) {
    const QPoint local = frame->mapFromGlobal(global);
    // A move event names no changed button; the ones held go in `buttons`. The local position is
    // worked out from the global one on each call, so it depends on where the frame is now.
    QMouseEvent event(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(frame, &event);
}

} // namespace

class TestPyGrips : public QObject {
    Q_OBJECT

    static QFrame* frameOf(const PyGrips* grip) {
        const py_grips::Widgets& wi = *grip->wi;
        // Returns the edge frame that this grip built. The casts give the list a single element
        // type.
        for (QFrame* frame :
             {static_cast<QFrame*>(wi.top_grip), static_cast<QFrame*>(wi.bottom_grip),
              static_cast<QFrame*>(wi.left_grip), static_cast<QFrame*>(wi.right_grip)}) {
            if (frame != nullptr) {
                return frame;
            }
        }
        return nullptr;
    }

private slots:
    void edgeDragResizesKeepingTheOppositeEdge_data() {
        QTest::addColumn<int>("grip");
        QTest::addColumn<QPoint>("offset"); // pointer, relative to the frame's origin
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<Qt::MouseButtons>("buttons");
        const auto left = Qt::MouseButtons(Qt::LeftButton);
        // Window starts at (200, 200, 500, 400) with minimum 300 x 200.
        QTest::addRow("top up 3") << 2 << QPoint(0, -3) << QRect(200, 197, 500, 403) << left;
        QTest::addRow("left out 3") << 0 << QPoint(-3, 0) << QRect(197, 200, 503, 400) << left;
        QTest::addRow("bottom down 7") << 3 << QPoint(0, 7) << QRect(200, 200, 500, 407) << left;
        QTest::addRow("right out 9") << 1 << QPoint(9, 0) << QRect(200, 200, 509, 400) << left;
        // The pointer asks for a height of 50. The window stops at its minimum of 200, and with
        // the bottom kept at 600 its top ends at 400.
        QTest::addRow("top past minimum")
            << 2 << QPoint(0, 350) << QRect(200, 400, 500, 200) << left;
        QTest::addRow("bottom past minimum")
            << 3 << QPoint(0, -350) << QRect(200, 200, 500, 200) << left;
        QTest::addRow("left past minimum")
            << 0 << QPoint(400, 0) << QRect(400, 200, 300, 400) << left;
        QTest::addRow("right past minimum")
            << 1 << QPoint(-400, 0) << QRect(200, 200, 300, 400) << left;
        QTest::addRow("right button drags too")
            << 1 << QPoint(4, 0) << QRect(200, 200, 504, 400) << Qt::MouseButtons(Qt::RightButton);
    }
    void edgeDragResizesKeepingTheOppositeEdge() {
        QFETCH(int, grip);
        QFETCH(QPoint, offset);
        QFETCH(QRect, expected);
        QFETCH(Qt::MouseButtons, buttons);
        GripWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QFrame* frame = frameOf(window.grip(grip));
        const QPoint pointer = frame->mapToGlobal(offset);
        moveFrame(frame, pointer, buttons);
        // The window system may apply a new geometry late, so this polls instead of comparing
        // once.
        QTRY_COMPARE(window.geometry(), expected);
        // The frame followed its edge; the same pointer position changes nothing more.
        moveFrame(frame, pointer, buttons);
        // In the "past minimum" rows the pointer is still beyond the frame, so the repeated move
        // asks for too small a size again and must be stopped again.
        QCoreApplication::processEvents();
        QCOMPARE(window.geometry(), expected);
    }

    void gripsAreBuiltForExactPositionsOnly_data() {
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QRect>("geometry");
        QTest::addRow("top_left") << "top_left"
                                  << "top_left_grip" << QRect(5, 5, 15, 15);
        // Geometry right after construction on a 500 x 400 window: 500 - 15 - 5 = 480.
        QTest::addRow("top_right") << "top_right"
                                   << "top_right_grip" << QRect(480, 5, 15, 15);
        QTest::addRow("bottom_left") << "bottom_left"
                                     << "bottom_left_grip" << QRect(5, 380, 15, 15);
        QTest::addRow("bottom_right") << "bottom_right"
                                      << "bottom_right_grip" << QRect(480, 380, 15, 15);
        QTest::addRow("top") << "top"
                             << "top_grip" << QRect(0, 5, 500, 10);
        QTest::addRow("bottom") << "bottom"
                                << "bottom_grip" << QRect(0, 390, 500, 10);
        QTest::addRow("left") << "left"
                              << "left" << QRect(0, 10, 10, 400);
        QTest::addRow("right") << "right"
                               << "right" << QRect(490, 10, 10, 400);
        // Names are matched with case; an unknown one still gives a grip, but with no frame in it.
        QTest::addRow("wrong case") << "Top"
                                    << "" << QRect();
        QTest::addRow("empty") << ""
                               << "" << QRect();
    }
    void gripsAreBuiltForExactPositionsOnly() {
        QFETCH(QString, position);
        QFETCH(QString, frame);
        QFETCH(QRect, geometry);
        QWidget window;
        window.resize(500, 400);
        PyGrips grip(&window, position, false);
        const auto frames = grip.findChildren<QFrame*>(Qt::FindDirectChildrenOnly);
        if (frame.isEmpty()) {
            QVERIFY(frames.isEmpty());
            return;
        }
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first()->objectName(), frame);
        QCOMPARE(grip.geometry(), geometry);
        // Among the valid names only the corners contain an underscore, and only they carry a
        // QSizeGrip and the coloured background.
        const bool corner = position.contains('_');
        QCOMPARE(frames.first()->findChild<QSizeGrip*>() != nullptr, corner);
        QCOMPARE(frames.first()->styleSheet().contains("#55FF00"), corner);
    }

    void disabledColourMakesEveryFrameTransparent() {
        QWidget window;
        window.resize(500, 400);
        for (const char* position : {"top_left", "top", "right"}) {
            // With true as the third argument a corner loses its colour as well.
            PyGrips grip(&window, QString::fromLatin1(position), true);
            QCOMPARE(grip.findChild<QFrame*>()->styleSheet(), QString("background: transparent"));
        }
    }

    void resizeFitsTheFrameButNeverTheTopLeft() {
        QWidget window;
        window.resize(500, 400);
        PyGrips left(&window, "left");
        PyGrips corner(&window, "bottom_right");
        PyGrips top_left(&window, "top_left");
        // Hidden widgets get their resize event only on show, so the window is shown before the
        // grips are resized.
        window.show();
        left.resize(10, 300);
        // The side frame is 20 shorter than its grip: 300 - 20 = 280.
        QCOMPARE(left.wi->left_grip->geometry(), QRect(0, 0, 10, 280));
        corner.resize(40, 40);
        // The 15 x 15 frame sticks to the far corner: 40 - 15 = 25.
        QCOMPARE(corner.wi->bottom_right_grip->geometry(), QRect(25, 25, 15, 15));
        top_left.resize(60, 60);
        QCOMPARE(top_left.wi->top_left_grip->geometry(), QRect(0, 0, 15, 15));
    }
};

QTEST_MAIN(TestPyGrips)
#include "tst_py_grips.moc"
