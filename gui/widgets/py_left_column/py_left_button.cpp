/*
 * An icon button with a styled tooltip that is handed the application parent, so it is not
 * confined to the button's own area. The tooltip starts hidden, is placed afresh each time it is
 * shown, and is deleted together with the button.
 */
#include "gui/widgets/py_left_column/py_left_button.h"

#include "gui/widgets/style_template.h"

namespace py_left_button {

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

} // namespace py_left_button

PyLeftButton::PyLeftButton(const Params& params) : IconButton(params) {
    // Taken from the height at construction: the tooltip starts 6 px below the button's lower
    // edge.
    _top_margin = height() + 6;
    _tooltip = new py_left_button::ToolTip(params.app_parent, params.tooltip_text, params.dark_one,
                                           params.context_color, params.text_foreground);
    _tooltip->hide();
}

PyLeftButton::~PyLeftButton() {
    // The tooltip is not a Qt child of the button, so the button's own child cleanup would not
    // reach it.
    delete _tooltip.data();
}

void PyLeftButton::show_tooltip() {
    if (_parent == nullptr || _tooltip->parentWidget() == nullptr) {
        return; // nothing to place the tooltip against
    }
    move_tooltip();
    _tooltip->show();
}

void PyLeftButton::hide_tooltip() {
    _tooltip->hide();
}

void PyLeftButton::move_tooltip() {
    if (_parent == nullptr) {
        return;
    }
    const QPoint gp = mapToGlobal(QPoint(0, 0));
    const QPoint pos = _parent->mapFromGlobal(gp);
    // Right-aligns the tooltip 5 px past the button: a 30 px button at x 200 with an 80 px tooltip
    // gives 155, so the tooltip ends at 235.
    const int pos_x = pos.x() - _tooltip->width() + width() + 5;
    const int pos_y = pos.y() + _top_margin;
    _tooltip->move(pos_x, pos_y);
}
