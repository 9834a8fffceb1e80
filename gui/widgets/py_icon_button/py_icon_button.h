#pragma once
// Painted icon button with a pill tooltip centred above it.

#include "gui/widgets/painted_button/pill_tooltip.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <memory>

class QPainter;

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

class PyIconButton : public QPushButton {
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

    void set_active(bool is_active);
    bool is_active() const { return _is_active; }
    void set_icon(const QString& icon_path);
    void change_style(QEvent::Type event);
    void icon_paint(QPainter& qp, const QString& image, const QRect& rect);
    void move_tooltip();

    // The colours painted now (hover and press change them; the active look overrides them).
    const QString& current_bg_color() const { return _set_bg_color; }
    const QString& current_icon_color() const { return _set_icon_color; }
    int top_margin() const { return _top_margin; }
    py_icon_button::ToolTip* tooltip() const { return _tooltip; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _bg_color;
    QString _bg_color_hover;
    QString _bg_color_pressed;
    QString _icon_color;
    QString _icon_color_hover;
    QString _icon_color_pressed;
    QString _icon_color_active;
    QString _context_color;
    int _top_margin;
    bool _is_active;
    QString _set_bg_color;
    QString _set_icon_path;
    QString _set_icon_color;
    int _set_border_radius;
    QWidget* _parent;
    QWidget* _app_parent;
    QString _tooltip_text;
    // Guarded: app_parent owns the label and may delete it first.
    QPointer<py_icon_button::ToolTip> _tooltip;
    std::unique_ptr<py_icon_button::ToolTip> ownedTooltip_;
};
