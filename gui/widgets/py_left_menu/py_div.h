#pragma once

#include <QString>
#include <QWidget>

class QFrame;
class QHBoxLayout;

namespace py_left_menu {

// 1 px horizontal line of the left menu, inset 5 px on each side.
class PyDiv : public QWidget {
    Q_OBJECT
public:
    explicit PyDiv(const QString& color);

    QHBoxLayout* layout_ = nullptr; // `layout` would hide QWidget::layout()
    QFrame* frame_line = nullptr;
};

} // namespace py_left_menu
