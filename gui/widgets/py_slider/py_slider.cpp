/*
 * Runs a vertical fader whose level is an integer in tenths of dB, held by the slider. Wheel,
 * double-click and typed text all end in setValue(), whose valueChanged signal runs
 * value_changed(); that rewrites the label and calls value_to_strip with dB. eventFilter() brings
 * events on the slider and the label to the fader. A double-click on the label swaps it for the
 * line edit until edit_finished() swaps it back. The free functions convert text and style and
 * touch no widget.
 */
#include "gui/widgets/py_slider/py_slider.h"

#include "gui/widgets/style_template.h"
#include "gui/widgets/widget_hook.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

namespace py_slider {

// Kept byte for byte: tabs, the double blank after "background-color:" and all.
const QString style = QStringLiteral(R"(
/* HORIZONTAL */
QSlider { margin: {_margin}px; background: {_bg_color}; border-radius:{_bg_radius}px; border: 1px solid {_border_color};}
QSlider::groove:horizontal {
    border-radius: {_bg_radius}px;
    height: {_bg_size}px;
	margin: 0px;
	background-color: {_bg_color};
}
QSlider::groove:horizontal:hover { background-color: {_bg_color_hover}; }
QSlider::handle:horizontal {
    border: none;
    height: {_handle_height}px;
    width: {_handle_width}px;
    margin: {_handle_margin}px;
	border-radius: {_handle_radius}px;
    background-color: {_handle_color};
}
QSlider::handle:horizontal:hover { background-color: {_handle_color_hover}; }
QSlider::handle:horizontal:pressed { background-color: {_handle_color_pressed}; }

/* VERTICAL */
QSlider::groove:vertical {
    border-radius: 4px;
    width: 4px;
    margin: 10px 4px;
	background-color:  {_bg_color_groove};
}
QSlider::handle:vertical {
	border: none;
    height: -10px;
    width: {_handle_width}px;
    margin: -10px -4px;
	border-radius: {_handle_radius}px;
    background-color: {_handle_color};
    border-image:{_handle_border_image};
}
)");

// Each placeholder in the template needs an entry here. Numbers carry no unit, since the template
// writes px after them.
QString filledStyle(const Params& p) {
    const auto n = [](int v) { return QString::number(v); };
    return fillTemplate(style, {
                                   {u"_margin", n(p.margin)},
                                   {u"_bg_size", n(p.bg_size)},
                                   {u"_bg_radius", n(p.bg_radius)},
                                   {u"_bg_color", p.bg_color},
                                   {u"_border_color", p.border_color},
                                   {u"_bg_color_hover", p.bg_color_hover},
                                   {u"_handle_margin", n(p.handle_margin)},
                                   {u"_handle_radius", n(p.handle_radius)},
                                   {u"_handle_color", p.handle_color},
                                   {u"_handle_color_hover", p.handle_color_hover},
                                   {u"_handle_color_pressed", p.handle_color_pressed},
                                   {u"_handle_border_image", p.handle_border_image},
                                   {u"_bg_color_groove", p.bg_color_groove},
                                   {u"_handle_height", n(p.handle_height)},
                                   {u"_handle_width", n(p.handle_width)},
                               });
}

// With minValue -800, level -800 gives "-oo" and -799 gives "-79.9"; one decimal shows every step
// exactly.
QString levelText(int level, int minValue) {
    if (level <= minValue) {
        return QStringLiteral("-oo");
    }
    return QString::number(level / 10.0, 'f', 1);
}

// Text that does not parse, such as the label's own "-oo", gives nullopt, so leaving the editor
// unchanged at the bottom moves nothing.
std::optional<int> typedLevel(const QString& text, int minValue, int maxValue) {
    bool ok = false;
    const double typed = text.trimmed().toDouble(&ok);
    if (!ok || std::isnan(typed)) {
        return std::nullopt;
    }
    // The limits are compared before the cast, so a huge number or "inf" cannot overflow int. With
    // maxValue 60, typing 7 exceeds 6.0 and gives 60.
    if (typed > maxValue / 10.0) {
        return maxValue;
    }
    if (typed < minValue / 10.0) {
        return minValue;
    }
    return int(typed * 10); // toward zero: -0.05 gives 0, 5.99 gives 59
}

} // namespace py_slider

