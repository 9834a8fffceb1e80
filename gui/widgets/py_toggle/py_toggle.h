#pragma once
// Animated on/off switch: a check box painted as a pill-shaped track with a gliding knob.

#include <QCheckBox>
#include <QEasingCurve>
#include <QString>

class QPropertyAnimation;

namespace py_toggle {

// Constructor arguments in their documented order, with their defaults.
struct Params {
    int width = 50;
    QString bg_color = "#777";
    QString circle_color = "#DDD";
    QString active_color = "#00BCFF";
    QEasingCurve::Type animation_curve = QEasingCurve::OutBounce;
};

} // namespace py_toggle

class PyToggle : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(double position READ position WRITE setPosition)

public:
    using Params = py_toggle::Params;

    explicit PyToggle(const Params& params = {});

    double position() const { return _position; }
    void setPosition(double pos);

    QString _bg_color;
    QString _circle_color;
    QString _active_color;
    double _position = 3;
    QPropertyAnimation* animation = nullptr;

public slots:
    void setup_animation(int value);

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
};
