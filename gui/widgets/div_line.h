#pragma once
// Base of the divider widgets: a 1 px line of one colour inside a box layout.

#include <QMargins>
#include <QString>
#include <QWidget>

class QFrame;
class QHBoxLayout;

// `Qt::Horizontal` gives a line 1 px high, `Qt::Vertical` one 1 px wide; `margins` stand
// around it. The divider sets its own size.
class DivLine : public QWidget {
    Q_OBJECT
public:
    QHBoxLayout* layout_ = nullptr; // `layout` would hide QWidget::layout()
    QFrame* frame_line = nullptr;

protected:
    DivLine(const QString& color, Qt::Orientation orientation, const QMargins& margins);
};
