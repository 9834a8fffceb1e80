#pragma once

#include "gui/widgets/div_line.h"

#include <QString>

namespace py_left_menu {

// 1 px horizontal line of the left menu, inset 5 px on each side.
class PyDiv : public DivLine {
    Q_OBJECT
public:
    explicit PyDiv(const QString& color);
};

} // namespace py_left_menu
