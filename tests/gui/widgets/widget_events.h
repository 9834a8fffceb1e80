/*
 * Each helper builds its event on the stack and sends it directly, so the widget's handler has
 * finished when the call returns. An application object must exist, but no event loop has to run.
 * The move, press and double-click helpers all go through mouse().
 */
#pragma once
// Synthetic input events for the widget tests: sent straight to the widget, no window needed.

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace widget_events {

inline void enter(QWidget& w) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&w, &event);
}

inline void leave(QWidget& w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&w, &event);
}

// The delta is in eighths of a degree, so 120 is one notch of a common wheel. The pixel delta
// stays empty.
inline void wheel(QWidget& w, QPoint angleDelta) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

// The argument buttons is the state after the event: a left release takes LeftButton and then
// NoButton.
inline void mouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                  Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, QPointF(pos), QPointF(w.mapToGlobal(pos)), button, buttons, modifiers);
    QApplication::sendEvent(&w, &event);
}

// Holds the left button by default, which makes it a drag; pass Qt::NoButton for plain hovering.
inline void move(QWidget& w, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton) {
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

inline void press(QWidget& w, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    mouse(w, QEvent::MouseButtonPress, pos, button, button, modifiers);
}

// Sends no press or release around the double click.
inline void doubleClick(QWidget& w, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    mouse(w, QEvent::MouseButtonDblClick, pos, button, button, modifiers);
}

} // namespace widget_events
