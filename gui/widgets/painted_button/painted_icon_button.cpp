/*
 * Paints a button from a pair of current colours that mouse events switch. Enter, leave, press and
 * release go through change_style(), which copies the colours of the new state and repaints;
 * paintEvent() then draws the background and the icon over it. The mouse handlers do not call the
 * QPushButton versions, so they emit the signals themselves.
 */
#include "gui/widgets/painted_button/painted_icon_button.h"

#include "gui/widgets/icon_painting.h"
#include "gui/widgets/py_left_column/py_icon.h"

#include <QMouseEvent>
#include <QPainter>

namespace painted_button {

void IconButton::set_active(bool is_active) {
    _is_active = is_active;
    repaint();
}

void IconButton::set_icon(const QString& icon_path) {
    _set_icon_path = icon_path;
    repaint();
}

void IconButton::change_style(QEvent::Type event) {
    switch (event) {
    case QEvent::Enter:
        _set_bg_color = _bg_color_hover;
        _set_icon_color = _icon_color_hover;
        break;
    case QEvent::Leave:
        _set_bg_color = _bg_color;
        _set_icon_color = _icon_color;
        break;
    case QEvent::MouseButtonPress:
        _set_bg_color = _bg_color_pressed;
        _set_icon_color = _icon_color_pressed;
        break;
    case QEvent::MouseButtonRelease:
        _set_bg_color = _bg_color_hover;
        _set_icon_color = _icon_color_hover;
        break;
    default:
        // Other event types keep the colours and skip the repaint.
        return;
    }
    repaint();
}

QPixmap IconButton::tinted_icon(const QString& image, const QString& color) const {
    return py_icon::tinted(image, color);
}

void IconButton::icon_paint(QPainter& qp, const QString& image, const QRect& rect) {
    // The active look only overrides the state colours, which change_style() keeps updating, so
    // set_active(false) brings back the look of the current state.
    const QPixmap icon = tinted_icon(image, _is_active ? active_icon_color() : _set_icon_color);
    if (icon.isNull()) {
        return;
    }
    icon_painting::draw_centred(qp, icon, rect);
}

void IconButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter paint(this);
    paint.setRenderHint(QPainter::Antialiasing);
    const QColor brush(_is_active ? active_bg_color() : _set_bg_color);
    const QRect rect(0, 0, width(), height());
    paint.setPen(Qt::NoPen);
    paint.setBrush(brush);
    paint.drawRoundedRect(rect, _set_border_radius, _set_border_radius);
    icon_paint(paint, _set_icon_path, rect);
    paint.end();
}

void IconButton::enterEvent(QEnterEvent* /*event*/) {
    change_style(QEvent::Enter);
    show_tooltip();
}

void IconButton::leaveEvent(QEvent* /*event*/) {
    change_style(QEvent::Leave);
    hide_tooltip();
}

void IconButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    change_style(QEvent::MouseButtonPress);
    setFocus();
    // Sent on the press, so slots run before the button is released; the argument is the checked
    // state, false here.
    emit clicked(false);
}

void IconButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    change_style(QEvent::MouseButtonRelease);
    emit released();
}

} // namespace painted_button
