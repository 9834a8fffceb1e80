#pragma once
// Painting of the tinted icons of the self-painted buttons.

#include <QColor>
#include <QPixmap>
#include <QRect>

class QPainter;

namespace icon_painting {

// Recolours `pixmap` in place by source-in composition: every pixel keeps its alpha and takes
// `color`.
void tint(QPixmap& pixmap, const QColor& color);

// Draws `icon` centred in a box of `rect`'s size that starts at the painter's origin.
void draw_centred(QPainter& painter, const QPixmap& icon, const QRect& rect);

} // namespace icon_painting
