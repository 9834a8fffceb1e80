/*
 * Adds a hidden tooltip label to a painted button and moves it above the button just before
 * showing it; the base class's hooks for showing, hiding and tinting are overridden here.
 */
#include "gui/widgets/py_icon_button/py_icon_button.h"

#include "gui/widgets/icon_painting.h"
#include "gui/widgets/style_template.h"

namespace py_icon_button {

ToolTip::ToolTip(QWidget* parent, const QString& tooltip, const QString& dark_one,
                 const QString& text_foreground)
    : PillToolTip(parent, tooltip,
                  fillTemplate(style_tooltip, {{u"_dark_one", dark_one},
                                               {u"_text_foreground", text_foreground}})) {}

} // namespace py_icon_button

PyIconButton::PyIconButton() : PyIconButton(Params{}) {}

PyIconButton::PyIconButton(const Params& params) : IconButton(params) {
    _top_margin = params.top_margin;
    // The label belongs to app_parent; without one the button keeps it alive itself.
    _tooltip = new py_icon_button::ToolTip(_app_parent, _tooltip_text, params.dark_one,
                                           params.text_foreground);
    if (_app_parent == nullptr) {
        // Held here just in this case, since a Qt parent deletes the label itself and two owners
        // would delete it twice.
        ownedTooltip_.reset(_tooltip);
    }
    _tooltip->hide();
}

QPixmap PyIconButton::tinted_icon(const QString& image, const QString& color) const {
    if (image.isEmpty()) {
        return {};
    }
    // A file that cannot be loaded gives a null pixmap, which is returned untinted.
    QPixmap icon(image);
    if (!icon.isNull()) {
        icon_painting::tint(icon, QColor(color));
    }
    return icon;
}

void PyIconButton::move_tooltip() {
    const QPoint globalPos = mapToGlobal(QPoint(0, 0));
    const QPoint pos = _parent->mapFromGlobal(globalPos);
    // Centres the label on the button: at x 100, a label 80 wide and a button 30 wide give 75, so
    // both centres are at 115.
    const int x = pos.x() - _tooltip->width() / 2 + width() / 2;
    const int y = pos.y() - _top_margin;
    _tooltip->move(x, y);
}

void PyIconButton::show_tooltip() {
    // Without app_parent the label has no window to stand in; it would open as its own.
    if (_parent != nullptr && _app_parent != nullptr) {
        move_tooltip();
        _tooltip->show();
    }
}

void PyIconButton::hide_tooltip() {
    _tooltip->hide();
}
