/*
 * Checks PyIconButton by sending it synthetic enter, leave and mouse events and then reading its
 * colours, its signals and the pixels it paints. paint() renders the button into an image and
 * pixel() reads one point of a fresh rendering, so a check sees the state of that moment.
 * initTestCase() has to run first, because it writes the small SVG that the icon tests load. The
 * square in it covers only the middle of the button, so icon and background can be read
 * separately.
 */
#include "gui/widgets/py_icon_button/py_icon_button.h"
#include "widget_events.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using widget_events::enter;
using widget_events::leave;

void mouse(QWidget& widget, QEvent::Type type, Qt::MouseButton button) {
    widget_events::mouse(widget, type, QPoint(3, 3), button, button);
}

// Renders the button alone, on a transparent ground.
QImage paint(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Without the DrawWindowBackground flag, pixels the button does not paint stay transparent;
    // the rounded-corner check relies on that.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor pixel(QWidget& widget, int x, int y) {
    return paint(widget).pixelColor(x, y);
}

} // namespace

class TestPyIconButton : public QObject {
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not parse"))); }

    void initTestCase() {
        QVERIFY(dir_.isValid());
        // A 10 x 10 opaque square in a 20 x 20 icon; the rest is transparent.
        iconPath_ = dir_.filePath("square.svg");
        // `file` closes when it goes out of scope, so the SVG is complete on disk before the first
        // test loads it.
        QFile file(iconPath_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                   "<rect x='5' y='5' width='10' height='10' fill='#000'/></svg>");
    }

    void defaultsPaintTheNormalBackgroundOnly() {
        PyIconButton button;
        QCOMPARE(button.size(), QSize(30, 30));
        // Equal minimum and maximum sizes mean that a layout cannot stretch the button.
        QCOMPARE(button.minimumSize(), button.maximumSize());
        QVERIFY(button.objectName().isEmpty());
        QCOMPARE(button.top_margin(), 40);
        QVERIFY(!button.is_active());
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(button.tooltip()->isHidden());
        QVERIFY(button.tooltip()->text().isEmpty());
        QCOMPARE(pixel(button, 15, 15), QColor("#343b48"));
        QCOMPARE(pixel(button, 0, 0).alpha(), 0); // rounded corner, radius 8
    }

    void iconIsTintedAndCentred() {
        PyIconButton button({.icon_path = iconPath_, .icon_color = "#ff0000"});
        const QImage image = paint(button);
        // The 20 x 20 icon sits in the 30 x 30 button at (30 - 20) / 2 = 5, and its square starts
        // 5 further in, so it covers 10 to 19 on both axes; 9 and 20 are background. The black
        // fill comes out red because the tint replaces the colour and keeps the shape.
        QCOMPARE(image.pixelColor(15, 15), QColor("#ff0000"));
        QCOMPARE(image.pixelColor(10, 10), QColor("#ff0000")); // icon drawn at (5, 5)
        QCOMPARE(image.pixelColor(9, 9), QColor("#343b48"));
        QCOMPARE(image.pixelColor(20, 20), QColor("#343b48"));
    }

