#pragma once
// Form of the right column's content: a stack of two menu pages. The window setup puts the
// monitor section into menu_1.

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

class Ui_RightColumn {
public:
    void setupUi(QWidget* RightColumn);
    void retranslateUi(QWidget* RightColumn);

    QVBoxLayout* main_pages_layout = nullptr;
    QStackedWidget* menus = nullptr;
    QWidget* menu_1 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* btn_1_widget = nullptr;
    QVBoxLayout* btn_1_layout = nullptr;
    QLabel* label_1 = nullptr;
    QWidget* menu_2 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* btn_2_widget = nullptr;
    QVBoxLayout* btn_2_layout = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* label_3 = nullptr;
};
