#pragma once
// Collapsible menu bar for the left edge of the window: a toggle button that animates the
// host's width, and entry buttons in a top and a bottom group.

#include <QPropertyAnimation>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class QFrame;
class QVBoxLayout;
class PyLeftMenuButton;

namespace py_left_menu {

class PyDiv;

// One entry of the menu.
struct MenuEntry {
    QString btn_icon{}; // SVG file name in the icon folder
    QString btn_id{};   // object name
    QString btn_text{};
    QString btn_tooltip{};
    bool show_top = true;
    bool is_active = false;
};

} // namespace py_left_menu

class PyLeftMenu : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QWidget* parent = nullptr; // the widget whose minimum width is animated; not a Qt parent
        QWidget* app_parent = nullptr;
        QString dark_one = QStringLiteral("#1b1e23");
        QString dark_three = QStringLiteral("#21252d");
        QString dark_four = QStringLiteral("#272c36");
        QString bg_one = QStringLiteral("#2c313c");
        QString icon_color = QStringLiteral("#c3ccdf");
        QString icon_color_hover = QStringLiteral("#dce1ec"); // accepted, not used
        QString icon_color_pressed = QStringLiteral("#edf0f5");
        QString icon_color_active = QStringLiteral("#f5f6f9");
        QString context_color = QStringLiteral("#568af2");
        QString text_foreground = QStringLiteral("#8a95aa");
        QString text_active = QStringLiteral("#dce1ec");
        int duration_time = 500;
        int radius = 8;
        int minimum_width = 50;
        int maximum_width = 240;
        QString icon_path = QStringLiteral("icon_menu.svg");
        QString icon_path_close = QStringLiteral("icon_menu_close.svg");
        QString toggle_text = QStringLiteral("Hide Menu");
        QString toggle_tooltip = QStringLiteral("Show menu");
    };

    explicit PyLeftMenu(const Params& params);
    ~PyLeftMenu() override;

    void add_menus(const std::vector<py_left_menu::MenuEntry>& parameters);
    void select_only_one(const QString& widget);
    void select_only_one_tab(const QString& widget);
    void deselect_all();
    void deselect_all_tab();

    // Receivers of clicked/released ask the menu which button sent the signal they handle.
    using QObject::sender;

    QString _dark_one;
    QString _dark_three;
    QString _dark_four;
    QString _bg_one;
    QString _icon_color;
    QString _icon_color_pressed;
    QString _icon_color_active;
    QString _context_color;
    QString _text_foreground;
    QString _text_active;
    int _duration_time = 500;
    int _radius = 8;
    int _minimum_width = 50;
    int _maximum_width = 240;
    QString _icon_path;
    QString _icon_path_close;
    QWidget* _parent = nullptr;
    QWidget* _app_parent = nullptr;

    QVBoxLayout* left_menu_layout = nullptr;
    QFrame* bg = nullptr;
    QVBoxLayout* _layout = nullptr;
    QFrame* top_frame = nullptr;
    QVBoxLayout* top_layout = nullptr;
    QFrame* bottom_frame = nullptr;
    QVBoxLayout* bottom_layout = nullptr;
    PyLeftMenuButton* toggle_button = nullptr;
    py_left_menu::PyDiv* div_top = nullptr;
    py_left_menu::PyDiv* div_bottom = nullptr;
    PyLeftMenuButton* menu = nullptr;
    // The latest toggle's animation; a new toggle replaces it, stopping it where it stands.
    std::unique_ptr<QPropertyAnimation> animation;

signals:
    void clicked(QObject* button);
    void released(QObject* button);

public slots:
    void toggle_animation();
    void btn_clicked();
    void btn_released();

private:
    void setup_ui();
    PyLeftMenuButton* make_button(const QString& text, const QString& btn_id,
                                  const QString& tooltip, const QString& icon, bool is_active);
};
