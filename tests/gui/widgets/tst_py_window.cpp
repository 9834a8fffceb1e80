/*
 * Checks the style sheet PyWindow generates, the layout it builds and the conditions under which
 * it casts a shadow. Each test creates an AppFolder before the frame, so the frame is also
 * destroyed before the folder. The sheet is rebuilt from the constructor's values on each
 * set_stylesheet call, with the given overrides applied for that call alone.
 */
#include "frame_test_support.h"
#include "gui/widgets/backdrop_shadow.h"
#include "gui/widgets/py_window/py_window.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QtTest>

class TestPyWindow : public QObject {
    Q_OBJECT

private slots:
    void defaultLookIsTheFilledTemplate() {
        frame_test::AppFolder folder;
        PyWindow frame({});
        QCOMPARE(frame.objectName(), QString("pod_bg_app"));
        // Compared as a whole, including the leading line break and the trailing blanks, so any
        // change to the template's whitespace shows up here.
        QCOMPARE(frame.styleSheet(), QString("\n    #pod_bg_app {\n"
                                             "        background-color: #2c313c;\n"
                                             "        border-radius: 10;\n"
                                             "        border: 2px solid #343b48;\n"
                                             "    }\n"
                                             "    QFrame { \n"
                                             "        color: #fff;\n"
                                             "        font: 9pt 'Segoe UI';\n"
                                             "    }\n"
                                             "    "));
        QCOMPARE(frame.layout_->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(frame.layout_->spacing(), 2);
    }

    void layoutIsHorizontalWhateverOrientation_data() {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::addRow("vertical") << Qt::Vertical;
        QTest::addRow("horizontal") << Qt::Horizontal;
    }
    // The requested orientation is accepted but has no effect: even a vertical request lays
    // children out from left to right. The margin does apply, on all four sides.
    void layoutIsHorizontalWhateverOrientation() {
        QFETCH(Qt::Orientation, orientation);
        frame_test::AppFolder folder;
        PyWindow frame({.layout = orientation, .margin = 3});
        // The cast gives both sides the same pointer type, which QCOMPARE needs.
        QCOMPARE(static_cast<QLayout*>(frame.layout_), frame.layout());
        QCOMPARE(frame.layout_->direction(), QBoxLayout::LeftToRight);
        QCOMPARE(frame.layout_->contentsMargins(), QMargins(3, 3, 3, 3));
    }

    void shadowNeedsCustomTitleBarAndPermission_data() {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<bool>("enable");
        QTest::addColumn<bool>("shadow");
        QTest::addRow("both") << true << true << true;
        QTest::addRow("no custom title bar") << false << true << false;
        QTest::addRow("shadow disabled") << true << false << false;
    }
    // A shadow needs both the custom title bar, set through the folder, and enable_shadow. If
    // either is off, the effect and the backdrop must both be null.
    void shadowNeedsCustomTitleBarAndPermission() {
        QFETCH(bool, custom);
        QFETCH(bool, enable);
        QFETCH(bool, shadow);
        frame_test::AppFolder folder(custom);
        PyWindow frame({.enable_shadow = enable});
        QCOMPARE(frame.shadow != nullptr, shadow);
        QCOMPARE(frame.backdrop_shadow != nullptr, shadow);
        QCOMPARE(frame.graphicsEffect(), nullptr); // cast from behind, never on the frame
        if (shadow) {
            // The effect belongs to the separate backdrop, whose corner radius of 10 matches the
            // frame's default border radius.
            QCOMPARE(frame.backdrop_shadow->effect(), frame.shadow);
            QCOMPARE(frame.backdrop_shadow->cornerRadius(), 10.0);
            QCOMPARE(frame.shadow->blurRadius(), 20.0);
            QCOMPARE(frame.shadow->color(), QColor(0, 0, 0, 160));
        }
    }

    void setStylesheetOverridesOnlyWhatItIsGiven() {
        frame_test::AppFolder folder;
        PyWindow frame({.bg_color = "#111111", .border_color = "#222222"});
        // Zero counts as a given value, so it must replace the default and not be taken for unset.
        // The colours not mentioned stay as constructed.
        frame.set_stylesheet({.border_radius = 0, .border_size = 0});
        QVERIFY(frame.styleSheet().contains("border-radius: 0;"));
        QVERIFY(frame.styleSheet().contains("border: 0px solid #222222;"));
        QVERIFY(frame.styleSheet().contains("background-color: #111111;"));
        frame.set_stylesheet({.bg_color = "#333333"});
        QVERIFY(frame.styleSheet().contains("background-color: #333333;"));
        // The radius is 10 again although the call before set 0, which shows that overrides do not
        // add up across calls.
        QVERIFY(frame.styleSheet().contains("border-radius: 10;"));
        // Without arguments the sheet returns to the constructor's colours, not to the built-in
        // defaults.
        frame.set_stylesheet();
        QVERIFY(frame.styleSheet().contains("background-color: #111111;"));
        // An empty string is a given value too and leaves an empty font rule.
        frame.set_stylesheet({.text_font = ""});
        QVERIFY(frame.styleSheet().contains("font: ;"));
    }
};

QTEST_MAIN(TestPyWindow)
#include "tst_py_window.moc"
