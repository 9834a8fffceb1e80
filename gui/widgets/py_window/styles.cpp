/*
 * Holds a sheet whose box rules match one object name, while its text rules match every QFrame.
 */
#include "gui/widgets/py_window/styles.h"

const QString Styles::bg_style = QStringLiteral(R"(
    #pod_bg_app {
        background-color: {_bg_color};
        border-radius: {_border_radius};
        border: {_border_size}px solid {_border_color};
    }
    QFrame { 
        color: {_text_color};
        font: {_text_font};
    }
    )");
