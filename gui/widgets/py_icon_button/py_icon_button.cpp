#include "gui/widgets/py_icon_button/py_icon_button.h"

#include "gui/widgets/style_template.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace py_icon_button {

ToolTip::ToolTip(QWidget* parent, const QString& tooltip, const QString& dark_one,
                 const QString& text_foreground)
    : PillToolTip(parent, tooltip,
                  fillTemplate(style_tooltip, {{u"_dark_one", dark_one},
                                               {u"_text_foreground", text_foreground}})) {}

} // namespace py_icon_button

PyIconButton::PyIconButton() : PyIconButton(Params{}) {}

PyIconButton::PyIconButton(const Params& params)
    : QPushButton(), _bg_color(params.bg_color), _bg_color_hover(params.bg_color_hover),
      _bg_color_pressed(params.bg_color_pressed), _icon_color(params.icon_color),
      _icon_color_hover(params.icon_color_hover), _icon_color_pressed(params.icon_color_pressed),
      _icon_color_active(params.icon_color_active), _context_color(params.context_color),
      _top_margin(params.top_margin), _is_active(params.is_active), _set_bg_color(params.bg_color),
      _set_icon_path(params.icon_path), _set_icon_color(params.icon_color),
      _set_border_radius(params.radius), _parent(params.parent), _app_parent(params.app_parent),
      _tooltip_text(params.tooltip_text) {
    setFixedSize(params.width, params.height);
    setCursor(Qt::PointingHandCursor);
    setObjectName(params.btn_id);
    // The label belongs to app_parent; without one the button keeps it alive itself.
    _tooltip = new py_icon_button::ToolTip(_app_parent, _tooltip_text, params.dark_one,
                                           params.text_foreground);
    if (_app_parent == nullptr) {
        ownedTooltip_.reset(_tooltip);
    }
    _tooltip->hide();
}

void PyIconButton::set_active(bool is_active) {
    _is_active = is_active;
    repaint();
}

void PyIconButton::set_icon(const QString& icon_path) {
    _set_icon_path = icon_path;
    repaint();
}

void PyIconButton::change_style(QEvent::Type event) {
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
        return;
    }
    repaint();
}

void PyIconButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter paint(this);
    paint.setRenderHint(QPainter::Antialiasing);
    const QColor brush(_is_active ? _context_color : _set_bg_color);
    const QRect rect(0, 0, width(), height());
    paint.setPen(Qt::NoPen);
    paint.setBrush(brush);
    paint.drawRoundedRect(rect, _set_border_radius, _set_border_radius);
    if (!_set_icon_path.isEmpty()) {
        icon_paint(paint, _set_icon_path, rect);
    }
    paint.end();
}

void PyIconButton::icon_paint(QPainter& qp, const QString& image, const QRect& rect) {
    QPixmap icon(image);
    if (icon.isNull()) {
        return;
    }
    QPainter painter(&icon);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(icon.rect(), QColor(_is_active ? _icon_color_active : _set_icon_color));
    painter.end();
    qp.drawPixmap((rect.width() - icon.width()) / 2, (rect.height() - icon.height()) / 2, icon);
}

void PyIconButton::move_tooltip() {
    const QPoint globalPos = mapToGlobal(QPoint(0, 0));
    const QPoint pos = _parent->mapFromGlobal(globalPos);
    const int x = pos.x() - _tooltip->width() / 2 + width() / 2;
    const int y = pos.y() - _top_margin;
    _tooltip->move(x, y);
}

void PyIconButton::enterEvent(QEnterEvent* /*event*/) {
    change_style(QEvent::Enter);
    // Without app_parent the label has no window to stand in; it would open as its own.
    if (_parent != nullptr && _app_parent != nullptr) {
        move_tooltip();
        _tooltip->show();
    }
}

void PyIconButton::leaveEvent(QEvent* /*event*/) {
    change_style(QEvent::Leave);
    _tooltip->hide();
}

void PyIconButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        change_style(QEvent::MouseButtonPress);
        setFocus();
        emit clicked(false);
    }
}

void PyIconButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        change_style(QEvent::MouseButtonRelease);
        emit released();
    }
}
