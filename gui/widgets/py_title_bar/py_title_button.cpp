#include "gui/widgets/py_title_bar/py_title_button.h"

#include "gui/widgets/py_left_column/py_icon.h"
#include "gui/widgets/style_template.h"

#include <QMouseEvent>
#include <QPainter>

namespace py_title_bar {

// Tabs and trailing spaces are part of the template.
const QString ToolTip::style_tooltip = QStringLiteral(R"( 
    QLabel {		
        background-color: {_dark_one};	
        color: {_text_foreground};
        padding-left: 10px;
        padding-right: 10px;
        border-radius: 17px;
        border: 0px solid transparent;
        border-right: 3px solid {_context_color};
        font: 800 9pt "Segoe UI";
    }
    )");

ToolTip::ToolTip(QWidget* parent, const QString& tooltip, const QString& dark_one,
                 const QString& context_color, const QString& text_foreground)
    : PillToolTip(parent, tooltip,
                  fillTemplate(style_tooltip, {{u"_dark_one", dark_one},
                                               {u"_context_color", context_color},
                                               {u"_text_foreground", text_foreground}})) {}

} // namespace py_title_bar

PyTitleButton::PyTitleButton(const Params& params) : QPushButton(nullptr) {
    setFixedSize(params.width, params.height);
    setCursor(Qt::PointingHandCursor);
    setObjectName(params.btn_id);
    _bg_color = params.bg_color;
    _bg_color_hover = params.bg_color_hover;
    _bg_color_pressed = params.bg_color_pressed;
    _icon_color = params.icon_color;
    _icon_color_hover = params.icon_color_hover;
    _icon_color_pressed = params.icon_color_pressed;
    _icon_color_active = params.icon_color_active;
    _context_color = params.context_color;
    _top_margin = height() + 6;
    _is_active = params.is_active;
    _set_bg_color = params.bg_color;
    _set_icon_color = params.icon_color;
    _set_icon_path = params.icon_path;
    _set_border_radius = params.radius;
    _parent = params.parent;
    _app_parent = params.app_parent;
    _tooltip_text = params.tooltip_text;
    _tooltip = new py_title_bar::ToolTip(params.app_parent, params.tooltip_text, params.dark_one,
                                         params.context_color, params.text_foreground);
    _tooltip->hide();
}

PyTitleButton::~PyTitleButton() {
    delete _tooltip.data();
}

void PyTitleButton::set_active(bool is_active) {
    _is_active = is_active;
    repaint();
}

void PyTitleButton::set_icon(const QString& icon_path) {
    _set_icon_path = icon_path;
    repaint();
}

void PyTitleButton::change_style(QEvent::Type event) {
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

void PyTitleButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter paint(this);
    paint.setRenderHint(QPainter::Antialiasing);
    const QColor brush(_is_active ? _context_color : _set_bg_color);
    const QRect rect(0, 0, width(), height());
    paint.setPen(Qt::NoPen);
    paint.setBrush(brush);
    paint.drawRoundedRect(rect, _set_border_radius, _set_border_radius);
    icon_paint(paint, _set_icon_path, rect);
    paint.end();
}

void PyTitleButton::icon_paint(QPainter& painter, const QString& image, const QRect& rect) {
    const QPixmap icon = py_icon::tinted(image, _is_active ? _icon_color_active : _set_icon_color);
    if (icon.isNull()) {
        return;
    }
    painter.drawPixmap((rect.width() - icon.width()) / 2, (rect.height() - icon.height()) / 2,
                       icon);
}

// The tooltip stays hidden: nothing in the title bar shows it.
void PyTitleButton::enterEvent(QEnterEvent* /*event*/) {
    change_style(QEvent::Enter);
}

void PyTitleButton::leaveEvent(QEvent* /*event*/) {
    change_style(QEvent::Leave);
}

void PyTitleButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    change_style(QEvent::MouseButtonPress);
    setFocus();
    emit clicked(false);
}

void PyTitleButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    change_style(QEvent::MouseButtonRelease);
    emit released();
}

void PyTitleButton::move_tooltip() {
    if (_parent == nullptr) {
        return;
    }
    const QPoint pos = _parent->mapFromGlobal(mapToGlobal(QPoint(0, 0)));
    _tooltip->move(pos.x() - _tooltip->width() + width() + 5, pos.y() + _top_margin);
}
