#pragma once
// Single-line text field with rounded corners and an accent border while focused.

#include <QLineEdit>
#include <QString>

namespace py_line_edit {

// Placeholders: _radius, _border_size, _color, _selection_color, _bg_color,
// _bg_color_active, _context_color.
inline constexpr char16_t style[] = uR"qss(
QLineEdit {
	background-color: {_bg_color};
	border-radius: {_radius}px;
	border: {_border_size}px solid transparent;
	padding-left: 10px;
    padding-right: 10px;
	selection-color: {_selection_color};
	selection-background-color: {_context_color};
    color: {_color};
}
QLineEdit:focus {
	border: {_border_size}px solid {_context_color};
    background-color: {_bg_color_active};
}
)qss";

} // namespace py_line_edit

class PyLineEdit : public QLineEdit {
    Q_OBJECT

public:
    struct Params {
        QString text{};
        QString place_holder_text{};
        int radius = 8;
        int border_size = 2;
        QString color = QStringLiteral("#FFF");
        QString selection_color = QStringLiteral("#FFF");
        QString bg_color = QStringLiteral("#333");
        QString bg_color_active = QStringLiteral("#222");
        QString context_color = QStringLiteral("#00ABE8");
    };

    PyLineEdit();
    explicit PyLineEdit(const Params& params);

    // Replaces the whole style sheet; every value must be given again.
    void set_stylesheet(int radius, int border_size, const QString& color,
                        const QString& selection_color, const QString& bg_color,
                        const QString& bg_color_active, const QString& context_color);
};
