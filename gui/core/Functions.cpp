/*
 * Builds image paths through one helper: each method hands inFolder its own folder, which is
 * joined between the current directory and the name before the whole path is normalised.
 */
#include "gui/core/Functions.h"

#include "gui/core/PathText.h"

namespace paths = brisel::paths;

namespace {

QString inFolder(const char* folder, const QString& name) {
    return paths::normalise(
        paths::join(paths::join(paths::currentDirectory(), QLatin1String(folder)), name));
}

} // namespace

QString Functions::set_svg_icon(const QString& icon_name) {
    return inFolder("gui/images/svg_icons/", icon_name);
}

QString Functions::set_svg_image(const QString& icon_name) {
    return inFolder("gui/images/svg_images/", icon_name);
}

QString Functions::set_image(const QString& image_name) {
    return inFolder("gui/images/images/", image_name);
}
