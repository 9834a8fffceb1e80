/*
 * Builds the left column as a QStackedWidget with two menu pages, one with three button rows and a
 * caption, the other with one row and two captions. setupUi() creates the widgets and keeps them
 * in the public pointers, then has retranslateUi() fill in the texts. It must therefore run before
 * retranslateUi() or any use of those pointers.
 */
#include "gui/uis/columns/ui_left_column.h"

#include "gui/uis/columns/form_parts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

using form_parts::makeButtonRow;
using form_parts::makeCaption;
using form_parts::makeLayout;

void Ui_LeftColumn::setupUi(QWidget* LeftColumn) {
    if (LeftColumn->objectName().isEmpty()) {
        LeftColumn->setObjectName(QStringLiteral("LeftColumn"));
    }
    LeftColumn->resize(240, 600);
    main_pages_layout = makeLayout(LeftColumn, "main_pages_layout", 0, 5);
    menus = new QStackedWidget(LeftColumn);
    menus->setObjectName(QStringLiteral("menus"));

    menu_1 = new QWidget();
    menu_1->setObjectName(QStringLiteral("menu_1"));
    verticalLayout = makeLayout(menu_1, "verticalLayout", 5, 5);
    // The row's inner layout comes back in btn_1_layout, still empty, so a button can be added to
    // it later.
    btn_1_widget = makeButtonRow(menu_1, "btn_1_widget", "btn_1_layout", btn_1_layout);
    verticalLayout->addWidget(btn_1_widget);
    btn_2_widget = makeButtonRow(menu_1, "btn_2_widget", "btn_2_layout", btn_2_layout);
    verticalLayout->addWidget(btn_2_widget);
    btn_3_widget = makeButtonRow(menu_1, "btn_3_widget", "btn_3_layout", btn_3_layout);
    verticalLayout->addWidget(btn_3_widget);
    label_1 = makeCaption(menu_1, "label_1", 16);
    verticalLayout->addWidget(label_1);
    // The page was created without a parent; the stack takes ownership of it here.
    menus->addWidget(menu_1);

    menu_2 = new QWidget();
    menu_2->setObjectName(QStringLiteral("menu_2"));
    verticalLayout_2 = makeLayout(menu_2, "verticalLayout_2", 5, 5);
    btn_4_widget = makeButtonRow(menu_2, "btn_4_widget", "btn_4_layout", btn_4_layout);
    verticalLayout_2->addWidget(btn_4_widget);
    label_2 = makeCaption(menu_2, "label_2", 16);
    verticalLayout_2->addWidget(label_2);
    label_3 = makeCaption(menu_2, "label_3", 9);
    label_3->setWordWrap(true);
    verticalLayout_2->addWidget(label_3);
    menus->addWidget(menu_2);
    main_pages_layout->addWidget(menus);

    // Needs label_1 to label_3, so it comes after both pages are built.
    retranslateUi(LeftColumn);
    menus->setCurrentIndex(0);
    // Matches slots to child widgets by object name, so it has to follow the naming above.
    QMetaObject::connectSlotsByName(LeftColumn);
}

void Ui_LeftColumn::retranslateUi(QWidget* LeftColumn) {
    LeftColumn->setWindowTitle(QCoreApplication::translate("LeftColumn", "Form", nullptr));
    label_1->setText(QCoreApplication::translate("LeftColumn", "Menu 1 - Left Menu", nullptr));
    label_2->setText(QCoreApplication::translate("LeftColumn", "Menu 2 - Left Menu", nullptr));
    label_3->setText(QCoreApplication::translate(
        "LeftColumn", "This is just an example menu.\nAdd Qt Widgets or your custom widgets here.",
        nullptr));
}
