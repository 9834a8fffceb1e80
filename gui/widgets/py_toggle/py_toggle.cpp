/*
 * Turns a check box into a sliding switch. A state change starts the animation, which writes the
 * position property; setPosition() stores each value and requests a repaint, and paintEvent()
 * draws the knob there.
 */
#include "gui/widgets/py_toggle/py_toggle.h"

#include <QPainter>
#include <QPropertyAnimation>

PyToggle::PyToggle(const Params& params)
    : _bg_color(params.bg_color), _circle_color(params.circle_color),
      _active_color(params.active_color),
      animation(new QPropertyAnimation(this, "position", this)) {
    setFixedSize(params.width, 28);
    setCursor(Qt::PointingHandCursor);
    animation->setEasingCurve(params.animation_curve);
    animation->setDuration(500);
    connect(this, &QCheckBox::stateChanged, this, &PyToggle::setup_animation);
}

void PyToggle::setPosition(double pos) {
    _position = pos;
    update();
}

void PyToggle::setup_animation(int value) {
    // start() does nothing on a running animation, so a quick second toggle needs the stop. With
    // no start value set, the knob glides on from where it is.
    animation->stop();
    animation->setEndValue(value != 0 ? double(width() - 26) : 4.0);
    animation->start();
}

// The whole contents rectangle takes clicks, not just the usual indicator and label.
bool PyToggle::hitButton(const QPoint& pos) const {
    return contentsRect().contains(pos);
}

void PyToggle::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(isChecked() ? _active_color : _bg_color));
    painter.drawRoundedRect(0, 0, width(), 28, 14, 14);
    painter.setBrush(QColor(_circle_color));
    painter.drawEllipse(int(_position), 3, 22, 22);
}
