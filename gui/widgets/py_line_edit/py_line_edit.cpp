/*
 * Styles a single-line field by filling the placeholders of one style sheet template. Both
 * constructors end in set_stylesheet, which can be called again later to change the look.
 */
#include "gui/widgets/py_line_edit/py_line_edit.h"

#include "gui/widgets/style_template.h"

PyLineEdit::PyLineEdit() : PyLineEdit(Params{}) {}

PyLineEdit::PyLineEdit(const Params& params) : QLineEdit() {
    // Empty strings are not passed on, because a new QLineEdit already starts with both empty.
    if (!params.text.isEmpty()) {
        setText(params.text);
    }
    if (!params.place_holder_text.isEmpty()) {
        setPlaceholderText(params.place_holder_text);
    }
    set_stylesheet(params.radius, params.border_size, params.color, params.selection_color,
                   params.bg_color, params.bg_color_active, params.context_color);
}

void PyLineEdit::set_stylesheet(int radius, int border_size, const QString& color,
                                const QString& selection_color, const QString& bg_color,
                                const QString& bg_color_active, const QString& context_color) {
    // Keys are the template's placeholder names without braces. The context colour is used twice
    // there, behind selected text and as the border while focused.
    setStyleSheet(
        fillTemplate(py_line_edit::style, {{u"_radius", QString::number(radius)},
                                           {u"_border_size", QString::number(border_size)},
                                           {u"_color", color},
                                           {u"_selection_color", selection_color},
                                           {u"_bg_color", bg_color},
                                           {u"_bg_color_active", bg_color_active},
                                           {u"_context_color", context_color}}));
}
