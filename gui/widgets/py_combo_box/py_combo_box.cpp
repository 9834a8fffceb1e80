/*
 * Fills the style template from the parameters, applies it once, then adds the item texts in
 * order.
 */
#include "gui/widgets/py_combo_box/py_combo_box.h"

#include "gui/widgets/style_template.h"

PyComboBox::PyComboBox() : PyComboBox(Params{}) {}

PyComboBox::PyComboBox(const Params& params) : QComboBox(params.parent) {
    // The keys match the template's placeholders by name, so renaming one means changing both
    // places.
    setStyleSheet(fillTemplate(py_combo_box::style,
                               {{u"bg_color", params.bg_color},
                                {u"bg_color_hover", params.bg_color_hover},
                                {u"bg_color_pressed", params.bg_color_pressed},
                                {u"bg_radius", params.bg_radius},
                                {u"font_size", QString::number(params.font_size)},
                                {u"font_color", params.font_color},
                                {u"font_color_hover", params.font_color_hover},
                                {u"font_color_pressed", params.font_color_pressed},
                                {u"border_size", params.border_size},
                                {u"border_color", params.border_color},
                                {u"border_color_hover", params.border_color_hover},
                                {u"border_color_pressed", params.border_color_pressed}}));
    // Qt makes the first item added to an empty box current, so the default list starts on 32; an
    // empty list leaves nothing selected.
    for (const QString& item : params.items) {
        addItem(item);
    }
}
