/*
 * Checks PyBlank, a widget holding one centred label: the exact style sheet built from its
 * arguments, and the drop shadow that add_shadow() puts on it. The blur is taken from the width at
 * the time of that call, so the tests resize the widget before or after it to show the difference.
 */
#include "gui/widgets/py_blank/py_blank.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

class TestPyBlank : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test. Qt only warns about a style sheet it cannot parse; this turns the
    // warning into a failure.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not parse"))); }

    void separatorAsTheMonitorColumnBuildsIt() {
        PyBlank blank({.background_color = "#3c4454", .shadow_color = "white", .border_radius = 1});
        QCOMPARE(blank.styleSheet(),
                 QStringLiteral("background-color:#3c4454; border-radius:1px;"));
        QCOMPARE(blank.width(), 640);
        QCOMPARE(blank.label->minimumWidth(), 640);
        QVERIFY(blank.label->text().isEmpty());
        QCOMPARE(blank.layout(), blank.layout_);
        QCOMPARE(blank.layout_->count(), 1);
        QCOMPARE(blank.layout_->alignment(), Qt::AlignCenter);
        QCOMPARE(blank.layout_->contentsMargins(), QMargins(0, 0, 0, 0));
        QVERIFY(blank.shadow == nullptr);

        blank.add_shadow(true);
        QVERIFY(blank.shadow != nullptr);
        QCOMPARE(blank.graphicsEffect(), blank.shadow);
        // One hundredth of the width when add_shadow() ran: 640 / 100 = 6.4. The later resize to
        // 100 leaves the blur as it was.
        QCOMPARE(blank.shadow->blurRadius(), 6.4);
        QCOMPARE(blank.shadow->offset(), QPointF(0, 0));
        QCOMPARE(blank.shadow->color(), QColor(Qt::white));
        blank.setFixedHeight(2);
        blank.resize(100, 2);
        QCOMPARE(blank.shadow->blurRadius(), 6.4);
        QCOMPARE(blank.label->minimumWidth(), 640);
        blank.grab();
    }

    void addShadowFalseNeverRemoves() {
        PyBlank blank({.background_color = "#000", .shadow_color = "white"});
        QCOMPARE(blank.styleSheet(), QStringLiteral("background-color:#000; border-radius:2px;"));
        blank.add_shadow(false);
        QVERIFY(blank.shadow == nullptr);
        QVERIFY(blank.graphicsEffect() == nullptr);
        blank.add_shadow(true);
        QPointer<QGraphicsDropShadowEffect> first = blank.shadow;
        // Passing false adds nothing and also leaves a shadow already in place.
        blank.add_shadow(false);
        QCOMPARE(blank.graphicsEffect(), first.data());
    }

    void secondShadowReplacesTheFirst() {
        PyBlank blank({.background_color = "#000", .shadow_color = "red", .border_radius = 0});
        QCOMPARE(blank.styleSheet(), QStringLiteral("background-color:#000; border-radius:0px;"));
        blank.add_shadow(true);
        QPointer<QGraphicsDropShadowEffect> first = blank.shadow;
        blank.resize(300, 2);
        blank.add_shadow(true);
        // Qt deletes a widget's old graphics effect when another is set, so `first` turns null.
        // The new blur follows the new width: 300 / 100 = 3.
        QVERIFY(first.isNull());
        QCOMPARE(blank.shadow->blurRadius(), 3.0);
        QCOMPARE(blank.graphicsEffect(), blank.shadow);
    }
};

QTEST_MAIN(TestPyBlank)
#include "tst_py_blank.moc"
