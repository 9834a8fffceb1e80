#pragma once
// Renders widgets into PNG files, offscreen, at 1x and 2x scale.

#include <QDir>
#include <QString>

class QWidget;

namespace gallery {

// Writes <dir>/<name>.png and <dir>/<name>@2x.png of the widget as it is laid out now.
void save(QWidget& widget, const QDir& dir, const QString& name);

// One per widget group; each renders its widgets in their main states.
void renderAudioWidgets(const QDir& dir);
void renderGeneralWidgets(const QDir& dir);
void renderFrameWidgets(const QDir& dir);

} // namespace gallery
