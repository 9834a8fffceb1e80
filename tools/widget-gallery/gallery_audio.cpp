// The audio control widgets in their main states, on a dark mixer panel.
#include "gallery.h"

#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_meter/py_meter.h"
#include "gui/widgets/py_neumorphism/py_neumorphism.h"
#include "gui/widgets/py_pan/py_pan.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "gui/widgets/py_toggle/py_toggle.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSlider>
#include <QVBoxLayout>

namespace gallery {

namespace {

// A dark theme in the panel's manner.
const QString kPanel = "#1b1e23";
const QString kStrip = "#2c313c";
const QString kTrack = "#44475a";
const QString kAccent = "#568af2";
const QString kText = "#dce1ec";

// The style rule selects by object name, so the background stays on the panel and does not cascade
// into the widgets placed on it. The name must therefore work as a style sheet id, without spaces.
// The panel has no parent: the caller deletes it after saving.
QWidget* panel(const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    w->setAutoFillBackground(true);
    w->setStyleSheet(QStringLiteral("#%1 { background-color: %2; }").arg(name, kPanel));
    return w;
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 9px;").arg(kText));
    return label;
}

// The box's layout makes both the widget and its caption children of the box. Once the box is
// added to a panel's layout it becomes the panel's child in turn, so deleting the panel frees the
// whole tree.
QWidget* withCaption(QWidget* widget, const QString& text) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(widget, 0, Qt::AlignHCenter);
    layout->addWidget(caption(text));
    return box;
}

// Levels are in tenths of a decibel, as the captions in renderMeters show: -420 stands under "-42
// dB". Such a meter is first fed -360 on the left and -380 on the right, then -420 on both. The
// order of the two calls matters, because the louder pair has to come before the level to be
// shown.
PyMeter* meter(double left, double right, bool stereo, QSize size = QSize(16, 220)) {
    auto* m = new PyMeter(
        {.meter_width = 6, .meter_text_color = "#8a95aa", .font_size = 6, .bg_color = kTrack});
    m->set_value(-900, -900);
    m->isRMS = false;
    m->isStereo = stereo;
    // A loud passage first, so the held peak sits above the level now shown.
    m->set_value(left + 60, right + 40);
    m->set_value(left, right);
    m->setFixedSize(size);
    return m;
}

// The level is in tenths of a decibel, so -123 is -12.3 dB and 0 is unity. It goes straight to the
// inner QSlider, which limits it to its own range.
PySlider* fader(int level) {
    auto* f = new PySlider({.bg_color = kStrip,
                            .border_color = kTrack,
                            .handle_color = kAccent,
                            .bg_color_groove = kTrack});
    f->setFixedSize(40, 220);
    f->slider->setValue(level);
    return f;
}

// The value runs from -90 at the left through 0 at the centre to 90 at the right in the pictures
// made here.
PyPan* pan(int value) {
    auto* p = new PyPan({.center_color = kAccent,
                         .font_size = 8,
                         .suffix = "",
                         .text_color = "white",
                         .bg_color = kTrack,
                         .endColor = "#00ffff",
                         .startColor = "#007878"});
    p->setFixedSize(36, 36);
    p->set_value(value);
    return p;
}

// The text shrinks with the knob: 80 px gets font size 10, while 60 px and 38 px get 8, since the
// test is strictly above 60.
PyKnob* knob(int value, int size) {
    auto* k = new PyKnob({.progress_color = kAccent,
                          .font_size = size > 60 ? 10 : 8,
                          .text_color = kText,
                          .bg_color = kTrack});
    k->setFixedSize(size, size);
    k->set_value(value);
    return k;
}

void renderKnobs(const QDir& dir) {
    QWidget* w = panel("knobs");
    auto* row = new QHBoxLayout(w);
    row->addWidget(withCaption(knob(-80, 80), "SPEAKER  -oo"));
    row->addWidget(withCaption(knob(-20, 80), "PHONES"));
    row->addWidget(withCaption(knob(6, 80), "CUE  max"));
    row->addWidget(withCaption(knob(-40, 38), "38 px"));
    save(*w, dir, "audio_knobs");
    // Deletes the panel only after save() has painted it; the knobs, captions and layouts go with
    // it as its children.
    delete w;
}

// The first three are mono from silence up to -12 dB, then two are stereo with unequal sides.
// "over" uses 30 and 10, which is 3 dB and 1 dB above zero. The last one is 40 px wide instead of
// the default 16, to show how the meter uses extra width.
void renderMeters(const QDir& dir) {
    QWidget* w = panel("meters");
    auto* row = new QHBoxLayout(w);
    row->addWidget(withCaption(meter(-1250, -1250, false), "silence"));
    row->addWidget(withCaption(meter(-420, -420, false), "-42 dB"));
    row->addWidget(withCaption(meter(-120, -120, false), "-12 dB"));
    row->addWidget(withCaption(meter(-20, -60, true), "stereo"));
    row->addWidget(withCaption(meter(30, 10, true), "over"));
    row->addWidget(withCaption(meter(-180, -240, false, QSize(40, 220)), "wide"));
    save(*w, dir, "audio_meters");
    delete w;
}

void renderFaders(const QDir& dir) {
    QWidget* w = panel("faders");
    auto* row = new QHBoxLayout(w);
    row->addWidget(withCaption(fader(-800), "bottom"));
    row->addWidget(withCaption(fader(-123), "-12.3 dB"));
    row->addWidget(withCaption(fader(0), "unity"));
    row->addWidget(withCaption(fader(60), "+6 dB"));
    save(*w, dir, "audio_faders");
    delete w;
}

void renderPans(const QDir& dir) {
    QWidget* w = panel("pans");
    auto* row = new QHBoxLayout(w);
    row->addWidget(withCaption(pan(-90), "left"));
    row->addWidget(withCaption(pan(-30), ""));
    row->addWidget(withCaption(pan(0), "centre"));
    row->addWidget(withCaption(pan(45), ""));
    row->addWidget(withCaption(pan(90), "right"));
    save(*w, dir, "audio_pans");
    delete w;
}

void renderToggles(const QDir& dir) {
    QWidget* w = panel("toggles");
    auto* row = new QHBoxLayout(w);
    for (const bool on : {false, true}) {
        auto* t = new PyToggle({.bg_color = kTrack, .active_color = kAccent});
        t->setChecked(on);
        // No event loop runs between here and save(), so the animation cannot advance by itself.
        // Moving it to its full duration makes the picture show the end state and not a frame on
        // the way.
        t->animation->setCurrentTime(t->animation->duration());
        row->addWidget(withCaption(t, on ? "on" : "off"));
    }
    save(*w, dir, "audio_toggles");
    delete w;
}

QFrame* tile(const QString& colour) {
    auto* frame = new QFrame;
    frame->setFixedSize(90, 60);
    frame->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 8px;").arg(colour));
    return frame;
}

// Lays out a 2 x 2 grid: outside effects in the top row, inside effects below, with the column
// choosing the corner passed as origin. The tiles have the same colour as the surface, so only the
// effect sets them apart from it.
void renderNeumorphism(const QDir& dir) {
    const QString surface = "#d9dde3";
    QWidget* w = new QWidget;
    w->setObjectName("soft");
    w->setStyleSheet(QStringLiteral("#soft { background-color: %1; }").arg(surface));
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setSpacing(28);
    const QColor light("#ffffff");
    const QColor dark("#a3aab5");
    const std::array<Qt::Corner, 2> origins = {Qt::TopLeftCorner, Qt::BottomRightCorner};
    for (int i = 0; i < 2; ++i) {
        QFrame* out = tile(surface);
        // Each tile needs an effect object of its own: a QGraphicsEffect can serve one widget at a
        // time, and installing it on a second would take it off the first. The tile owns the
        // effect afterwards.
        out->setGraphicsEffect(new OutsideNeumorphismEffect(8, light, dark, 8, origins[size_t(i)]));
        grid->addWidget(out, 0, i);
        QFrame* in = tile(surface);
        in->setGraphicsEffect(new InsideNeumorphismEffect(8, light, dark, 8, origins[size_t(i)]));
        grid->addWidget(in, 1, i);
    }
    save(*w, dir, "audio_neumorphism");
    delete w;
}

// Stacks the pan control, the meter beside its fader, and the name. Both level and the left and
// right values are in tenths of a decibel, but they are independent: the fader position does not
// change what the meter shows. The strips may share one object name because each carries its own
// style sheet.
QWidget* strip(const QString& name, int panValue, int level, double left, double right,
               bool stereo) {
    auto* s = new QFrame;
    s->setObjectName("strip");
    s->setStyleSheet(
        QStringLiteral("#strip { background-color: %1; border-radius: 6px; }").arg(kStrip));
    auto* column = new QVBoxLayout(s);
    column->setContentsMargins(6, 8, 6, 8);
    column->setSpacing(6);
    column->addWidget(pan(panValue), 0, Qt::AlignHCenter);
    auto* levels = new QHBoxLayout;
    levels->setSpacing(2);
    levels->addWidget(meter(left, right, stereo));
    levels->addWidget(fader(level));
    column->addLayout(levels);
    column->addWidget(caption(name));
    return s;
}

// Combines the single controls as a mixer would show them, with mono and stereo strips and a range
// of levels. "MIC" has its fader at the bottom and a silent meter. The two monitor knobs are 80
// and 60 px, so their font sizes are 10 and 8.
void renderStrips(const QDir& dir) {
    QWidget* w = panel("mixer");
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(6);
    row->addWidget(strip("IN 1", -90, -60, -180, -180, false));
    row->addWidget(strip("IN 2", 90, -60, -240, -240, false));
    row->addWidget(strip("IN 3/4", 0, 0, -90, -130, true));
    row->addWidget(strip("DAW 1/2", 0, -123, -300, -260, true));
    row->addWidget(strip("MIC", 30, -800, -1250, -1250, false));
    auto* monitor = new QVBoxLayout;
    monitor->addWidget(withCaption(knob(-20, 80), "MAIN"));
    monitor->addWidget(withCaption(knob(-35, 60), "PHONES"));
    row->addLayout(monitor);
    save(*w, dir, "audio_mixer");
    delete w;
}

} // namespace

// Needs a running QApplication, as any QWidget does. Each call builds, saves and deletes its own
// panel, so the order is free and a new group only needs a file name not used yet. The seven calls
// make fourteen files, two for each panel.
void renderAudioWidgets(const QDir& dir) {
    renderKnobs(dir);
    renderMeters(dir);
    renderFaders(dir);
    renderPans(dir);
    renderToggles(dir);
    renderNeumorphism(dir);
    renderStrips(dir);
}

} // namespace gallery
