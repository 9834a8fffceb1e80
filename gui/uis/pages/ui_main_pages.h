#pragma once
// Form of the main window's content area: a stack of three pages in a scroll area; the
// window setup fills page_1 with the mixer sections.

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

class Ui_MainPages {
public:
    void setupUi(QWidget* MainPages);
    void retranslateUi(QWidget* MainPages);

    QVBoxLayout* main_pages_layout = nullptr;
    QScrollArea* pages_scroll = nullptr; // holds `pages`
    QStackedWidget* pages = nullptr;
    QWidget* page_1 = nullptr;
    QVBoxLayout* page_1_layout = nullptr;
    QWidget* page_2 = nullptr;
    QVBoxLayout* page_2_layout = nullptr;
    QWidget* page_3 = nullptr;
    QVBoxLayout* page_3_layout = nullptr;
};
