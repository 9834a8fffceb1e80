#include "gallery.h"

namespace gallery {

void renderGeneralWidgets(const QDir& /*dir*/) {}

} // namespace gallery
