#pragma once
// Base of the self-painted square icon buttons: state colours, hover and press handling,
// background and tinted icon painting.

#include <QEvent>
#include <QPixmap>
#include <QPushButton>
#include <QString>

class QPainter;

namespace painted_button {

// A fixed-size rounded square painted in the colours of its state (normal, hover, pressed;
// the active look overrides them) with its icon tinted and centred. Each button built on it
// keeps its own tooltip label and says whether and where it shows it while hovered.
class IconButton : public QPushButton {
    Q_OBJECT
public:
    void set_active(bool is_active);
    bool is_active() const { return _is_active; }
    void set_icon(const QString& icon_path);
    void change_style(QEvent::Type event);
    void icon_paint(QPainter& qp, const QString& image, const QRect& rect);

protected:
    // Takes the fields the buttons' Params structs share by name; `_top_margin` is left to
    // the button.
    template <typename Params>
    explicit IconButton(const Params& params)
        : QPushButton(nullptr), _bg_color(params.bg_color), _bg_color_hover(params.bg_color_hover),
          _bg_color_pressed(params.bg_color_pressed), _icon_color(params.icon_color),
          _icon_color_hover(params.icon_color_hover),
          _icon_color_pressed(params.icon_color_pressed),
          _icon_color_active(params.icon_color_active), _context_color(params.context_color),
          _is_active(params.is_active), _set_bg_color(params.bg_color),
          _set_icon_path(params.icon_path), _set_icon_color(params.icon_color),
          _set_border_radius(params.radius), _parent(params.parent), _app_parent(params.app_parent),
          _tooltip_text(params.tooltip_text) {
        setFixedSize(params.width, params.height);
        setCursor(Qt::PointingHandCursor);
        setObjectName(params.btn_id);
    }

    // Background and icon colour of the active look.
    virtual const QString& active_bg_color() const { return _context_color; }
    virtual const QString& active_icon_color() const { return _icon_color_active; }
    // The picture at `image` tinted with `color`; a null pixmap paints no icon.
    virtual QPixmap tinted_icon(const QString& image, const QString& color) const;
    // Called on entering and on leaving, after the colours changed; by default no tooltip.
    virtual void show_tooltip() {}
    virtual void hide_tooltip() {}

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    QString _bg_color;
    QString _bg_color_hover;
    QString _bg_color_pressed;
    QString _icon_color;
    QString _icon_color_hover;
    QString _icon_color_pressed;
    QString _icon_color_active;
    QString _context_color;
    int _top_margin = 0;
    bool _is_active = false;
    QString _set_bg_color;
    QString _set_icon_path;
    QString _set_icon_color;
    int _set_border_radius = 0;
    QWidget* _parent = nullptr;
    QWidget* _app_parent = nullptr;
    QString _tooltip_text;
};

} // namespace painted_button
