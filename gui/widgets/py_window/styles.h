#pragma once

#include <QString>

// Style-sheet template of the window's background frame.
class Styles {
public:
    static const QString bg_style;
};
