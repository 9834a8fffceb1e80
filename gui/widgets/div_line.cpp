/*
 * Builds a divider as a frame in a horizontal layout, its thin side fixed at one pixel.
 */
#include "gui/widgets/div_line.h"

#include <QFrame>
#include <QHBoxLayout>

DivLine::DivLine(const QString& color, Qt::Orientation orientation, const QMargins& margins)
    : QWidget(nullptr) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(margins);
    frame_line = new QFrame();
    // The colour goes in unchecked, so it must be text that a style sheet accepts.
    frame_line->setStyleSheet(QStringLiteral("background: ") + color + u';');
    if (orientation == Qt::Horizontal) {
        frame_line->setMaximumHeight(1);
        frame_line->setMinimumHeight(1);
    } else {
        frame_line->setMaximumWidth(1);
        frame_line->setMinimumWidth(1);
    }
    layout_->addWidget(frame_line);
}
