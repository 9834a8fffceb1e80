#pragma once
// A block of one colour with rounded corners and an optional soft glow: the monitor
// column's separator lines.

#include <QColor>
#include <QString>
#include <QWidget>

class QGraphicsDropShadowEffect;
class QLabel;
class QVBoxLayout;

class PyBlank : public QWidget {
    Q_OBJECT

public:
    struct Params {
        QString background_color{};
        QColor shadow_color{};
        int border_radius = 2;
    };

    PyBlank();
    explicit PyBlank(const Params& params);

    // Installs a new glow when `enable` is true; false changes nothing.
    void add_shadow(bool enable);

    QString background_color;
    QColor shadow_color;
    int border_radius;
    QVBoxLayout* layout_ = nullptr; // `layout` would hide QWidget::layout()
    QLabel* label = nullptr;
    QGraphicsDropShadowEffect* shadow = nullptr;
};
