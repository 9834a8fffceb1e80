/*
 * Places a thin or square handle on one side or corner of a window and turns drags on it into a
 * new window size. The constructor picks the frame by position name, lets Widgets build it as a
 * child and then places the grip. Corners hand the work to a QSizeGrip, while edges route mouse
 * moves through EdgeFrame's handler to one of the resize routines, which change the parent's
 * geometry. When the grip itself is resized, resizeEvent fits the frame to it again.
 */
#include "gui/widgets/py_grips/py_grips.h"

#include <QMouseEvent>
#include <QSizeGrip>
#include <algorithm>

namespace py_grips {

namespace {

const QString cornerStyle = QStringLiteral("background-color: #333; border: 2px solid #55FF00;");

// The fixed size holds the frame at 15 by 15, and setup_corner later reads it to size the
// QSizeGrip.
QFrame* cornerFrame(QWidget* form, const char* name) {
    auto* frame = new QFrame(form);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setGeometry(0, 0, 15, 15);
    frame->setFixedSize(15, 15);
    frame->setStyleSheet(cornerStyle);
    return frame;
}

EdgeFrame* edgeFrame(QWidget* form, const char* name, const QRect& geometry, Qt::CursorShape cursor,
                     const char* style) {
    auto* frame = new EdgeFrame(form);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setGeometry(geometry);
    frame->setCursor(QCursor(cursor));
    frame->setStyleSheet(QString::fromLatin1(style));
    return frame;
}

} // namespace

// With mouse tracking off, as Qt leaves it by default, moves arrive while a button is held, so the
// handler sees drags.
void EdgeFrame::mouseMoveEvent(QMouseEvent* event) {
    if (on_mouse_move) {
        on_mouse_move(event);
    } else {
        QFrame::mouseMoveEvent(event);
    }
}

void Widgets::top_left(QWidget* form) {
    top_left_grip = cornerFrame(form, "top_left_grip");
}

void Widgets::top_right(QWidget* form) {
    top_right_grip = cornerFrame(form, "top_right_grip");
}

void Widgets::bottom_left(QWidget* form) {
    bottom_left_grip = cornerFrame(form, "bottom_left_grip");
}

void Widgets::bottom_right(QWidget* form) {
    bottom_right_grip = cornerFrame(form, "bottom_right_grip");
}

void Widgets::top(QWidget* form) {
    top_grip = edgeFrame(form, "top_grip", QRect(0, 0, 500, 10), Qt::SizeVerCursor,
                         "background-color: rgb(85, 255, 255);");
}

void Widgets::bottom(QWidget* form) {
    bottom_grip = edgeFrame(form, "bottom_grip", QRect(0, 0, 500, 10), Qt::SizeVerCursor,
                            "background-color: rgb(85, 170, 0);");
}

void Widgets::left(QWidget* form) {
    left_grip = edgeFrame(form, "left", QRect(0, 10, 10, 480), Qt::SizeHorCursor,
                          "background-color: rgb(255, 121, 198);");
    left_grip->setMinimumSize(10, 0);
}

void Widgets::right(QWidget* form) {
    right_grip = edgeFrame(form, "right", QRect(0, 0, 10, 500), Qt::SizeHorCursor,
                           "background-color: rgb(255, 0, 127);");
    right_grip->setMinimumSize(10, 0);
}

} // namespace py_grips

// The parent must not be null, as its size is read here to place the grip. An unlisted position
// builds no frame and sets no geometry. At a parent size of 800 by 600 the bottom_right grip sits
// at (780, 580), five pixels in from both edges.
PyGrips::PyGrips(QWidget* parent, const QString& position, bool disable_color)
    : QWidget(parent), parent_(parent), wi(std::make_unique<py_grips::Widgets>()) {
    const int w = parent_->width();
    const int h = parent_->height();
    if (position == u"top_left") {
        wi->top_left(this);
        setup_corner(wi->top_left_grip, QRect(5, 5, 15, 15), disable_color);
    } else if (position == u"top_right") {
        wi->top_right(this);
        setup_corner(wi->top_right_grip, QRect(w - 20, 5, 15, 15), disable_color);
    } else if (position == u"bottom_left") {
        wi->bottom_left(this);
        setup_corner(wi->bottom_left_grip, QRect(5, h - 20, 15, 15), disable_color);
    } else if (position == u"bottom_right") {
        wi->bottom_right(this);
        setup_corner(wi->bottom_right_grip, QRect(w - 20, h - 20, 15, 15), disable_color);
    } else if (position == u"top") {
        wi->top(this);
        setup_edge(wi->top_grip, QRect(0, 5, w, 10), disable_color, &PyGrips::resize_top);
        setMaximumHeight(10);
    } else if (position == u"bottom") {
        wi->bottom(this);
        setup_edge(wi->bottom_grip, QRect(0, h - 10, w, 10), disable_color,
                   &PyGrips::resize_bottom);
        setMaximumHeight(10);
    } else if (position == u"left") {
        wi->left(this);
        setup_edge(wi->left_grip, QRect(0, 10, 10, h), disable_color, &PyGrips::resize_left);
        setMaximumWidth(10);
    } else if (position == u"right") {
        wi->right(this);
        setup_edge(wi->right_grip, QRect(w - 10, 10, 10, h), disable_color, &PyGrips::resize_right);
        setMaximumWidth(10);
    }
}

