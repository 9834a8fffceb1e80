#include "gui/widgets/py_left_menu/py_div.h"

#include <QFrame>
#include <QHBoxLayout>

namespace py_left_menu {

PyDiv::PyDiv(const QString& color) : QWidget(nullptr) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(5, 0, 5, 0);
    frame_line = new QFrame();
    frame_line->setStyleSheet(QStringLiteral("background: ") + color + u';');
    frame_line->setMaximumHeight(1);
    frame_line->setMinimumHeight(1);
    layout_->addWidget(frame_line);
    setMaximumHeight(1);
}

} // namespace py_left_menu
