/*
 * Declares a QTableWidget whose look comes from eleven values, gathered in Params for construction
 * or passed singly to set_stylesheet() for a later restyle.
 */
#pragma once
// Table in the panel's dark style; the owner fills it through QTableWidget.

#include <QString>
#include <QTableWidget>

class PyTableWidget : public QTableWidget {
    Q_OBJECT

public:
    // An aggregate, so a caller can name just the fields that differ from the defaults.
    struct Params {
        // In px, without the unit; it also rounds the top-left corner button.
        int radius = 8;
        QString color = QStringLiteral("#FFF");
        QString bg_color = QStringLiteral("#444");
        QString selection_color = QStringLiteral("#FFF");
        QString header_horizontal_color = QStringLiteral("#333");
        QString header_vertical_color = QStringLiteral("#444");
        // Draws the line under cells and under vertical header sections.
        QString bottom_line_color = QStringLiteral("#555");
        QString grid_line_color = QStringLiteral("#555");
        QString scroll_bar_bg_color = QStringLiteral("#FFF");
        QString scroll_bar_btn_color = QStringLiteral("#3333");
        // Fills the scroll bar handles.
        QString context_color = QStringLiteral("#00ABE8");
    };

    PyTableWidget();
    explicit PyTableWidget(const Params& params);

    // Note the order: selection_color comes after the two header colours here.
    void set_stylesheet(int radius, const QString& color, const QString& bg_color,
                        const QString& header_horizontal_color,
                        const QString& header_vertical_color, const QString& selection_color,
                        const QString& bottom_line_color, const QString& grid_line_color,
                        const QString& scroll_bar_bg_color, const QString& scroll_bar_btn_color,
                        const QString& context_color);
};
