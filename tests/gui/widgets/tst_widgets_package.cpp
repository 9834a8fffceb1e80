// The widget package exports each widget it has, with its Qt base.
#include "gui/widgets/widgets.h"

#include "gui/widgets/py_blank/py_blank.h"
#include "gui/widgets/py_combo_box/py_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsEffect>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <type_traits>

#define EXPECT_BASE(Class, Base) static_assert(std::is_base_of_v<Base, Class>, #Class)

#if __has_include("gui/widgets/py_window/py_window.h")
EXPECT_BASE(PyWindow, QFrame);
#endif
#if __has_include("gui/widgets/py_grips/py_grips.h")
EXPECT_BASE(PyGrips, QWidget);
#endif
#if __has_include("gui/widgets/py_left_menu/py_left_menu.h")
EXPECT_BASE(PyLeftMenu, QWidget);
#endif
#if __has_include("gui/widgets/py_left_column/py_left_column.h")
EXPECT_BASE(PyLeftColumn, QWidget);
#endif
#if __has_include("gui/widgets/py_title_bar/py_title_bar.h")
EXPECT_BASE(PyTitleBar, QWidget);
#endif
EXPECT_BASE(PyCredits, QWidget);
EXPECT_BASE(PyPushButton, QPushButton);
#if __has_include("gui/widgets/py_toggle/py_toggle.h")
EXPECT_BASE(PyToggle, QCheckBox);
#endif
#if __has_include("gui/widgets/py_slider/py_slider.h")
EXPECT_BASE(PySlider, QWidget);
#endif
#if __has_include("gui/widgets/py_knob/py_knob.h")
EXPECT_BASE(PyKnob, QWidget);
#endif
EXPECT_BASE(PyIconButton, QPushButton);
EXPECT_BASE(PyLineEdit, QLineEdit);
EXPECT_BASE(PyTableWidget, QTableWidget);
#if __has_include("gui/widgets/py_meter/py_meter.h")
EXPECT_BASE(PyMeter, QWidget);
#endif
#if __has_include("gui/widgets/py_pan/py_pan.h")
EXPECT_BASE(PyPan, QWidget);
#endif
#if __has_include("gui/widgets/py_neumorphism/py_neumorphism.h")
EXPECT_BASE(OutsideNeumorphismEffect, QGraphicsEffect);
#endif
EXPECT_BASE(PyBlank, QWidget);
EXPECT_BASE(PyComboBox, QComboBox);

class TestWidgetsPackage : public QObject {
    Q_OBJECT

private slots:
    // The general widgets construct with their defaults side by side in one window.
    void generalWidgetsConstructTogether() {
        QWidget window;
        auto* button = new PyPushButton({.text = "SOLO", .parent = &window});
        auto* icon = new PyIconButton();
        icon->setParent(&window);
        auto* edit = new PyLineEdit();
        edit->setParent(&window);
        auto* table = new PyTableWidget();
        table->setParent(&window);
        auto* credits = new PyCredits({.copyright = "c", .version = "v"});
        credits->setParent(&window);
        window.grab();
        QCOMPARE(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 5);
        QCOMPARE(button->value, 0);
    }
};

QTEST_MAIN(TestWidgetsPackage)
#include "tst_widgets_package.moc"
