/*
 * Paints a rotary knob for a whole number and keeps it in step with a device. Wheel, drag,
 * Ctrl+click, double click and typed text lead to set_value, which limits the value, reports it,
 * repaints and, while the pointer is inside, sends it on. Device reports come in through
 * driver_set_value and wait while the pointer is inside, so they do not pull the knob from under
 * the user; leaveEvent applies the last one. Painting also records where the text lies, which
 * double clicks and the editor rely on.
 */
#include "gui/widgets/py_knob/py_knob.h"

#include "gui/widgets/wheel_step.h"
#include "gui/widgets/widget_hook.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QWheelEvent>

namespace py_knob {

namespace {

// Qt counts arc angles in sixteenths of a degree from three o'clock, positive being
// counterclockwise; hence the factor 16 and the minus sign of the span.
constexpr int kArcStart = 225 * 16; // lower left
constexpr int kArcSpan = -270 * 16; // clockwise to the lower right

double sweepDegrees(int value, int minValue, int maxValue) {
    // Converted before subtracting, because the difference of two ints can overflow.
    const double span = double(maxValue) - double(minValue);
    if (span <= 0) {
        return 0; // an empty range has nothing to sweep over
    }
    return (double(value) - double(minValue)) * 270.0 / span;
}

} // namespace

// Works out the pixel boxes for one paint. A 200 by 200 widget with progressWidth 10 and knobSize
// 0.5 gives an arc box of 190 at 5, which leaves room for half the pen width, a body disc of 95 at
// 52 and a shade disc at 54. Value 25 in 0 to 100 sweeps 67.5 degrees, a span of -1080.
Geometry geometry(QSize size, int progressWidth, double knobSize, int value, int minValue,
                  int maxValue) {
    const int width = size.width() - progressWidth;
    const int height = size.height() - progressWidth;
    const double margin = progressWidth / 2.0;
    const double d = width * knobSize;
    const double bodyCorner = margin + width * (1 - knobSize) / 2;
    const double shadeCorner = bodyCorner + 0.02 * d;
    Geometry g;
    g.arcBox = QRect(int(margin), int(margin), width, height);
    g.spanAngle = int(-(sweepDegrees(value, minValue, maxValue) * 16));
    g.shadeDisc = QRect(int(shadeCorner), int(shadeCorner), int(d), int(d));
    g.bodyDisc = QRect(int(bodyCorner), int(bodyCorner), int(d), int(d));
    g.shadeRadius = 0.6 * width;
    g.bodyRadius = 0.5 * width;
    return g;
}

} // namespace py_knob

PyKnob::PyKnob(const Params& params)
    : QWidget(params.parent), value(params.value), progress_width(params.progress_width),
      progress_rounded_cap(params.is_rounded), max_value(params.max_value),
      min_value(params.min_value), progress_color(params.progress_color),
      enable_text(params.enable_text), font_family(params.font_family), font_size(params.font_size),
      suffix(params.suffix), text_color(params.text_color), enable_bg(params.enable_bg),
      bg_color(params.bg_color), knob_size(params.knob_size), line_edit(new QLineEdit(this)) {
    // The editor is made up front and stays hidden until edit_label; editingFinished fires on
    // Return and on losing focus.
    line_edit->hide();
    line_edit->installEventFilter(this);
    connect(line_edit, &QLineEdit::editingFinished, this, &PyKnob::finish_edit);
}

void PyKnob::set_value(int newValue) {
    if (newValue > max_value) {
        newValue = max_value;
    }
    if (newValue < min_value) {
        newValue = min_value;
    }
    value = newValue;
    callHook(valueChanged, value);
    update();
    // A device report gets here with touched false, so it is not sent back to the device.
    if (touched) {
        sendToDriver();
    }
}

void PyKnob::sendToDriver() {
    // The user's own value now goes to the device; an older device report is stale.
    pendingDriverValue_.reset();
    callHook(set_value_2_driver, value);
}

void PyKnob::driver_set_value(int reported) {
    if (touched) {
        pendingDriverValue_ = reported;
        return;
    }
    set_value(reported);
}

void PyKnob::add_shadow(bool enable, double radius) {
    if (!enable) {
        return;
    }
    shadow = new QGraphicsDropShadowEffect(this);
    // The radius is a share of the width: 0.2 on a knob 100 wide blurs by 20 pixels.
    shadow->setBlurRadius(radius * width());
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(progress_color));
    setGraphicsEffect(shadow); // deletes an earlier effect
}

void PyKnob::edit_label() {
    // Until text has been painted there is no place to put the editor.
    if (!text_rect) {
        return;
    }
    line_edit->setText(QString::number(value));
    const QRect r = *text_rect;
    // Cut to whole pixels: a width of 100 insets by 2, a height of 20 by nothing.
    const int dx = int(r.width() * 0.025);
    const int dy = int(r.height() * 0.025);
    line_edit->setGeometry(r.adjusted(dx, dy, -dx, -dy));
    line_edit->show();
    line_edit->setFocus();
    line_edit->selectAll();
}

