#pragma once
// The channel fader: a vertical slider in tenths of dB, a dB label and an inline editor.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QGraphicsDropShadowEffect;
class QLabel;
class QLineEdit;
class QSlider;

namespace py_slider {

// The slider's style-sheet template; {_name} placeholders are filled from the parameters.
extern const QString style;

// Constructor arguments in their documented order, with their defaults. handle_size,
// fader_groove_width and fader_border_radius are taken for the strips' sake; the template
// has no place for them.
struct Params {
    int margin = 0;
    int bg_size = 20;
    int bg_radius = 10;
    QString bg_color = "#1b1e23";
    QString border_color = "#44475a";
    QString bg_color_hover = "#1e2229";
    int handle_margin = 2;
    int handle_size = 16;
    int handle_radius = 8;
    QString handle_color = "#568af2";
    QString handle_color_hover = "#6c99f4";
    QString handle_color_pressed = "#3f6fd1";
    QString handle_border_image = "url(image/fader_1.png)";
    QString bg_color_groove = "transparent";
    int fader_groove_width = 12;
    int fader_border_radius = 6;
    int handle_height = 20;
    int handle_width = 8;
    int min_value = -800;
    int max_value = 60;
    QWidget* parent = nullptr;
};

// The style sheet a fader with these parameters gets.
QString filledStyle(const Params& params);

// Label text for a level in tenths of dB: "-oo" at or below the bottom, else "-12.3".
QString levelText(int level, int minValue);

// Level in tenths of dB for a typed text, or nothing when the text is not a number.
std::optional<int> typedLevel(const QString& text, int minValue, int maxValue);

} // namespace py_slider

class PySlider : public QWidget {
    Q_OBJECT

public:
    using Params = py_slider::Params;

    explicit PySlider(const Params& params = {});

    void value_changed(int level);
    void edit_label(QMouseEvent* event = nullptr);
    void edit_finished();
    void add_shadow(bool enable);

    int min_value;
    int max_value;
    QSlider* slider = nullptr;
    QLabel* lable = nullptr;
    QLineEdit* line_edit = nullptr;
    QGraphicsDropShadowEffect* shadow = nullptr;

    std::function<void(double)> value_to_strip = [](double) {};
    std::function<void()> selected = [] {};

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
