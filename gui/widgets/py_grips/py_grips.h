#pragma once
// One resize grip of a frameless window: a size grip at a corner, a draggable thin frame
// along an edge.

#include <QFrame>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QMouseEvent;

namespace py_grips {

// A plain frame whose mouse moves go to a settable handler.
class EdgeFrame : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
    std::function<void(QMouseEvent*)> on_mouse_move;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};

// Builds the frame of one position as a child of `form` and keeps it.
class Widgets {
public:
    void top_left(QWidget* form);
    void top_right(QWidget* form);
    void bottom_left(QWidget* form);
    void bottom_right(QWidget* form);
    void top(QWidget* form);
    void bottom(QWidget* form);
    void left(QWidget* form);
    void right(QWidget* form);

    QFrame* top_left_grip = nullptr;
    QFrame* top_right_grip = nullptr;
    QFrame* bottom_left_grip = nullptr;
    QFrame* bottom_right_grip = nullptr;
    EdgeFrame* top_grip = nullptr;
    EdgeFrame* bottom_grip = nullptr;
    EdgeFrame* left_grip = nullptr;
    EdgeFrame* right_grip = nullptr;
};

} // namespace py_grips

class PyGrips : public QWidget {
    Q_OBJECT
public:
    // `parent` is the top-level window to resize and the grip's Qt parent.
    PyGrips(QWidget* parent, const QString& position, bool disable_color = false);
    ~PyGrips() override;

    void resize_top(QMouseEvent* event);
    void resize_bottom(QMouseEvent* event);
    void resize_left(QMouseEvent* event);
    void resize_right(QMouseEvent* event);

    QWidget* parent_ = nullptr; // `parent` would hide QObject::parent()
    std::unique_ptr<py_grips::Widgets> wi;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setup_corner(QFrame* frame, const QRect& geometry, bool disable_color);
    void setup_edge(py_grips::EdgeFrame* frame, const QRect& geometry, bool disable_color,
                    void (PyGrips::*routine)(QMouseEvent*));
};
