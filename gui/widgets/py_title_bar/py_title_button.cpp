/*
 * Builds a title bar button with its own tooltip label and places that label below the button. The
 * constructor fills the style template with the given colours and leaves the label hidden.
 * move_tooltip() later positions it from the button's current place and size.
 */
#include "gui/widgets/py_title_bar/py_title_button.h"

#include "gui/widgets/style_template.h"

namespace py_title_bar {

// Tabs and trailing spaces are part of the template.
const QString ToolTip::style_tooltip = QStringLiteral(R"( 
    QLabel {		
        background-color: {_dark_one};	
        color: {_text_foreground};
        padding-left: 10px;
        padding-right: 10px;
        border-radius: 17px;
        border: 0px solid transparent;
        border-right: 3px solid {_context_color};
        font: 800 9pt "Segoe UI";
    }
    )");

ToolTip::ToolTip(QWidget* parent, const QString& tooltip, const QString& dark_one,
                 const QString& context_color, const QString& text_foreground)
    : PillToolTip(parent, tooltip,
                  fillTemplate(style_tooltip, {{u"_dark_one", dark_one},
                                               {u"_context_color", context_color},
                                               {u"_text_foreground", text_foreground}})) {}

} // namespace py_title_bar

PyTitleButton::PyTitleButton(const Params& params) : IconButton(params) {
    // A button 30 pixels high gives 36, which leaves a 6 pixel gap under it.
    _top_margin = height() + 6;
    _tooltip = new py_title_bar::ToolTip(params.app_parent, params.tooltip_text, params.dark_one,
                                         params.context_color, params.text_foreground);
    _tooltip->hide();
}

PyTitleButton::~PyTitleButton() {
    // Null if the label's Qt parent deleted it first; the delete then does nothing.
    delete _tooltip.data();
}

void PyTitleButton::move_tooltip() {
    if (_parent == nullptr) {
        return;
    }
    const QPoint pos = _parent->mapFromGlobal(mapToGlobal(QPoint(0, 0)));
    // Aligns right edges, 5 pixels further out: x 500, width 30 and a 120 wide label give 415, so
    // the label ends at 535.
    _tooltip->move(pos.x() - _tooltip->width() + width() + 5, pos.y() + _top_margin);
}
