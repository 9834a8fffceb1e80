#pragma once
// Painted icon button with a pill tooltip centred above it.

#include "gui/widgets/painted_button/painted_icon_button.h"
#include "gui/widgets/painted_button/pill_tooltip.h"

#include <QLabel>
#include <QPointer>
#include <QString>

#include <memory>

namespace py_icon_button {

// The tooltip label of PyIconButton; it has no accent stripe.
class ToolTip : public painted_button::PillToolTip {
    Q_OBJECT

public:
    // Placeholders: _dark_one, _text_foreground.
    static constexpr char16_t style_tooltip[] = uR"qss(    QLabel {
        background-color: {_dark_one};
        color: {_text_foreground};
        padding-left: 10px;
        padding-right: 10px;
        border-radius: 17px;
        border: 0px solid transparent;
        font: 800 9pt "Segoe UI";
    })qss";

    ToolTip(QWidget* parent, const QString& tooltip, const QString& dark_one,
            const QString& text_foreground);
};

} // namespace py_icon_button

class PyIconButton : public painted_button::IconButton {
    Q_OBJECT

public:
    struct Params {
        QString icon_path{}; // empty: no icon
        QWidget* parent = nullptr;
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
        QString dark_one = QStringLiteral("#1b1e23");
        QString text_foreground = QStringLiteral("#8a95aa");
        QString context_color = QStringLiteral("#568af2");
        int top_margin = 40;
        bool is_active = false;
    };

    PyIconButton();
    explicit PyIconButton(const Params& params);

    void move_tooltip();

    // The colours painted now (hover and press change them; the active look overrides them).
    const QString& current_bg_color() const { return _set_bg_color; }
    const QString& current_icon_color() const { return _set_icon_color; }
    int top_margin() const { return _top_margin; }
    py_icon_button::ToolTip* tooltip() const { return _tooltip; }

protected:
    // Reads the file on every paint; an empty path paints no icon.
    QPixmap tinted_icon(const QString& image, const QString& color) const override;
    void show_tooltip() override;
    void hide_tooltip() override;

private:
    // Guarded: app_parent owns the label and may delete it first.
    QPointer<py_icon_button::ToolTip> _tooltip;
    std::unique_ptr<py_icon_button::ToolTip> ownedTooltip_;
};
