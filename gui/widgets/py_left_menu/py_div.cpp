/*
 * Sets up the shared line widget as a thin horizontal divider.
 */
#include "gui/widgets/py_left_menu/py_div.h"

namespace py_left_menu {

PyDiv::PyDiv(const QString& color) : DivLine(color, Qt::Horizontal, QMargins(5, 0, 5, 0)) {
    setMaximumHeight(1);
}

} // namespace py_left_menu
