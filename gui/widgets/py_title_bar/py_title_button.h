#pragma once
// Square self-painted icon button of the title bar.

#include "gui/widgets/painted_button/pill_tooltip.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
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

class PyTitleButton : public QPushButton {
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

    void set_active(bool is_active);
    bool is_active() const { return _is_active; }
    void set_icon(const QString& icon_path);
    void change_style(QEvent::Type event);
    void icon_paint(QPainter& painter, const QString& image, const QRect& rect);
    void move_tooltip();

    QString _bg_color;
    QString _bg_color_hover;
    QString _bg_color_pressed;
    QString _icon_color;
    QString _icon_color_hover;
    QString _icon_color_pressed;
    QString _icon_color_active;
    QString _context_color;
    int _top_margin = 0;
    bool _is_active = false;
    QString _set_bg_color;
    QString _set_icon_path;
    QString _set_icon_color;
    int _set_border_radius = 0;
    QWidget* _parent = nullptr;
    QWidget* _app_parent = nullptr;
    QString _tooltip_text;
    // A child of app_parent, kept hidden; it goes with the button.
    QPointer<py_title_bar::ToolTip> _tooltip;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
