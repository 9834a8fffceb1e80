/*
 * Declares the bar's style template, its parameters and the widget that keeps copies of them along
 * with pointers to its parts.
 */
#pragma once
// Bottom bar of the main window: copyright text left, version text right.

#include <QString>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QSpacerItem;

namespace py_credits {

// Placeholders: _radius, _bg_two, _text_size, _font_family, _text_description_color, _padding.
inline constexpr char16_t style[] = uR"qss(
        #bg_frame {
            border-radius: {_radius}px;
            background-color: {_bg_two};
        }
        .QLabel {
            font: {_text_size}pt "{_font_family}";
            color: {_text_description_color};
            padding-left: {_padding}px;
            padding-right: {_padding}px;
        }
        )qss";

} // namespace py_credits

class PyCredits : public QWidget {
    Q_OBJECT

public:
    struct Params {
        QString copyright{};
        QString version{};
        QString bg_two{};
        QString font_family{};
        // In points, and fractions are allowed: 7.5 reaches the sheet as 7.5pt.
        double text_size = 0;
        QString text_description_color{};
        int radius = 8;
        int padding = 10;
    };

    explicit PyCredits(const Params& params);

    // The constructor calls this once; a widget holds a single top layout, so it is not meant to
    // run again.
    void setup_ui();

    // These copies are read while building; assigning to them later does not change the labels or
    // the sheet.
    QString _copyright;
    QString _version;
    QString _bg_two;
    QString _font_family;
    double _text_size;
    QString _text_description_color;
    int _radius;
    int _padding;

    QHBoxLayout* widget_layout = nullptr;
    QFrame* bg_frame = nullptr;
    QHBoxLayout* bg_layout = nullptr;
    QLabel* copyright_label = nullptr;
    QSpacerItem* separator = nullptr; // owned by bg_layout
    QLabel* version_label = nullptr;
};
