/*
 * Draws a value as an arc growing left or right from twelve o'clock around a shaded disc, and lets
 * the user change it by wheel, drag or double click. Each input handler alters `value`, asks for a
 * repaint and passes the value to the owner through value_to_strip. Painting takes its pixel
 * positions from py_pan::geometry(), which depends on its arguments alone. Drags are relative: the
 * press stores a reference point and each move advances it.
 */
#include "gui/widgets/py_pan/py_pan.h"

#include "gui/widgets/wheel_step.h"
#include "gui/widgets/widget_hook.h"

#include <QConicalGradient>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QWheelEvent>
#include <algorithm>

namespace py_pan {

Geometry geometry(QSize size, int progressWidth, int centerSize, double knobSize, int value,
                  int minValue, int maxValue) {
    // The pen is centred on the arc, so the box shrinks by one pen width and starts half a width
    // in; the stroke then stays inside the widget.
    const int w = size.width() - progressWidth;
    const int h = size.height() - progressWidth;
    const double m = progressWidth / 2.0;
    // Subtracting as doubles avoids integer overflow for extreme limits. The angle is measured
    // from value 0, not from minValue: with -90 to 90, a value of 90 gives 135 degrees and a
    // spanAngle of -2160.
    const double span = double(maxValue) - double(minValue);
    const double sweep = span > 0 ? value * 270.0 / span : 0.0; // an empty range shows centre
    Geometry g;
    g.arcBox = QRect(int(m), int(m), w, h);
    g.spanAngle = int(-sweep * 16);
    g.topMark = QRect(int(size.width() / 2.0 - centerSize / 2.0), 0, centerSize, progressWidth);
    // Both offsets and both sides come from the width, so the disc is centred in a square widget.
    // With width 57, pen 7 and knob size 0.8, w is 50 and the disc is 40 wide at 8,8.
    const int d = int(m + w * (1 - knobSize) / 2);
    const int k = int(w * knobSize);
    g.disc = QRect(d, d, k, k);
    g.discRadius = w * 0.6;
    return g;
}

} // namespace py_pan

// The start value is stored as given, without clamping it to the limits or telling the owner.
PyPan::PyPan(const Params& p)
    : QWidget(p.parent), value(p.value), progress_width(p.progress_width), is_rounded(p.is_rounded),
      max_value(p.max_value), min_value(p.min_value), center_color(p.center_color),
      center_size(p.center_size), startColor(p.startColor), endColor(p.endColor),
      enable_text(p.enable_text), font_family(p.font_family), font_size(p.font_size),
      suffix(p.suffix), text_color(p.text_color), enable_bg(p.enable_bg), bg_color(p.bg_color),
      knob_size(p.knob_size) {}

void PyPan::set_value(int newValue) {
    value = newValue;
    update();
    callHook(value_to_strip, value);
}

// Passing false leaves an existing shadow in place. The blur follows the width at the time of the
// call, not later resizes. setGraphicsEffect() takes ownership and deletes the effect set before.
void PyPan::add_shadow(bool enable) {
    if (!enable) {
        return;
    }
    shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(width() * 0.001);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 255, 255, 80));
    setGraphicsEffect(shadow);
}

void PyPan::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // A drag is measured from where it starts, not from where the last one ended.
        const QPoint pos = event->position().toPoint();
        old_x = pos.x();
        old_y = pos.y();
    }
    event->ignore(); // the press still belongs to the owner (the strip selects itself)
}

void PyPan::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    if (dy == 0) {
        return; // horizontal scrolls and end-of-scroll events carry no vertical step
    }
    value = wheel_step(value, dy, min_value, max_value);
    update();
    callHook(value_to_strip, value);
}

// Limits a step only in its own direction: 88 plus 5 stops at 90. A value that set_value() put
// beyond a limit is not pulled back at once; 120 with a maximum of 90 ignores upward steps and
// goes down to 115 on a step of -5.
void PyPan::step(int delta) {
    if (delta > 0 && value < max_value) {
        value = std::min(value + delta, max_value);
    } else if (delta < 0 && value > min_value) {
        value = std::max(value + delta, min_value);
    }
}

void PyPan::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    // One pixel is one unit, and the axes are applied in turn: 3 to the right and 2 up adds 5. The
    // reference point moves on even at a limit, so reversing the drag takes effect immediately.
    step(pos.x() - old_x); // right raises
    step(old_y - pos.y()); // up raises
    callHook(value_to_strip, value);
    old_y = pos.y();
    old_x = pos.x();
    update();
}

void PyPan::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    value = 0;
    update();
    callHook(value_to_strip, 0);
}

void PyPan::paintEvent(QPaintEvent* /*event*/) {
    const py_pan::Geometry g = py_pan::geometry(size(), progress_width, center_size, knob_size,
                                                value, min_value, max_value);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(QFont(font_family, font_size));

    QPen pen;
    pen.setWidth(progress_width);
    pen.setCapStyle(Qt::FlatCap);
    if (enable_bg) {
        pen.setColor(QColor(bg_color));
        painter.setPen(pen);
        // Angles are in sixteenths of a degree: from -45 degrees counterclockwise through 270,
        // which leaves a quarter open at the bottom. The value arc starts at 1440, or 90 degrees,
        // and a sweep of 135 either way meets these ends.
        painter.drawArc(g.arcBox, -720, 4320);
    }

    // The colours run counterclockwise from six o'clock, so the right half blends from endColor to
    // center_color at the top and the left half on to startColor. The seam falls in the open
    // quarter.
    QConicalGradient ring(QPointF(width() / 2.0, height() / 2.0), 270);
    ring.setColorAt(0, QColor(endColor));
    ring.setColorAt(0.5, QColor(center_color));
    ring.setColorAt(1, QColor(startColor));
    pen.setBrush(ring);
    painter.setPen(pen);
    painter.setBrush(ring);
    painter.drawArc(g.arcBox, 1440, g.spanAngle);

    pen.setColor(QColor(center_color));
    pen.setWidth(1);
    painter.setPen(pen);
    painter.setBrush(QColor(center_color));
    // Drawn after the arc, so the centre mark stays visible at every value.
    painter.drawRect(g.topMark);

    // Centred on the widget's top left corner instead of the disc's middle, which makes the disc
    // look lit from that side.
    QRadialGradient disc(QPointF(0, 0), g.discRadius);
    disc.setColorAt(0, QColor(255, 255, 255, 255));
    disc.setColorAt(1, QColor(30, 30, 30, 255));
    painter.setPen(QPen(QBrush(disc), 0));
    painter.setBrush(disc);
    painter.drawEllipse(g.disc);

    if (enable_text) {
        painter.setPen(QColor(text_color));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(value) + suffix);
    }
}
