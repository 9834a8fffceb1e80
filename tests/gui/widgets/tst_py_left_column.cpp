/*
 * Tests a side column with a title row and a close button, the icon label it uses, and the button
 * class itself. A temporary application folder is set up before each test and supplies the SVG
 * files. Mouse input is sent straight to the widgets, and colours are read back from rendered
 * pixels, so the checks cover what is painted as well as the stored fields. The main function runs
 * both test classes one after the other under a single QApplication.
 */
#include "frame_test_support.h"
#include "gui/widgets/py_left_column/py_icon.h"
#include "gui/widgets/py_left_column/py_left_button.h"
#include "gui/widgets/py_left_column/py_left_column.h"

#include <QFrame>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QtTest>
#include <memory>

namespace {

// Delivers a mouse event before returning, so a caller can check the result on its next line. As
// Qt defines it, buttons() is the state after the event: it contains the button on a press and is
// empty on a release.
void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button) {
    QMouseEvent event(type, QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))), button,
                      type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Reads the middle pixel in image coordinates. The label needs a non-null pixmap, since an empty
// image has no pixel to read.
QColor pixmapCentre(const QLabel* label) {
    const QImage image = label->pixmap().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class TestPyLeftColumn : public QObject {
    Q_OBJECT

    std::unique_ptr<frame_test::AppFolder> folder_;
    // Builds a path inside the temporary folder, so it can be used just between init and cleanup.
    // The file need not exist, which the missing icon test relies on.
    QString icon(const char* name) const {
        return folder_->path(QStringLiteral("gui/images/svg_icons/") + QLatin1String(name));
    }
    // The same window serves as parent and app_parent, so it must outlive the column built from
    // these values; the tests declare it first for that reason.
    PyLeftColumn::Params params(QWidget* window) const {
        return {.parent = window,
                .app_parent = window,
                .text_title = "Settings Left Frame",
                .text_title_size = 10,
                .text_title_color = "#8a95aa",
                .dark_one = "#1b1e23",
                .bg_color = "#343b48",
                .btn_color = "#343b48",
                .btn_color_hover = "#3c4454",
                .btn_color_pressed = "#2c313c",
                .icon_path = icon("icon_settings.svg"),
                .icon_color = "#c3ccdf",
                .icon_color_hover = "#dce1ec",
                .icon_color_pressed = "#edf0f5",
                .context_color = "#568af2",
                .icon_close_path = icon("icon_close.svg")};
    }

private slots:
    void init() { folder_ = std::make_unique<frame_test::AppFolder>(); }
    void cleanup() { folder_.reset(); }

    void closeButtonSignalsCarryTheButtonAndItIsTheSender() {
        QWidget window;
        PyLeftColumn column(params(&window));
        QStringList seen;
        // Makes one recorder per signal. It reads column.sender() while the signal is being
        // delivered, because sender() has a meaning only during such a call; there it must name
        // the close button, just as the argument does.
        const auto record = [&](const char* what) {
            return [&seen, &column, what](QObject* button) {
                seen << QString::fromLatin1(what) + ":" + button->objectName() + ":" +
                            column.sender()->objectName();
            };
        };
        connect(&column, &PyLeftColumn::clicked, this, record("clicked"));
        connect(&column, &PyLeftColumn::released, this, record("released"));
        sendMouse(column.btn_close, QEvent::MouseButtonPress, Qt::LeftButton);
        sendMouse(column.btn_close, QEvent::MouseButtonRelease, Qt::LeftButton);
        // A middle press must add nothing, which the exact two-entry list below confirms.
        sendMouse(column.btn_close, QEvent::MouseButtonPress, Qt::MiddleButton);
        QCOMPARE(seen, QStringList({"clicked:btn_close_left_column:btn_close_left_column",
                                    "released:btn_close_left_column:btn_close_left_column"}));
        QCOMPARE(column.btn_close->_set_border_radius, 6);
        QCOMPARE(column.btn_close->_tooltip_text, QString("Hide"));
    }

    void titleRowKeepsItsHeightAndFormFillsTheRest() {
        QWidget window;
        PyLeftColumn column(params(&window));
        column.resize(240, 700);
        column.show();
        // The geometry checks need a finished layout, so the test waits until the window is
        // exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QCOMPARE(column.title_frame->height(), 47);
        // The margins add up to the outer sizes: 5 + 230 + 5 = 240 across and 3 + 41 + 3 = 47
        // down, the height of title_frame.
        QCOMPARE(column.title_bg_frame->geometry(), QRect(5, 3, 230, 41));
        QVERIFY(column.title_bg_frame->styleSheet().contains("border-radius: 8px;"));
        QCOMPARE(column.content_frame->objectName(), QString("LeftColumn"));
        QCOMPARE(column.menus->menus->count(), 2);
        QCOMPARE(column.menus->menus->currentWidget(), column.menus->menu_1);
        QCOMPARE(column.menus->btn_1_widget->height(), 40);
        column.menus->menus->setCurrentWidget(column.menus->menu_2);
        QCOMPARE(column.menus->label_2->text(), QString("Menu 2 - Left Menu"));
    }

    void iconKeepsItsColourWhenOnlyThePathChanges_data() {
        QTest::addColumn<QString>("colour"); // empty: none given
        QTest::addColumn<QString>("expected");
        QTest::addRow("constructor colour") << ""
                                            << "#c3ccdf";
        QTest::addRow("given colour") << "#00ff00"
                                      << "#00ff00";
    }
    // An icon set without a colour falls back to the constructor's colour, not to the one used
    // last. The middle call uses #123456 so that the two cases can be told apart: the first row
    // must show #c3ccdf.
    void iconKeepsItsColourWhenOnlyThePathChanges() {
        QFETCH(QString, colour);
        QFETCH(QString, expected);
        PyIcon pyIcon(icon("icon_settings.svg"), "#c3ccdf");
        pyIcon.set_icon(icon("icon_home.svg"), "#123456");
        pyIcon.set_icon(icon("icon_close.svg"),
                        colour.isEmpty() ? std::nullopt : std::optional<QString>(colour));
        QCOMPARE(pixmapCentre(pyIcon.icon).name(), expected);
        // The transparent margin stays transparent.
        QCOMPARE(pyIcon.icon->pixmap().toImage().pixelColor(1, 1).alpha(), 0);
        // set_icon changes what is shown but leaves the constructor's colour and path in these
        // fields, and that is what makes the fallback possible.
        QCOMPARE(pyIcon._icon_color, QString("#c3ccdf"));
        QVERIFY(pyIcon._icon_path.endsWith("icon_settings.svg"));
    }

    // A path without a file must leave the label with a null pixmap rather than a blank or stale
    // picture.
    void iconOfMissingFileShowsNothing() {
        PyIcon pyIcon(icon("missing.svg"), "#c3ccdf");
        QVERIFY(pyIcon.icon->pixmap().isNull());
    }
};

class TestPyLeftButton : public QObject {
    Q_OBJECT

    std::unique_ptr<frame_test::AppFolder> folder_;

private slots:
    void init() { folder_ = std::make_unique<frame_test::AppFolder>(); }
    void cleanup() { folder_.reset(); }

    // Events are kept as int because QList<int> works directly as a test data column. The row for
    // a release expects the hover colours even without an Enter before it, and an active button
    // keeps its own colours under the pointer.
    void coloursFollowPointerAndActiveFlag_data() {
        QTest::addColumn<QList<int>>("events");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("bg");
        QTest::addColumn<QString>("icon");
        using E = QEvent;
        QTest::addRow("rest") << QList<int>{} << false << "#343b48"
                              << "#c3ccdf";
        QTest::addRow("hover") << QList<int>{E::Enter} << false << "#3c4454"
                               << "#dce1ec";
        QTest::addRow("pressed") << QList<int>{E::Enter, E::MouseButtonPress} << false << "#2c313c"
                                 << "#edf0f5";
        QTest::addRow("released") << QList<int>{E::MouseButtonPress, E::MouseButtonRelease} << false
                                  << "#3c4454"
                                  << "#dce1ec";
        QTest::addRow("left") << QList<int>{E::Enter, E::Leave} << false << "#343b48"
                              << "#c3ccdf";
        QTest::addRow("active uses context colour") << QList<int>{E::Enter} << true << "#2c313c"
                                                    << "#568af2";
    }
    void coloursFollowPointerAndActiveFlag() {
        QFETCH(QList<int>, events);
        QFETCH(bool, active);
        QFETCH(QString, bg);
        QFETCH(QString, icon);
        PyLeftButton button({.icon_path = folder_->path("gui/images/svg_icons/icon_close.svg"),
                             .is_active = active});
        for (int type : events) {
            // Calls the style step directly, so no signals or tooltip handling take part.
            button.change_style(static_cast<QEvent::Type>(type));
        }
        const QImage image = frame_test::grab(button);
        // The sample near the top edge hits the background, while (15, 15) hits the icon in the
        // middle of the 30 pixel button.
        QCOMPARE(image.pixelColor(15, 2).name(), bg);
        QCOMPARE(image.pixelColor(15, 15).name(), icon);
    }

    // Slots connected to clicked must already find the pressed look, and slots on released the
    // hover look. Each handler renders the button during the signal, which captures the colours at
    // that moment. The right button must emit neither signal.
    void pressPaintsPressedColoursBeforeClicked() {
        PyLeftButton button({.icon_path = folder_->path("gui/images/svg_icons/icon_close.svg")});
        QStringList seen;
        connect(&button, &QPushButton::clicked, this,
                [&] { seen << "clicked " + frame_test::grab(button).pixelColor(15, 2).name(); });
        connect(&button, &QPushButton::released, this,
                [&] { seen << "released " + frame_test::grab(button).pixelColor(15, 2).name(); });
        sendMouse(&button, QEvent::MouseButtonPress, Qt::LeftButton);
        sendMouse(&button, QEvent::MouseButtonRelease, Qt::LeftButton);
        sendMouse(&button, QEvent::MouseButtonPress, Qt::RightButton);
        sendMouse(&button, QEvent::MouseButtonRelease, Qt::RightButton);
        QCOMPARE(seen, QStringList({"clicked #2c313c", "released #3c4454"}));
    }

    void tooltipStandsBelowRightAlignedOnEnter() {
        QWidget window;
        window.resize(400, 300);
        PyLeftButton button({.parent = &window, .app_parent = &window, .tooltip_text = "Hide"});
        // setParent hides a widget, so it has to come before window.show(), which then shows the
        // button too. The button is declared after the window and is destroyed first, so the
        // window does not try to delete an object on the stack.
        button.setParent(&window);
        button.move(200, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(button._tooltip->isHidden());
        QCOMPARE(button._top_margin, 36);
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(button.mapToGlobal(QPoint(1, 1))));
        QApplication::sendEvent(&button, &enter);
        QVERIFY(button._tooltip->isVisible());
        // QRect::right() is one less than x plus width, hence the + 1. The tooltip ends 5 pixels
        // past the button, at 200 + 30 + 5 = 235, and starts 6 below it, at 40 + 30 + 6 = 76.
        QCOMPARE(button._tooltip->geometry().right() + 1, 200 + 30 + 5);
        QCOMPARE(button._tooltip->y(), 40 + 30 + 6);
        QCOMPARE(button._tooltip->height(), 34);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        QVERIFY(!button._tooltip->isVisible());
    }

    // The tooltip is a child of the window, not of the button, so Qt's parent ownership would keep
    // it until the window goes. The button's destruction has to delete it, and QPointer turns null
    // when that happens.
    void tooltipGoesWithTheButton() {
        QWidget window;
        QPointer<QLabel> tooltip;
        {
            PyLeftButton button({.parent = &window, .app_parent = &window});
            tooltip = button._tooltip.data();
            QCOMPARE(tooltip->parentWidget(), &window);
        }
        QVERIFY(tooltip.isNull());
    }
};

// QTEST_MAIN handles a single class, so main is written out. qExec returns zero on success, and |=
// keeps a failure of the first class from being overwritten by the second.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    {
        TestPyLeftColumn column;
        status |= QTest::qExec(&column, argc, argv);
    }
    {
        TestPyLeftButton button;
        status |= QTest::qExec(&button, argc, argv);
    }
    return status;
}

#include "tst_py_left_column.moc"
