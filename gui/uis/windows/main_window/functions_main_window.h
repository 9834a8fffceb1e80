#pragma once
// Page and column helpers of the main window: page and menu switching, the column widths
// and their animation, and button lookup in the title bar and the left menu.

#include <QString>

class MainWindow;
class QPushButton;
class QWidget;

class MainFunctions {
public:
    MainFunctions() = delete;

    static void set_page(MainWindow& self, QWidget* page);
    static void set_left_column_menu(MainWindow& self, QWidget* menu, const QString& title,
                                     const QString& icon_path);
    static bool left_column_is_visible(const MainWindow& self);
    static bool right_column_is_visible(const MainWindow& self);
    static void set_right_column_menu(MainWindow& self, QWidget* menu);
    // A push button at any depth under the title bar frame or the left menu, or none.
    static QPushButton* get_title_bar_btn(MainWindow& self, const QString& object_name);
    static QPushButton* get_left_menu_btn(MainWindow& self, const QString& object_name);
    static void toggle_left_column(MainWindow& self);
    static void toggle_right_column(MainWindow& self);
    // direction is "left" or "right"; any other text moves both columns to their minimum.
    static void start_box_animation(MainWindow& self, int left_box_width, int right_box_width,
                                    const QString& direction);
};
