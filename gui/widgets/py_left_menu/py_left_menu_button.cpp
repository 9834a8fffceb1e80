/*
 * Paints a menu entry by hand and replaces the push button's mouse handling, so that clicked goes
 * out on the press already. Three flags choose how the entry looks, and a set of current colours
 * carries the idle, hover and pressed states. Mouse events and deselection change those colours
 * and repaint; painting reads them. A tooltip placed in the application parent stands in for the
 * label while the button is collapsed.
 */
#include "gui/widgets/py_left_menu/py_left_menu_button.h"

#include "gui/core/Functions.h"
#include "gui/widgets/icon_painting.h"
#include "gui/widgets/py_left_column/py_icon.h"
#include "gui/widgets/style_template.h"

#include <QMouseEvent>
#include <QPainter>

namespace py_left_menu {

// The accent border is on the left because the tooltip appears to the right of the button.
const QString ToolTip::style_tooltip = QStringLiteral(R"( 
    QLabel {
        background-color: {_dark_one};
        color: {_text_foreground};
        padding-left: 10px;
        padding-right: 10px;
        border-radius: 17px;
        border: 0px solid transparent;
        border-left: 3px solid {_context_color};
        font: 800 9pt "Segoe UI";
    }
    )");

ToolTip::ToolTip(QWidget* parent, const QString& tooltip, const QString& dark_one,
                 const QString& context_color, const QString& text_foreground)
    : PillToolTip(parent, tooltip,
                  fillTemplate(style_tooltip, {{u"_dark_one", dark_one},
                                               {u"_context_color", context_color},
                                               {u"_text_foreground", text_foreground}})) {}

} // namespace py_left_menu

PyLeftMenuButton::PyLeftMenuButton(const Params& params) : QPushButton(nullptr) {
    setText(params.text);
    setCursor(Qt::PointingHandCursor);
    setMaximumHeight(50);
    setMinimumHeight(50);
    setObjectName(params.btn_id);
    _icon_path = Functions::set_svg_icon(params.icon_path);
    _icon_active_menu = Functions::set_svg_icon(params.icon_active_menu);
    _margin = params.margin;
    _dark_one = params.dark_one;
    _dark_three = params.dark_three;
    _dark_four = params.dark_four;
    _bg_one = params.bg_one;
    _context_color = params.context_color;
    _icon_color = params.icon_color;
    _icon_color_hover = params.icon_color_hover;
    _icon_color_pressed = params.icon_color_pressed;
    _icon_color_active = params.icon_color_active;
    // The current colours start in the idle state and change later, while the members above keep
    // the configured ones.
    _set_icon_color = params.icon_color;
    _set_bg_color = params.dark_one;
    _set_text_foreground = params.text_foreground;
    _set_text_active = params.text_active;
    _parent = params.app_parent;
    _is_active = params.is_active;
    _is_active_tab = params.is_active_tab;
    _is_toggle_active = params.is_toggle_active;
    _tooltip_text = params.tooltip_text;
    tooltip = new py_left_menu::ToolTip(params.app_parent, params.tooltip_text, params.dark_one,
                                        params.context_color, params.text_foreground);
    tooltip->hide();
}

PyLeftMenuButton::~PyLeftMenuButton() {
    // The tooltip belongs to the application parent, so it would outlive the button without this.
    delete tooltip.data();
}

void PyLeftMenuButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setFont(font());

    const int w = width();
    const int h = height();
    const QRect rect_inside(4, 5, w - 8, h - 10);
    const QRect rect_icon(0, 0, 50, h);
    const QRect rect_blue(4, 5, 20, h - 10);
    // Starts 3 px right of the strip below it, leaving that much of the strip visible. Its width
    // carries it past the right edge, so the rounded corners there are cut off.
    const QRect rect_inside_active(7, 5, w, h - 10);
    // At width 50 this is 0 px wide and the label is clipped away; at 240 it runs from x 45 for
    // 190 px.
    const QRect rect_text(45, 0, w - 50, h);

    const auto fill = [&p](const QRect& rect, const QString& color) {
        p.setBrush(QColor(color));
        p.drawRoundedRect(rect, 8, 8);
    };
    // The pen set here stays on, so fills have to come before the text or they would get an
    // outline.
    const auto text = [&p, &rect_text, this](const QString& color) {
        p.setPen(QColor(color));
        p.drawText(rect_text, Qt::AlignVCenter, this->text());
    };

    // When both marks are set, the active one decides the strip colour. The icon colour stored
    // here lasts until a mark is cleared, which puts the idle colour back.
    if (_is_active || _is_active_tab) {
        fill(rect_blue, _is_active ? _context_color : _dark_four);
        fill(rect_inside_active, _bg_one);
        _set_icon_color = _icon_color_active;
        icon_active(p, _icon_active_menu, w);
        text(_set_text_active);
        icon_paint(p, _icon_path, rect_icon, _set_icon_color);
    } else if (_is_toggle_active) {
        fill(rect_inside, _dark_three);
        text(_set_text_foreground);
        icon_paint(p, _icon_path, rect_icon, _context_color);
    } else {
        fill(rect_inside, _set_bg_color);
        text(_set_text_foreground);
        icon_paint(p, _icon_path, rect_icon, _set_icon_color);
    }
    p.end();
}

