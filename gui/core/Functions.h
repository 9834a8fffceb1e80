#pragma once
// Absolute paths of the panel's image resources under the current directory. Nothing is
// checked on disk: a missing file shows where the path is loaded.

#include <QString>

class Functions {
public:
    Functions() = delete;

    static QString set_svg_icon(const QString& icon_name);  // gui/images/svg_icons/
    static QString set_svg_image(const QString& icon_name); // gui/images/svg_images/
    static QString set_image(const QString& image_name);    // gui/images/images/
};
