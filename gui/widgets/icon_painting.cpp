/*
 * Recolours icon pixmaps and draws them centred.
 */
#include "gui/widgets/icon_painting.h"

#include <QPainter>

namespace icon_painting {

void tint(QPixmap& pixmap, const QColor& color) {
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
}

void draw_centred(QPainter& painter, const QPixmap& icon, const QRect& rect) {
    // A 24 px icon in a 36 px box starts at 6; a larger icon starts below 0 and overhangs.
    painter.drawPixmap((rect.width() - icon.width()) / 2, (rect.height() - icon.height()) / 2,
                       icon);
}

} // namespace icon_painting
