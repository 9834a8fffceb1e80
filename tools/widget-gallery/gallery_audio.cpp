#include "gallery.h"

namespace gallery {

void renderAudioWidgets(const QDir& /*dir*/) {}

} // namespace gallery
