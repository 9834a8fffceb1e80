#pragma once

#include <QString>
#include <QWidget>

class QFrame;
class QHBoxLayout;

namespace py_title_bar {

// Thin vertical line between groups of the title bar, centred in a 20 px strip.
class PyDiv : public QWidget {
    Q_OBJECT
public:
    explicit PyDiv(const QString& color);

    QHBoxLayout* layout_ = nullptr; // `layout` would hide QWidget::layout()
    QFrame* frame_line = nullptr;
};

} // namespace py_title_bar
