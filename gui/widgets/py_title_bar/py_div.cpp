#include "gui/widgets/py_title_bar/py_div.h"

#include <QFrame>
#include <QHBoxLayout>

namespace py_title_bar {

PyDiv::PyDiv(const QString& color) : QWidget(nullptr) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 5, 0, 5);
    frame_line = new QFrame();
    frame_line->setStyleSheet(QStringLiteral("background: ") + color + u';');
    frame_line->setMaximumWidth(1);
    frame_line->setMinimumWidth(1);
    layout_->addWidget(frame_line);
    setMaximumWidth(20);
    setMinimumWidth(20);
}

} // namespace py_title_bar
