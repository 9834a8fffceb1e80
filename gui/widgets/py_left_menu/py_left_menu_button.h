#pragma once
// Entry of the collapsible left menu: a tinted icon in a 50 px square with its text to the
// right, four looks (normal, toggled, active tab, active) and a tooltip while collapsed.

#include "gui/widgets/painted_button/pill_tooltip.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>

namespace py_left_menu {

// Tooltip label of a menu button: a dark pill with an accent border on its left.
class ToolTip : public painted_button::PillToolTip {
    Q_OBJECT
public:
    static const QString style_tooltip;

    ToolTip(QWidget* parent, const QString& tooltip, const QString& dark_one,
            const QString& context_color, const QString& text_foreground);
};

} // namespace py_left_menu

class PyLeftMenuButton : public QPushButton {
    Q_OBJECT
public:
    struct Params {
        QWidget* app_parent = nullptr; // holds the tooltip and places it; required
        QString text{};
        QString btn_id{};
        QString tooltip_text{};
        int margin = 4;
        QString dark_one = QStringLiteral("#1b1e23");
        QString dark_three = QStringLiteral("#21252d");
        QString dark_four = QStringLiteral("#272c36");
        QString bg_one = QStringLiteral("#2c313c");
        QString icon_color = QStringLiteral("#c3ccdf");
        QString icon_color_hover = QStringLiteral("#dce1ec");
        QString icon_color_pressed = QStringLiteral("#edf0f5");
        QString icon_color_active = QStringLiteral("#f5f6f9");
        QString context_color = QStringLiteral("#568af2");
        QString text_foreground = QStringLiteral("#8a95aa");
        QString text_active = QStringLiteral("#dce1ec");
        QString icon_path = QStringLiteral("icon_add_user.svg");
        QString icon_active_menu = QStringLiteral("active_menu.svg");
        bool is_active = false;
        bool is_active_tab = false;
        bool is_toggle_active = false;
    };

    explicit PyLeftMenuButton(const Params& params);
    ~PyLeftMenuButton() override;

    void set_active(bool is_active);
    void set_active_tab(bool is_active);
    bool is_active() const { return _is_active; }
    bool is_active_tab() const { return _is_active_tab; }
    void set_active_toggle(bool is_active);
    void set_icon(const QString& icon_path);
    void change_style(QEvent::Type event);
    void move_tooltip();
    void icon_paint(QPainter& qp, const QString& image, const QRect& rect, const QString& color);
    void icon_active(QPainter& qp, const QString& image, int width);

    int _margin = 4;
    QString _dark_one;
    QString _dark_three;
    QString _dark_four;
    QString _bg_one;
    QString _context_color;
    QString _icon_color;
    QString _icon_color_hover;
    QString _icon_color_pressed;
    QString _icon_color_active;
    QString _set_icon_color;
    QString _set_bg_color;
    QString _set_text_foreground;
    QString _set_text_active;
    QString _icon_path;
    QString _icon_active_menu;
    bool _is_active = false;
    bool _is_active_tab = false;
    bool _is_toggle_active = false;
    QWidget* _parent = nullptr; // the app_parent
    QString _tooltip_text;
    // A child of app_parent, so that it can stand beside the menu; it goes with the button.
    QPointer<py_left_menu::ToolTip> tooltip;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
