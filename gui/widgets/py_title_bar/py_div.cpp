/*
 * Fixes a vertical DivLine to 20 px by equal width limits.
 */
#include "gui/widgets/py_title_bar/py_div.h"

namespace py_title_bar {

PyDiv::PyDiv(const QString& color) : DivLine(color, Qt::Vertical, QMargins(0, 5, 0, 5)) {
    setMaximumWidth(20);
    setMinimumWidth(20);
}

} // namespace py_title_bar