void PyLeftMenuButton::icon_paint(QPainter& qp, const QString& image, const QRect& rect,
                                  const QString& color) {
    const QPixmap icon = py_icon::tinted(image, color);
    if (icon.isNull()) {
        return;
    }
    icon_painting::draw_centred(qp, icon, rect);
}

// Tinted like the selected background so that the two blend. The widget's edge cuts the picture
// off after 5 px: at width 240 it starts at x 235.
void PyLeftMenuButton::icon_active(QPainter& qp, const QString& image, int width) {
    const QPixmap icon = py_icon::tinted(image, _bg_one);
    if (icon.isNull()) {
        return;
    }
    qp.drawPixmap(width - 5, 0, icon);
}

// Clearing the mark also drops leftover hover or active colours. Setting it needs no colours, as
// painting chooses its own for a marked button.
void PyLeftMenuButton::set_active(bool is_active) {
    _is_active = is_active;
    if (!is_active) {
        _set_icon_color = _icon_color;
        _set_bg_color = _dark_one;
    }
    repaint();
}

void PyLeftMenuButton::set_active_tab(bool is_active) {
    _is_active_tab = is_active;
    if (!is_active) {
        _set_icon_color = _icon_color;
        _set_bg_color = _dark_one;
    }
    repaint();
}

// Does not repaint; the new look appears with the next paint, which the menu causes by calling
// set_icon right afterwards.
void PyLeftMenuButton::set_active_toggle(bool is_active) {
    _is_toggle_active = is_active;
}

void PyLeftMenuButton::set_icon(const QString& icon_path) {
    _icon_path = icon_path;
    repaint();
}

// An active button keeps its current colours but is still repainted. Other event types return
// without a repaint.
void PyLeftMenuButton::change_style(QEvent::Type event) {
    const bool follow = !_is_active;
    switch (event) {
    case QEvent::Enter:
        if (follow) {
            _set_icon_color = _icon_color_hover;
            _set_bg_color = _dark_three;
        }
        break;
    case QEvent::Leave:
        if (follow) {
            _set_icon_color = _icon_color;
            _set_bg_color = _dark_one;
        }
        break;
    case QEvent::MouseButtonPress:
        if (follow) {
            _set_icon_color = _context_color;
            _set_bg_color = _dark_four;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (follow) {
            _set_icon_color = _icon_color_hover;
            _set_bg_color = _dark_three;
        }
        break;
    default:
        return;
    }
    repaint();
}

void PyLeftMenuButton::enterEvent(QEnterEvent* /*event*/) {
    change_style(QEvent::Enter);
    // 50 px is the width at which the label has no room, so the tooltip is limited to it; a menu
    // with another minimum width shows none when collapsed.
    if (width() == 50 && !_tooltip_text.isEmpty() && _parent != nullptr) {
        move_tooltip();
        tooltip->show();
    }
}

void PyLeftMenuButton::leaveEvent(QEvent* /*event*/) {
    change_style(QEvent::Leave);
    tooltip->hide();
}

// The base handler is not called, so QPushButton tracks no press of its own and does not emit a
// second clicked on release.
void PyLeftMenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    change_style(QEvent::MouseButtonPress);
    // Hidden before the signal, since a receiver may widen the menu.
    tooltip->hide();
    emit clicked(false);
}

void PyLeftMenuButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The button returns to hover colours, not idle ones; the leave event restores those.
    change_style(QEvent::MouseButtonRelease);
    emit released();
}

void PyLeftMenuButton::move_tooltip() {
    const QPoint pos = _parent->mapFromGlobal(mapToGlobal(QPoint(0, 0)));
    const int pos_x = pos.x() + width() + 5;
    // Centres vertically with the width in place of the height, which works because the tooltip is
    // shown at width 50, equal to the fixed height. For a button at y 100 and a tooltip 34 px
    // high, y is 100 + 8 = 108.
    const int pos_y = pos.y() + (width() - tooltip->height()) / 2;
    tooltip->move(pos_x, pos_y);
}
