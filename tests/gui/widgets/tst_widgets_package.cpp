// The widget package exports every widget it lists, with its Qt base.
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

// Checks the base at compile time, so a wrong base stops the build before any test runs, with the
// class name as the message. An indirect base also passes. The class must be fully defined here,
// so its header has to be included above.
#define EXPECT_BASE(Class, Base) static_assert(std::is_base_of_v<Base, Class>, #Class)

EXPECT_BASE(PyWindow, QFrame);
EXPECT_BASE(PyGrips, QWidget);
EXPECT_BASE(PyLeftMenu, QWidget);
EXPECT_BASE(PyLeftColumn, QWidget);
EXPECT_BASE(PyTitleBar, QWidget);
EXPECT_BASE(PyCredits, QWidget);
EXPECT_BASE(PyPushButton, QPushButton);
EXPECT_BASE(PyToggle, QCheckBox);
EXPECT_BASE(PySlider, QWidget);
EXPECT_BASE(PyKnob, QWidget);
EXPECT_BASE(PyIconButton, QPushButton);
EXPECT_BASE(PyLineEdit, QLineEdit);
EXPECT_BASE(PyTableWidget, QTableWidget);
EXPECT_BASE(PyMeter, QWidget);
EXPECT_BASE(PyPan, QWidget);
EXPECT_BASE(OutsideNeumorphismEffect, QGraphicsEffect);
EXPECT_BASE(PyBlank, QWidget);
EXPECT_BASE(PyComboBox, QComboBox);

class TestWidgetsPackage : public QObject {
    Q_OBJECT

private slots:
    // The general widgets construct with their defaults side by side in one window.
    void generalWidgetsConstructTogether() {
        // Declared first and on the stack: it owns the widgets below and deletes them when the
        // test ends.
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
        // Renders the window into a pixmap, which exercises layout and painting without showing
        // it.
        window.grab();
        // Counts direct children alone, since a widget may contain others of its own. The five are
        // the button, icon button, line edit, table and credits.
        QCOMPARE(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 5);
        QCOMPARE(button->value, 0);
    }
};

QTEST_MAIN(TestWidgetsPackage)
#include "tst_widgets_package.moc"
