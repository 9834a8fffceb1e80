#pragma once
// Small painted rotary control for a channel's stereo position, -90 (left) to +90 (right).

#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

class QGraphicsDropShadowEffect;

namespace py_pan {

// Constructor arguments in their documented order, with their defaults. is_rounded is taken
// for the strips' sake; the rings are drawn with flat caps.
struct Params {
    int value = 0;
    int progress_width = 7;
    bool is_rounded = true;
    int max_value = 90;
    int min_value = -90;
    QString center_color = "#ff79c6";
    int center_size = 2;
    bool enable_text = true;
    QString font_family = "Segoe UI";
    int font_size = 12;
    QString suffix = "dB";
    QString text_color = "#ffffff";
    bool enable_bg = true;
    QString bg_color = "#333333";
    QString endColor = "#00ffff";
    QString startColor = "#007878";
    double knob_size = 0.8;
    QWidget* parent = nullptr;
};

// Pixel geometry of one paint, whole pixels as the painter gets them.
struct Geometry {
    QRect arcBox;
    int spanAngle = 0; // from twelve o'clock, sixteenths of a degree (right is negative)
    QRect topMark;
    QRect disc;
    double discRadius = 0; // radial gradient centred on the top-left corner
};

Geometry geometry(QSize size, int progressWidth, int centerSize, double knobSize, int value,
                  int minValue, int maxValue);

} // namespace py_pan

class PyPan : public QWidget {
    Q_OBJECT

public:
    using Params = py_pan::Params;

    explicit PyPan(const Params& params = {});

    // Stores without clamping, repaints and tells the owner, also for an unchanged value.
    void set_value(int newValue);
    void add_shadow(bool enable);

    int value;
    int progress_width;
    bool is_rounded;
    int max_value;
    int min_value;
    QString center_color;
    int center_size;
    QString startColor;
    QString endColor;
    bool enable_text;
    QString font_family;
    int font_size;
    QString suffix;
    QString text_color;
    bool enable_bg;
    QString bg_color;
    double knob_size;
    int old_x = 0;
    int old_y = 0;
    QGraphicsDropShadowEffect* shadow = nullptr;

    std::function<void(int)> value_to_strip = [](int) {};

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void step(int delta);
};