    void colourStatesFollowPointerAndLeftButton() {
        PyIconButton button({.icon_path = iconPath_});
        QSignalSpy clicked(&button, &QPushButton::clicked);
        QSignalSpy released(&button, &QPushButton::released);

        enter(button);
        QCOMPARE(button.current_bg_color(), QStringLiteral("#3c4454"));
        QCOMPARE(button.current_icon_color(), QStringLiteral("#dce1ec"));
        mouse(button, QEvent::MouseButtonPress, Qt::LeftButton);
        QCOMPARE(button.current_bg_color(), QStringLiteral("#2c313c"));
        QCOMPARE(pixel(button, 15, 15), QColor("#edf0f5"));
        // clicked is emitted on the press already, before any release.
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toBool(), false);
        mouse(button, QEvent::MouseButtonRelease, Qt::LeftButton);
        // The pointer is still over the button, so a release goes back to the hover colour, not
        // the normal one.
        QCOMPARE(button.current_bg_color(), QStringLiteral("#3c4454"));
        QCOMPARE(released.count(), 1);
        leave(button);
        QCOMPARE(button.current_bg_color(), QStringLiteral("#343b48"));
        QCOMPARE(button.current_icon_color(), QStringLiteral("#c3ccdf"));
    }

    void otherMouseButtonsDoNothing_data() {
        QTest::addColumn<Qt::MouseButton>("mouseButton");
        QTest::addRow("right") << Qt::RightButton;
        QTest::addRow("middle") << Qt::MiddleButton;
    }

    void otherMouseButtonsDoNothing() {
        QFETCH(Qt::MouseButton, mouseButton);
        PyIconButton button;
        QSignalSpy clicked(&button, &QPushButton::clicked);
        QSignalSpy released(&button, &QPushButton::released);
        mouse(button, QEvent::MouseButtonPress, mouseButton);
        mouse(button, QEvent::MouseButtonRelease, mouseButton);
        QCOMPARE(button.current_bg_color(), QStringLiteral("#343b48"));
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(released.count(), 0);
    }

    void activeLookOverridesPointerColours() {
        PyIconButton button({.icon_path = iconPath_, .is_active = true});
        enter(button);
        mouse(button, QEvent::MouseButtonPress, Qt::LeftButton);
        // x = 3 lies left of the icon's square, so this point shows the background, while (15, 15)
        // shows the icon.
        QCOMPARE(pixel(button, 3, 15), QColor("#568af2"));
        QCOMPARE(pixel(button, 15, 15), QColor("#f5f6f9"));
        // The active look only covers the pointer state. The button is still pressed, so turning
        // the look off uncovers the pressed colours.
        button.set_active(false);
        QCOMPARE(pixel(button, 3, 15), QColor("#2c313c"));
        QCOMPARE(pixel(button, 15, 15), QColor("#edf0f5"));
    }

    void tooltipIsCentredAboveTheButton() {
        QWidget window;
        window.resize(400, 300);
        PyIconButton button({.parent = &window,
                             .app_parent = &window,
                             .tooltip_text = "Settings",
                             .btn_id = "btn_settings"});
        button.setParent(&window);
        button.move(100, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* tooltip = window.findChild<QLabel*>(QStringLiteral("label_tooltip"));
        QCOMPARE(tooltip, button.tooltip());
        QCOMPARE(button.objectName(), QStringLiteral("btn_settings"));
        QVERIFY(!tooltip->isVisible());
        QVERIFY(tooltip->minimumHeight() == 34);
        QVERIFY(tooltip->styleSheet().contains(QStringLiteral("background-color: #1b1e23;")));
        QVERIFY(tooltip->styleSheet().contains(QStringLiteral("color: #8a95aa;")));
        QVERIFY(!tooltip->styleSheet().contains(QStringLiteral("border-right")));
        // A leftover `{_` would be a placeholder that was not filled in.
        QVERIFY(!tooltip->styleSheet().contains(QStringLiteral("{_")));
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(tooltip->graphicsEffect());
        QVERIFY(shadow != nullptr);
        QCOMPARE(shadow->blurRadius(), 30.0);
        QCOMPARE(shadow->color(), QColor(0, 0, 0, 80));

        enter(button);
        QVERIFY(tooltip->isVisible());
        // The button's centre is at 100 + 30 / 2 = 115, and the label starts half its own width to
        // the left of that. Its top is the default top_margin of 40 above the button: 120 - 40 =
        // 80.
        QCOMPARE(tooltip->x(), 100 - tooltip->width() / 2 + 15);
        QCOMPARE(tooltip->y(), 120 - 40);
        leave(button);
        QVERIFY(!tooltip->isVisible());
    }

    void tooltipNeedsParentAndAppParent_data() {
        QTest::addColumn<bool>("withParent");
        QTest::addColumn<bool>("withAppParent");
        QTest::addRow("neither") << false << false;
        QTest::addRow("parent only") << true << false;
        QTest::addRow("app_parent only") << false << true;
    }

    void tooltipNeedsParentAndAppParent() {
        QFETCH(bool, withParent);
        QFETCH(bool, withAppParent);
        QWidget window;
        PyIconButton button({.parent = withParent ? &window : nullptr,
                             .app_parent = withAppParent ? &window : nullptr,
                             .tooltip_text = "x"});
        // The hover colour changes as usual; only the tooltip stays hidden when either widget is
        // missing.
        enter(button);
        QVERIFY(button.tooltip()->isHidden());
        QCOMPARE(button.current_bg_color(), QStringLiteral("#3c4454"));
    }

    void missingIconPaintsBackgroundOnly() {
        PyIconButton button({.icon_path = dir_.filePath("absent.svg")});
        QCOMPARE(pixel(button, 15, 15), QColor("#343b48"));
        // The failed load has no lasting effect: a later set_icon() with a valid file shows the
        // icon in its normal colour.
        button.set_icon(iconPath_);
        QCOMPARE(pixel(button, 15, 15), QColor("#c3ccdf"));
    }

private:
    // Lives as long as the test object, so the SVG stays available to all the tests; the directory
    // is deleted with it.
    QTemporaryDir dir_;
    QString iconPath_;
};

QTEST_MAIN(TestPyIconButton)
#include "tst_py_icon_button.moc"
