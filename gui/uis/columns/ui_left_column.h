/*
 * Holds the widget pointers of the left column form, which stay null until setupUi() has created
 * the widgets and can then be used to fill the rows.
 */
#pragma once
// Form of the left column's content: a stack of two example menu pages.

#include <QString>

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

class Ui_LeftColumn {
public:
    void setupUi(QWidget* LeftColumn);
    void retranslateUi(QWidget* LeftColumn);

    // Plain pointers: Qt's parent-child tree under the widget given to setupUi() owns the objects.
    QVBoxLayout* main_pages_layout = nullptr;
    QStackedWidget* menus = nullptr;
    QWidget* menu_1 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* btn_1_widget = nullptr;
    QVBoxLayout* btn_1_layout = nullptr;
    QWidget* btn_2_widget = nullptr;
    QVBoxLayout* btn_2_layout = nullptr;
    QWidget* btn_3_widget = nullptr;
    QVBoxLayout* btn_3_layout = nullptr;
    QLabel* label_1 = nullptr;
    QWidget* menu_2 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* btn_4_widget = nullptr;
    QVBoxLayout* btn_4_layout = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* label_3 = nullptr;
};