// The unique_ptr frees just the holder of the pointers; the frames are children of this widget and
// Qt deletes them with it.
PyGrips::~PyGrips() = default;

void PyGrips::setup_corner(QFrame* frame, const QRect& geometry, bool disable_color) {
    // QSizeGrip resizes the top-level window it sits in, so corners need no handler of their own.
    auto* grip = new QSizeGrip(frame);
    grip->setFixedSize(frame->size());
    setGeometry(geometry);
    if (disable_color) {
        frame->setStyleSheet(QStringLiteral("background: transparent"));
    }
}

void PyGrips::setup_edge(py_grips::EdgeFrame* frame, const QRect& geometry, bool disable_color,
                         void (PyGrips::*routine)(QMouseEvent*)) {
    setGeometry(geometry);
    // The frame is a child of this grip and goes with it, so the captured pointer does not outlive
    // its target.
    frame->on_mouse_move = [this, routine](QMouseEvent* event) { (this->*routine)(event); };
    if (disable_color) {
        frame->setStyleSheet(QStringLiteral("background: transparent"));
    }
}

// Moves the top edge and keeps the bottom one still. At top 100, height 500 and minimum 300, a
// delta of 20 gives height 480 and top 120; a delta of 250 is held at height 300 and top 300.
void PyGrips::resize_top(QMouseEvent* event) {
    const int delta = event->position().toPoint().y();
    const int height = std::max(parent_->minimumHeight(), parent_->height() - delta);
    QRect geo = parent_->geometry();
    geo.setTop(geo.top() + geo.height() - height);
    parent_->setGeometry(geo);
    event->accept();
}

// The top left corner stays, so a plain resize is enough; a height of 500 and a delta of 12 give
// 512.
void PyGrips::resize_bottom(QMouseEvent* event) {
    const int delta = event->position().toPoint().y();
    const int height = std::max(parent_->minimumHeight(), parent_->height() + delta);
    parent_->resize(parent_->width(), height);
    event->accept();
}

// Works like resize_top on the x axis: the right edge stays, and the left edge takes up the change
// in width.
void PyGrips::resize_left(QMouseEvent* event) {
    const int delta = event->position().toPoint().x();
    const int width = std::max(parent_->minimumWidth(), parent_->width() - delta);
    QRect geo = parent_->geometry();
    geo.setLeft(geo.left() + geo.width() - width);
    parent_->setGeometry(geo);
    event->accept();
}

void PyGrips::resize_right(QMouseEvent* event) {
    const int delta = event->position().toPoint().x();
    const int width = std::max(parent_->minimumWidth(), parent_->width() + delta);
    parent_->resize(width, parent_->height());
    event->accept();
}

// A grip holds one frame, so the first pointer set decides. The top_left frame needs no case
// because it stays at the origin.
void PyGrips::resizeEvent(QResizeEvent* /*event*/) {
    const int w = width();
    const int h = height();
    if (wi->top_grip != nullptr) {
        wi->top_grip->setGeometry(0, 0, w, 10);
    } else if (wi->bottom_grip != nullptr) {
        wi->bottom_grip->setGeometry(0, 0, w, 10);
    } else if (wi->left_grip != nullptr) {
        wi->left_grip->setGeometry(0, 0, 10, h - 20);
    } else if (wi->right_grip != nullptr) {
        wi->right_grip->setGeometry(0, 0, 10, h - 20);
    } else if (wi->top_right_grip != nullptr) {
        wi->top_right_grip->setGeometry(w - 15, 0, 15, 15);
    } else if (wi->bottom_left_grip != nullptr) {
        wi->bottom_left_grip->setGeometry(0, h - 15, 15, 15);
    } else if (wi->bottom_right_grip != nullptr) {
        wi->bottom_right_grip->setGeometry(w - 15, h - 15, 15, 15);
    }
}
