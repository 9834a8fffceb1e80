/*
 * Turns a picture file into a one-colour pixmap, kept in Qt's application-wide pixmap cache, and
 * shows it centred in a label that fills the widget. The constructor builds the label and then
 * sets the first picture through the same call that later icon changes use.
 */
#include "gui/widgets/py_left_column/py_icon.h"

#include "gui/widgets/icon_painting.h"

#include <QColor>
#include <QLabel>
#include <QPixmapCache>
#include <QVBoxLayout>

namespace py_icon {

QPixmap tinted(const QString& path, const QString& color) {
    // The prefix keeps these entries apart from those of other users of the shared cache.
    const QString key = QStringLiteral("py_icon|") + color + u'|' + path;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    pixmap = QPixmap(path);
    if (pixmap.isNull()) {
        return pixmap;
    }
    icon_painting::tint(pixmap, QColor(color));
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace py_icon

PyIcon::PyIcon(const QString& icon_path, const QString& icon_color)
    : QWidget(nullptr), _icon_path(icon_path), _icon_color(icon_color) {
    setup_ui();
}

void PyIcon::setup_ui() {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    icon = new QLabel();
    icon->setAlignment(Qt::AlignCenter);
    // Needs the label created above, since the pixmap is written straight to it.
    set_icon(_icon_path, _icon_color);
    layout_->addWidget(icon);
}

void PyIcon::set_icon(const QString& icon_path, const std::optional<QString>& icon_color) {
    const QString& color = icon_color ? *icon_color : _icon_color;
    icon->setPixmap(py_icon::tinted(icon_path, color));
}
