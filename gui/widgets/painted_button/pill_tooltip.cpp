/*
 * Builds a label sized to its text and gives it a centred soft shadow; adjustSize runs after the
 * style, minimum height and text are set, because all three feed the size.
 */
#include "gui/widgets/painted_button/pill_tooltip.h"

namespace painted_button {

PillToolTip::PillToolTip(QWidget* parent, const QString& tooltip, const QString& style_sheet)
    : QLabel(nullptr) {
    setObjectName(QStringLiteral("label_tooltip"));
    setStyleSheet(style_sheet);
    setMinimumHeight(34);
    setParent(parent);
    setText(tooltip);
    adjustSize();
    shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(30);
    shadow->setXOffset(0);
    shadow->setYOffset(0);
    shadow->setColor(QColor(0, 0, 0, 80));
    setGraphicsEffect(shadow);
}

} // namespace painted_button
