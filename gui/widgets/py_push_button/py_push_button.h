#pragma once
// The panel's two-state button: mute, solo, bus, monitor, format and OK buttons.

#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>

class QGraphicsDropShadowEffect;
class QTimer;

namespace py_push_button {

// Placeholders: _font_color, _font_size, _radius, _bg_color, _bg_color_hover,
// _bg_color_pressed (the template has no place for the hover colour).
inline constexpr char16_t style[] = uR"qss(
QPushButton {
	border: 1px solid  {_bg_color};
    border-radius: {_radius};
    color: {_font_color};
    font-size: {_font_size}px;
    font-weight: bold;	
	background-color: {_bg_color};
}

QPushButton:pressed {	
	background-color: {_bg_color_pressed};
    border-bottom: 1px solid #FFFFFF;
}
)qss";

} // namespace py_push_button

class PyPushButton : public QPushButton {
    Q_OBJECT

public:
    struct Params {
        QString text{};
        int font_size = 12;
        int radius = 8;
        QString font_color_enable{};
        QString font_color_disable{};
        QString shadow_color = QStringLiteral("#00FFFF");
        QString bg_color_enable{};
        QString bg_color_disable{};
        QString bg_color_hover{};
        QString bg_color_pressed = QStringLiteral("#008888");
        QWidget* parent = nullptr;
        bool isControl_Click = false;
    };

    PyPushButton();
    explicit PyPushButton(const Params& params);

    // Owner hooks; each does nothing until the owner assigns it.
    std::function<void(bool status)> pressed;
    std::function<void(const QString& text)> selected;
    std::function<void(int value)> send_mute_2_driver;
    // The click handler a mouse press runs; the default is the toggle. Owners may replace it.
    std::function<void(bool checked)> on_clicked;

    void set_value(int value);
    // The state and its look without the owner's hooks: a button that mirrors a state its
    // owner has already applied.
    void show_value(int value);
    // A state reported by the device. While the pointer is over the button it is held and
    // applied when the pointer leaves, so the button never stays out of step with the device.
    void driver_mute_control(int value);
    void set_text(const QString& text);
    void add_shadow(bool enable, double radius = 0.1);
    void savePreset();
    void closeSavePreset();

    // The default click handler: flips the state and tells the owner.
    void toggle_value();

    // `text` of the button's own state: what `selected` passes (QPushButton::text() is the
    // caption shown, which setText alone changes).
    QString text_;
    int font_size;
    int radius;
    QString font_color_enable;
    QString font_color_disable;
    QString bg_color_enable;
    QString bg_color_disable;
    QString bg_color_hover;
    QString bg_color_pressed;
    QString shadow_color;
    bool isControl_Click;
    int value = 0;
    bool touched = false;
    QGraphicsDropShadowEffect* shadow = nullptr;
    QTimer* timer = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyLook(const QString& fontColor, const QString& bgColor, const QString& bgPressed);
    void applyOnLook();
    void applyOffLook();
    void runSavePresetGesture();

    std::optional<int> heldDeviceValue_;
};
