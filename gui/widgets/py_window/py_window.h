#pragma once
// Background frame of a frameless window: rounded corners, a border, and a horizontal box
// layout for the window's content; with the custom title bar it casts a soft shadow (drawn
// behind the frame, so the frame's content repaints without it).

#include <nlohmann/json.hpp>

#include <QFrame>
#include <QString>
#include <optional>

class BackdropShadow;
class QGraphicsDropShadowEffect;
class QHBoxLayout;

class PyWindow : public QFrame {
    Q_OBJECT
public:
    struct Params {
        QWidget* parent = nullptr; // owner window, not the Qt parent
        // Accepted for callers that name an orientation; the layout is always horizontal.
        Qt::Orientation layout = Qt::Vertical;
        int margin = 0;
        int spacing = 2;
        QString bg_color = QStringLiteral("#2c313c");
        QString text_color = QStringLiteral("#fff");
        QString text_font = QStringLiteral("9pt 'Segoe UI'");
        int border_radius = 10;
        int border_size = 2;
        QString border_color = QStringLiteral("#343b48");
        bool enable_shadow = true;
    };

    // Look values for one style sheet; an empty field takes the constructor's value.
    struct Style {
        std::optional<QString> bg_color{};
        std::optional<int> border_radius{};
        std::optional<int> border_size{};
        std::optional<QString> border_color{};
        std::optional<QString> text_color{};
        std::optional<QString> text_font{};
    };

    explicit PyWindow(const Params& params);

    void set_stylesheet();
    void set_stylesheet(const Style& style);

    nlohmann::ordered_json settings;
    QWidget* parent_ = nullptr; // `parent` and `layout` would hide the QWidget accessors
    QHBoxLayout* layout_ = nullptr;
    int margin = 0;
    QString bg_color;
    QString text_color;
    QString text_font;
    int border_radius = 0;
    int border_size = 0;
    QString border_color;
    bool enable_shadow = true;
    QGraphicsDropShadowEffect* shadow = nullptr;
    BackdropShadow* backdrop_shadow = nullptr; // casts `shadow`; null without one
};
