#pragma once

#include "gui/widgets/div_line.h"

#include <QString>

namespace py_title_bar {

// Thin vertical line between groups of the title bar, centred in a 20 px strip.
class PyDiv : public DivLine {
    Q_OBJECT
public:
    explicit PyDiv(const QString& color);
};

} // namespace py_title_bar
