#pragma once
// Square self-painted icon button of the title bar.

#include "gui/widgets/painted_button/painted_icon_button.h"
#include "gui/widgets/painted_button/pill_tooltip.h"

#include <QLabel>
#include <QPointer>
#include <QString>

namespace py_title_bar {

// Tooltip label of a title button: a dark pill with an accent bar on its right edge.
class ToolTip : public painted_button::PillToolTip {
    Q_OBJECT
public:
    static const QString style_tooltip;

    ToolTip(QWidget* parent, const QString& tooltip, const QString& dark_one,
            const QString& context_color, const QString& text_foreground);
};

} // namespace py_title_bar

class PyTitleButton : public painted_button::IconButton {
    Q_OBJECT
public:
    struct Params {
        QWidget* parent = nullptr; // placement reference of the tooltip, not a Qt parent
        QWidget* app_parent = nullptr;
        QString tooltip_text{};
        QString btn_id{};
        int width = 30;
        int height = 30;
        int radius = 8;
        QString bg_color = QStringLiteral("#343b48");
        QString bg_color_hover = QStringLiteral("#3c4454");
        QString bg_color_pressed = QStringLiteral("#2c313c");
        QString icon_color = QStringLiteral("#c3ccdf");
        QString icon_color_hover = QStringLiteral("#dce1ec");
        QString icon_color_pressed = QStringLiteral("#edf0f5");
        QString icon_color_active = QStringLiteral("#f5f6f9");
        QString icon_path = QStringLiteral("no_icon.svg");
        QString dark_one = QStringLiteral("#1b1e23");
        QString context_color = QStringLiteral("#568af2");
        QString text_foreground = QStringLiteral("#8a95aa");
        bool is_active = false;
    };

    explicit PyTitleButton(const Params& params);
    ~PyTitleButton() override;

    void move_tooltip();

    // Owners read the painted state directly.
    using IconButton::_app_parent, IconButton::_bg_color, IconButton::_bg_color_hover,
        IconButton::_bg_color_pressed, IconButton::_context_color, IconButton::_icon_color,
        IconButton::_icon_color_active, IconButton::_icon_color_hover,
        IconButton::_icon_color_pressed, IconButton::_is_active, IconButton::_parent,
        IconButton::_set_bg_color, IconButton::_set_border_radius, IconButton::_set_icon_color,
        IconButton::_set_icon_path, IconButton::_tooltip_text, IconButton::_top_margin;
    // A child of app_parent, kept hidden (no hover shows it); it goes with the button.
    QPointer<py_title_bar::ToolTip> _tooltip;
};