PySlider::PySlider(const Params& params)
    : QWidget(params.parent), min_value(params.min_value), max_value(params.max_value) {
    // The own style comes before the children and each child is made with its parent: a
    // style sheet set or inherited later polishes the whole subtree again.
    setStyleSheet(QStringLiteral("color: white;font-size: 8px;background-color: none;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    slider = new QSlider(Qt::Vertical, this);
    slider->setStyleSheet(py_slider::filledStyle(params));
    connect(slider, &QSlider::valueChanged, this, &PySlider::value_changed);
    // A page step of 0 leaves page moves, such as Page Up, without effect; a single step is 0.1
    // dB.
    slider->setPageStep(0);
    slider->setSingleStep(1);
    slider->setMaximum(max_value);
    slider->setMinimum(min_value);
    slider->installEventFilter(this);
    slider->setTickPosition(QSlider::TicksBothSides);
    // 60 tenths put a tick every 6 dB.
    slider->setTickInterval(60);
    layout->addWidget(slider);

    lable = new QLabel(this);
    lable->setAlignment(Qt::AlignCenter);
    lable->setText(QString::number(slider->value() / 10.0, 'f', 1));
    lable->installEventFilter(this);
    layout->addWidget(lable);

    line_edit = new QLineEdit(this);
    line_edit->hide();
    layout->addWidget(line_edit);
    connect(line_edit, &QLineEdit::editingFinished, this, &PySlider::edit_finished);

    slider->setValue(min_value);
    // A range without 0 clamps the slider to its bottom already, so no change is signalled.
    lable->setText(py_slider::levelText(slider->value(), min_value));
}

void PySlider::value_changed(int level) {
    if (lable != nullptr) { // a range without 0 moves the slider before the label exists
        lable->setText(py_slider::levelText(level, min_value));
    }
    // The bottom goes out as a plain number: -800 gives -80.0 here while the label reads "-oo".
    callHook(value_to_strip, level / 10.0);
}

// The label's text starts out selected, so typing replaces it. The editor needs the focus because
// losing it, like pressing Return, is what fires editingFinished.
void PySlider::edit_label(QMouseEvent* /*event*/) {
    lable->hide();
    line_edit->show();
    line_edit->setText(lable->text());
    line_edit->selectAll();
    line_edit->setFocus();
}

void PySlider::edit_finished() {
    {
        // Hiding takes the focus away, which must not finish the edit a second time.
        const QSignalBlocker blocker(line_edit);
        line_edit->hide();
    }
    lable->show();
    // A new value reaches the label through value_changed(); rejected text or an unchanged level
    // leaves the old label text valid.
    if (const auto level = py_slider::typedLevel(line_edit->text(), min_value, max_value)) {
        slider->setValue(*level);
    }
}

// False leaves an existing shadow in place. setGraphicsEffect() takes ownership and deletes the
// previous effect, so repeated calls do not pile up.
void PySlider::add_shadow(bool enable) {
    if (!enable) {
        return;
    }
    shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(width() * 0.01);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 255, 255, 255));
    setGraphicsEffect(shadow);
}

// The base class is not called: it would ignore the press and let it travel on to the parent.
void PySlider::mousePressEvent(QMouseEvent* /*event*/) {
    callHook(selected);
}

// Also called by eventFilter() for the slider. Control must be the sole modifier, so Ctrl+Shift
// goes to 0. setValue() clamps 0 into the range.
void PySlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->modifiers() == Qt::ControlModifier) {
        slider->setValue(min_value);
    } else {
        slider->setValue(0);
    }
    callHook(selected);
}

void PySlider::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    if (dy == 0) {
        return; // horizontal scrolls and end-of-scroll events carry no vertical step
    }
    // One event moves 1 dB whatever the size of dy, and the slider clamps: 55 + 10 stops at a
    // maximum of 60.
    slider->setValue(slider->value() + (dy > 0 ? 10 : -10));
    update();
}

bool PySlider::eventFilter(QObject* watched, QEvent* event) {
    if (watched == slider && event->type() == QEvent::Wheel) {
        // The slider keeps some notches for itself although it cannot move with them.
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (watched == slider) {
            mouseDoubleClickEvent(mouse);
            return true;
        }
        if (watched == lable) {
            edit_label(mouse);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
