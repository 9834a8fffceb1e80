/*
 * Styles a QTableWidget by filling one style-sheet template with colours and a corner radius. Both
 * constructors end in set_stylesheet(), which can also be called later to restyle the table.
 */
#include "gui/widgets/py_table_widget/py_table_widget.h"

#include "gui/widgets/py_table_widget/style.h"
#include "gui/widgets/style_template.h"

// A default argument of {} in the class could not replace this constructor: the member
// initialisers of the nested Params are usable only once PyTableWidget is complete.
PyTableWidget::PyTableWidget() : PyTableWidget(Params{}) {}

PyTableWidget::PyTableWidget(const Params& params) : QTableWidget() {
    // The ten colours are all QStrings, so a swapped pair still compiles and shows only on screen.
    set_stylesheet(params.radius, params.color, params.bg_color, params.header_horizontal_color,
                   params.header_vertical_color, params.selection_color, params.bottom_line_color,
                   params.grid_line_color, params.scroll_bar_bg_color, params.scroll_bar_btn_color,
                   params.context_color);
}

void PyTableWidget::set_stylesheet(int radius, const QString& color, const QString& bg_color,
                                   const QString& header_horizontal_color,
                                   const QString& header_vertical_color,
                                   const QString& selection_color, const QString& bottom_line_color,
                                   const QString& grid_line_color,
                                   const QString& scroll_bar_bg_color,
                                   const QString& scroll_bar_btn_color,
                                   const QString& context_color) {
    // Replaces the whole sheet. No value is kept, so changing one colour means passing all eleven
    // arguments again.
    setStyleSheet(fillTemplate(py_table_widget::style,
                               {{u"_radius", QString::number(radius)},
                                {u"_color", color},
                                {u"_bg_color", bg_color},
                                {u"_header_horizontal_color", header_horizontal_color},
                                {u"_header_vertical_color", header_vertical_color},
                                {u"_selection_color", selection_color},
                                {u"_bottom_line_color", bottom_line_color},
                                {u"_grid_line_color", grid_line_color},
                                {u"_scroll_bar_bg_color", scroll_bar_bg_color},
                                {u"_scroll_bar_btn_color", scroll_bar_btn_color},
                                {u"_context_color", context_color}}));
}
