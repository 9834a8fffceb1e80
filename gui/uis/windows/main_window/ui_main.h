#pragma once
// The main window's static widget tree: background frame, left column, title bar, content
// area (pages and right column) and credits bar, and the window's initial size.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class QFrame;
class QScrollArea;
class QHBoxLayout;
class QMainWindow;
class QVBoxLayout;
class QWidget;
class PyCredits;
class PyLeftColumn;
class PyLeftMenu;
class PyTitleBar;
class PyWindow;
class Ui_MainPages;
class Ui_RightColumn;

class UI_MainWindow {
public:
    UI_MainWindow();
    ~UI_MainWindow();
    UI_MainWindow(const UI_MainWindow&) = delete;
    UI_MainWindow& operator=(const UI_MainWindow&) = delete;

    // Builds the tree on `parent` and sizes it from "pannel.json" or `startup_size`.
    void setup_ui(QMainWindow* parent);

    nlohmann::ordered_json settings;
    nlohmann::ordered_json themes;
    std::optional<nlohmann::ordered_json> pannelSettings;

    QWidget* central_widget = nullptr;
    QVBoxLayout* central_widget_layout = nullptr;
    PyWindow* window = nullptr;
    QFrame* left_menu_frame = nullptr; // never placed in the window; owned here
    QHBoxLayout* left_menu_layout = nullptr;
    PyLeftMenu* left_menu = nullptr;
    QFrame* left_column_frame = nullptr;
    QVBoxLayout* left_column_layout = nullptr;
    PyLeftColumn* left_column = nullptr;
    QFrame* right_app_frame = nullptr;
    QVBoxLayout* right_app_layout = nullptr;
    QFrame* title_bar_frame = nullptr;
    QVBoxLayout* title_bar_layout = nullptr;
    PyTitleBar* title_bar = nullptr;
    QFrame* content_area_frame = nullptr;
    QHBoxLayout* content_area_layout = nullptr;
    QFrame* content_area_left_frame = nullptr;
    std::unique_ptr<Ui_MainPages> load_pages;
    QFrame* right_column_frame = nullptr;
    QVBoxLayout* content_area_right_layout = nullptr;
    QScrollArea* right_column_scroll = nullptr; // holds content_area_right_bg_frame
    QFrame* content_area_right_bg_frame = nullptr;
    std::unique_ptr<Ui_RightColumn> right_column;
    QFrame* credits_frame = nullptr;
    QVBoxLayout* credits_layout = nullptr;
    PyCredits* credits = nullptr;

private:
    std::unique_ptr<QFrame> left_menu_frame_owner_;
};

namespace ui_main {

// The window size a panel record asks for: `startup_size` without a usable record, with a
// 0 or with a value that is not a whole number (a line says which), else the stored size
// limited to `available` (the screen) when that is not empty.
std::pair<int, int> startupWindowSize(const nlohmann::ordered_json& settings,
                                      const std::optional<nlohmann::ordered_json>& record,
                                      std::pair<int, int> available);

} // namespace ui_main
