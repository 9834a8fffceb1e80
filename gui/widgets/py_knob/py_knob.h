#pragma once
// Self-painted rotary control for one whole number, with a touch guard for device values.

#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QGraphicsDropShadowEffect;
class QLineEdit;

namespace py_knob {

// Pixel geometry of one paint, whole pixels as the painter gets them.
struct Geometry {
    QRect arcBox;      // both arcs
    int spanAngle = 0; // value arc, sixteenths of a degree (clockwise is negative)
    QRect shadeDisc;   // rim toward the lower right
    QRect bodyDisc;
    double shadeRadius = 0; // radial gradient radii, centred on the widget's top-left corner
    double bodyRadius = 0;
};

// Constructor arguments in their documented order, with their defaults.
struct Params {
    int value = -80;
    int progress_width = 7;
    bool is_rounded = true;
    int max_value = 6;
    int min_value = -80;
    QString progress_color = "#00ffff";
    bool enable_text = true;
    QString font_family = "Segoe UI";
    int font_size = 12;
    QString suffix = "dB";
    QString text_color = "#ff79c6";
    bool enable_bg = true;
    QString bg_color = "#44475a";
    double knob_size = 0.8;
    QWidget* parent = nullptr;
};

Geometry geometry(QSize size, int progressWidth, double knobSize, int value, int minValue,
                  int maxValue);

} // namespace py_knob

class PyKnob : public QWidget {
    Q_OBJECT

public:
    using Params = py_knob::Params;

    explicit PyKnob(const Params& params = {});

    // Clamps, stores, tells the owner; sends to the device only while the pointer is over it.
    void set_value(int newValue);
    // A value reported by the device; held back while the user has the pointer on the knob.
    void driver_set_value(int reported);
    void add_shadow(bool enable, double radius = 0.1);

    void edit_label();
    void finish_edit();

    int value;
    int progress_width;
    bool progress_rounded_cap;
    int max_value;
    int min_value;
    QString progress_color;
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
    bool touched = false;
    QLineEdit* line_edit = nullptr;
    std::optional<QRect> text_rect;
    QGraphicsDropShadowEffect* shadow = nullptr;

    std::function<void(int)> valueChanged = [](int) {};
    std::function<void(int)> set_value_2_driver = [](int) {};

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hideEditor();
    void sendToDriver();

    // The last device value dropped while touched, applied once the pointer leaves.
    std::optional<int> pendingDriverValue_;
};
