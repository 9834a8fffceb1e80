/*
 * Implements a two-state button whose colours and glow follow `value`, where zero is off and
 * anything else on. Clicks go through on_clicked, normally to toggle_value(), while owners and the
 * device set the state through set_value(), show_value() and driver_mute_control(). The flag
 * `touched` follows the pointer and decides which way device traffic flows: changes are sent while
 * it is set, and incoming reports wait until it clears. Ctrl+click can instead start a short timed
 * flash for saving a preset.
 */
#include "gui/widgets/py_push_button/py_push_button.h"

#include "gui/widgets/style_template.h"
#include "gui/widgets/widget_hook.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QTimer>

#include <cstdio>

namespace {

template <typename Hook, typename... Args> void callHook(const Hook& hook, Args&&... args) {
    // Calling an empty std::function throws, so a hook that has no target is skipped.
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}

constexpr int savePresetFlashMs = 300;
const QString flashColor = QStringLiteral("#FF0000");

} // namespace

PyPushButton::PyPushButton() : PyPushButton(Params{}) {}

PyPushButton::PyPushButton(const Params& params) : QPushButton() {
    text_ = params.text;
    QPushButton::setText(text_);
    if (params.parent != nullptr) {
        setParent(params.parent);
    }
    setCursor(Qt::PointingHandCursor);
    // The look is filled from the parameters before they are stored, as the fields are.
    font_size = params.font_size;
    radius = params.radius;
    bg_color_hover = params.bg_color_hover;
    // applyLook() gets these colours as arguments but reads font_size, radius and bg_color_hover
    // from the members, so those must be set first. The off colours match the initial value of 0.
    applyLook(params.font_color_disable, params.bg_color_disable, params.bg_color_pressed);

    font_color_enable = params.font_color_enable;
    font_color_disable = params.font_color_disable;
    bg_color_enable = params.bg_color_enable;
    bg_color_disable = params.bg_color_disable;
    bg_color_pressed = params.bg_color_pressed;
    shadow_color = params.shadow_color;
    isControl_Click = params.isControl_Click;

    // Mouse presses run this handler directly and never reach QPushButton's own press handling, so
    // they do not emit clicked() as well; otherwise one click would toggle twice.
    on_clicked = [this](bool) { toggle_value(); };
    // A keyboard click always reaches the toggle, even after an owner replaces on_clicked.
    connect(this, &QPushButton::clicked, this, [this](bool) { toggle_value(); });

    value = 0;
    shadow = new QGraphicsDropShadowEffect(this);
    // Needs both the effect object and shadow_color in place. The effect is then disabled because
    // the button starts in its off state.
    add_shadow(true, 0.01);
    shadow->setEnabled(false);
    touched = false;
}

void PyPushButton::applyLook(const QString& fontColor, const QString& bgColor,
                             const QString& bgPressed) {
    setStyleSheet(fillTemplate(py_push_button::style, {{u"_font_color", fontColor},
                                                       {u"_font_size", QString::number(font_size)},
                                                       {u"_radius", QString::number(radius)},
                                                       {u"_bg_color", bgColor},
                                                       {u"_bg_color_hover", bg_color_hover},
                                                       {u"_bg_color_pressed", bgPressed}}));
}

void PyPushButton::applyOnLook() {
    applyLook(font_color_enable, bg_color_enable, bg_color_pressed);
}

void PyPushButton::applyOffLook() {
    applyLook(font_color_disable, bg_color_disable, bg_color_pressed);
}

void PyPushButton::toggle_value() {
    // A click supersedes any device report still held back.
    heldDeviceValue_.reset();
    // Any nonzero value counts as on, so a button at 2 goes to 0, not to 1.
    const bool turnOn = value == 0;
    value = turnOn ? 1 : 0;
    callHook(pressed, turnOn);
    shadow->setEnabled(turnOn);
    if (turnOn) {
        applyOnLook();
    } else {
        applyOffLook();
    }
    callHook(selected, text_);
    if (touched) {
        // Read again: a `selected` hook may have set this button's value.
        callHook(send_mute_2_driver, value);
    }
}

// Unlike toggle_value(), this does not call `selected`, and it tells the driver before changing
// the look. The number is stored as given, without reducing it to 0 or 1.
void PyPushButton::set_value(int newValue) {
    heldDeviceValue_.reset();
    value = newValue;
    const bool on = value != 0;
    shadow->setEnabled(on);
    callHook(pressed, on);
    if (touched) {
        callHook(send_mute_2_driver, value);
    }
    if (on) {
        applyOnLook();
    } else {
        applyOffLook();
    }
}

void PyPushButton::show_value(int newValue) {
    // Dropping the held report keeps leaveEvent() from overwriting the state shown here.
    heldDeviceValue_.reset();
    value = newValue;
    const bool on = value != 0;
    shadow->setEnabled(on);
    if (on) {
        applyOnLook();
    } else {
        applyOffLook();
    }
}

void PyPushButton::driver_mute_control(int deviceValue) {
    if (touched) {
        // Only the latest report is kept; a newer one replaces it.
        heldDeviceValue_ = deviceValue;
        return;
    }
    set_value(deviceValue);
}

void PyPushButton::set_text(const QString& text) {
    text_ = text;
    QPushButton::setText(text_);
}

// Passing false changes nothing. The blur is computed from the width at the time of the call, and
// whether the glow shows is still decided by shadow->setEnabled().
void PyPushButton::add_shadow(bool enable, double blurFactor) {
    if (!enable) {
        return;
    }
    shadow->setBlurRadius(width() * blurFactor);
    shadow->setXOffset(0);
    shadow->setYOffset(0);
    shadow->setColor(QColor(shadow_color));
    setGraphicsEffect(shadow);
}

void PyPushButton::savePreset() {
    std::fputs("Save Preset\n", stdout);
    std::fflush(stdout);
}

void PyPushButton::closeSavePreset() {
    // The timer repeats by default, so it must be stopped here. It exists only once
    // runSavePresetGesture() has created it.
    timer->stop();
    // Starting from 0 makes the default handler switch the button on, and its on look replaces the
    // flash colour. A handler set by the owner decides for itself.
    value = 0;
    callHook(on_clicked, false);
}

void PyPushButton::runSavePresetGesture() {
    applyLook(font_color_enable, flashColor, flashColor);
    savePreset();
    // Created and connected once, then reused; connecting on every gesture would run
    // closeSavePreset() several times per timeout.
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &PyPushButton::closeSavePreset);
    }
    // Restarting the one timer means only the last gesture's timeout ends the flash.
    timer->start(savePresetFlashMs);
}

void PyPushButton::mousePressEvent(QMouseEvent* event) {
    // The modifiers must be exactly Ctrl; Ctrl+Shift counts as an ordinary click.
    if (isControl_Click && event->modifiers() == Qt::ControlModifier) {
        runSavePresetGesture();
        return;
    }
    callHook(on_clicked, false);
}

void PyPushButton::enterEvent(QEnterEvent* /*event*/) {
    touched = true;
}

void PyPushButton::leaveEvent(QEvent* /*event*/) {
    // Cleared before the held report is applied, so set_value() does not send the device its own
    // value back. set_value() also empties the held report.
    touched = false;
    if (heldDeviceValue_) {
        const int deviceValue = *heldDeviceValue_;
        set_value(deviceValue);
    }
}
