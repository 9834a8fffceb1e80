/*
 * Fits a widget to its size hint and renders it into two transparent PNG files; a failed write is
 * reported on stderr and the run goes on.
 */
#include "gallery.h"

#include <QPixmap>
#include <QWidget>
#include <cstdio>

namespace gallery {

void save(QWidget& widget, const QDir& dir, const QString& name) {
    widget.ensurePolished();
    widget.adjustSize();
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(widget.size() * scale);
        // At 2x a 100 x 50 widget fills a 200 x 100 pixmap, yet still paints in logical units.
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        widget.render(&pixmap);
        const QString file = dir.filePath(scale == 1.0 ? name + ".png" : name + "@2x.png");
        if (!pixmap.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        }
    }
}

} // namespace gallery
