/*
 * Builds a coloured widget around a centred label and, on request, gives it a glow in its shadow
 * colour.
 */
#include "gui/widgets/py_blank/py_blank.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QVBoxLayout>

PyBlank::PyBlank() : PyBlank(Params{}) {}

PyBlank::PyBlank(const Params& params)
    : QWidget(), background_color(params.background_color), shadow_color(params.shadow_color),
      border_radius(params.border_radius) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setAlignment(Qt::AlignCenter);

    label = new QLabel();
    label->setMinimumWidth(width());
    layout_->addWidget(label);

    // The sheet names no selector, so the label inside takes the same colour and radius; a radius
    // of 2 gives border-radius:2px.
    setStyleSheet(QStringLiteral("background-color:") + background_color +
                  QStringLiteral("; border-radius:") + QString::number(border_radius) +
                  QStringLiteral("px;"));
}

void PyBlank::add_shadow(bool enable) {
    if (!enable) {
        return;
    }
    // setGraphicsEffect deletes an effect installed before.
    shadow = new QGraphicsDropShadowEffect(this);
    // One percent of the width at the time of the call: 500 pixels give a blur radius of 5, and
    // later resizes leave it there.
    shadow->setBlurRadius(width() * 0.01);
    shadow->setXOffset(0);
    shadow->setYOffset(0);
    shadow->setColor(shadow_color);
    setGraphicsEffect(shadow);
}