void PyKnob::finish_edit() {
    QString text = line_edit->text();
    if (!suffix.isEmpty() && text.endsWith(suffix)) {
        text.chop(suffix.size());
    }
    static const QRegularExpression wholeNumber(QStringLiteral("^\\s*([+-]?\\d+)\\s*$"));
    const QRegularExpressionMatch match = wholeNumber.match(text);
    if (!match.hasMatch()) {
        return; // the editor stays open with the typed text
    }
    hideEditor();
    bool fits = false;
    const QString digits = match.captured(1);
    const qlonglong typed = digits.toLongLong(&fits);
    // The pattern has already accepted the digits, so a failed conversion means overflow; the sign
    // then picks the limit.
    qlonglong number = fits ? typed : (digits.startsWith(u'-') ? min_value : max_value);
    if (number > max_value) {
        number = max_value;
    }
    if (number < min_value) {
        number = min_value;
    }
    set_value(int(number));
    // A typed value is the user's even when the edit ends on focus loss after the pointer
    // has left, so it goes to the device either way.
    if (!touched) {
        sendToDriver();
    }
    update();
}

void PyKnob::hideEditor() {
    // Hiding takes the focus away, which must not finish the edit a second time.
    const QSignalBlocker blocker(line_edit);
    line_edit->hide();
}

void PyKnob::enterEvent(QEnterEvent* /*event*/) {
    touched = true;
}

void PyKnob::leaveEvent(QEvent* /*event*/) {
    // Cleared before set_value, which would otherwise send the device its own report.
    touched = false;
    if (pendingDriverValue_) {
        // Catch up with what the device reported while the user held the knob.
        const int reported = *pendingDriverValue_;
        pendingDriverValue_.reset();
        set_value(reported);
    }
}

void PyKnob::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    if (dy == 0) {
        return; // horizontal scrolls and end-of-scroll events carry no vertical step
    }
    value = wheel_step(value, dy, min_value, max_value);
    set_value(value);
}

void PyKnob::mousePressEvent(QMouseEvent* event) {
    if (event->modifiers() == Qt::ControlModifier) {
        value = min_value;
        set_value(value);
    }
}

void PyKnob::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    // The direction counts, not the distance: an axis adds or takes one step per event, so up and
    // right together turn 50 into 52, while up and left bring 50 back to 50.
    if (pos.y() < old_y && value < max_value) {
        value += 1;
    } else if (pos.y() > old_y && value > min_value) {
        value -= 1;
    }
    if (pos.x() > old_x && value < max_value) {
        value = std::min(value + 1, max_value);
    } else if (pos.x() < old_x && value > min_value) {
        value = std::max(value - 1, min_value);
    }
    old_y = pos.y();
    old_x = pos.x();
    set_value(value);
}

void PyKnob::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!enable_text) {
        return;
    }
    // On the text a double click opens the editor; elsewhere it resets the value to the minimum.
    if (text_rect && text_rect->contains(event->position().toPoint())) {
        edit_label();
        return;
    }
    value = min_value;
    set_value(value);
}

void PyKnob::paintEvent(QPaintEvent* /*event*/) {
    const py_knob::Geometry g =
        py_knob::geometry(size(), progress_width, knob_size, value, min_value, max_value);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(QFont(font_family, font_size));

    QPen pen;
    pen.setWidth(progress_width);
    if (progress_rounded_cap) {
        pen.setCapStyle(Qt::RoundCap);
    }
    if (enable_bg) {
        pen.setColor(QColor(bg_color));
        painter.setPen(pen);
        painter.drawArc(g.arcBox, py_knob::kArcStart, py_knob::kArcSpan);
    }
    pen.setColor(QColor(progress_color));
    painter.setPen(pen);
    painter.drawArc(g.arcBox, py_knob::kArcStart, g.spanAngle);

    // The gradient is centred on the widget's top left corner, not on the disc, so the light seems
    // to fall from there.
    const auto drawDisc = [&painter](const QRect& box, double radius, int dark) {
        QRadialGradient gradient(QPointF(0, 0), radius);
        gradient.setColorAt(0, QColor(255, 255, 255));
        gradient.setColorAt(1, QColor(dark, dark, dark));
        painter.setPen(QPen(QBrush(gradient), 0));
        painter.setBrush(gradient);
        painter.drawEllipse(box);
    };
    // The shade goes first, so the body covers all but a thin rim of it at the lower right.
    drawDisc(g.shadeDisc, g.shadeRadius, 20);
    drawDisc(g.bodyDisc, g.bodyRadius, 30);

    if (enable_text) {
        painter.setPen(QColor(text_color));
        const QString text = QString::number(value) + suffix;
        const QRect textBox = painter.fontMetrics().boundingRect(rect(), Qt::AlignCenter, text);
        // Kept for the hit test in mouseDoubleClickEvent and for placing the editor.
        text_rect = textBox;
        painter.drawText(textBox, Qt::AlignCenter, text);
    }
}

bool PyKnob::eventFilter(QObject* watched, QEvent* event) {
    if (watched == line_edit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        hideEditor(); // Escape leaves the value as it was
        // Consumed, so that Escape goes no further, for instance to a dialog that would close on
        // it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
