/*
 * Holds a style sheet template with named placeholders and a combo box that takes its look and
 * items from one parameter struct. The constructor fills the placeholders and adds the items,
 * after which the struct is no longer needed. The default constructor goes the same way with the
 * struct's own defaults.
 */
#pragma once
// Combo box styled from its constructor arguments and filled with item texts.

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace py_combo_box {

// Placeholders are the constructor parameters' names, without a leading underscore.
inline constexpr char16_t style[] = uR"qss(
            QComboBox {
                background-color: {bg_color};
                border-radius: {bg_radius};
                font-size: {font_size}px;
                color: {font_color};
                border: {border_size} solid {border_color};
            }
            QComboBox:hover {
                background-color: {bg_color_hover};
                color: {font_color_hover};
                border: {border_size} solid {border_color_hover};
            }
            QComboBox:pressed {
                background-color: {bg_color_pressed};
                color: {font_color_pressed};
                border: {border_size} solid {border_color_pressed};
            }
            QComboBox QAbstractItemView {
                background-color: {bg_color};
                color: {font_color};
                selection-background-color: {bg_color_hover};
                selection-color: {font_color_hover};
            }

        )qss";

} // namespace py_combo_box

class PyComboBox : public QComboBox {
    Q_OBJECT

public:
    // The strings end up as style sheet values, so they must be valid there, unit included where
    // the template adds none.
    struct Params {
        QWidget* parent = nullptr;
        QString bg_color = QStringLiteral("#31363b");
        QString bg_color_hover = QStringLiteral("#3c4043");
        QString bg_color_pressed = QStringLiteral("#31363b");
        QString bg_radius = QStringLiteral("4px");
        // A bare number, since the template adds px itself: 12 becomes 12px, while bg_radius and
        // border_size carry their own unit.
        int font_size = 12;
        QString font_color = QStringLiteral("#f0f0f0");
        QString font_color_hover = QStringLiteral("#f0f0f0");
        QString font_color_pressed = QStringLiteral("#f0f0f0");
        QString border_size = QStringLiteral("1px");
        QString border_color = QStringLiteral("#31363b");
        QString border_color_hover = QStringLiteral("#3c4043");
        QString border_color_pressed = QStringLiteral("#31363b");
        // The texts appear in this order; assigning to items replaces the whole default list.
        QStringList items = {QStringLiteral("32"),  QStringLiteral("64"),  QStringLiteral("128"),
                             QStringLiteral("256"), QStringLiteral("512"), QStringLiteral("1024")};
    };

    PyComboBox();
    explicit PyComboBox(const Params& params);
};
