#include "gallery.h"

namespace gallery {

void renderFrameWidgets(const QDir& /*dir*/) {}

} // namespace gallery
