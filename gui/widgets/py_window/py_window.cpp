/*
 * Sets up a styled frame with a horizontal layout and, when wanted, a shadow behind it. The
 * constructor names the frame, applies the style sheet, then builds the layout and shadow. Later
 * set_stylesheet() calls restyle the frame and keep the shadow's corners in step with the border
 * radius.
 */
#include "gui/widgets/py_window/py_window.h"

#include "gui/core/Settings.h"
#include "gui/widgets/backdrop_shadow.h"
#include "gui/widgets/py_window/styles.h"
#include "gui/widgets/style_template.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>

namespace {

// A defaults file without the key draws no shadow.
bool wantsCustomTitleBar(const nlohmann::ordered_json& settings) {
    // The type is checked before get<bool>(), which would throw on a string or number.
    const auto it = settings.find("custom_title_bar");
    return it != settings.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

PyWindow::PyWindow(const Params& params)
    : QFrame(nullptr), settings(Settings().items), parent_(params.parent), margin(params.margin),
      bg_color(params.bg_color), text_color(params.text_color), text_font(params.text_font),
      border_radius(params.border_radius), border_size(params.border_size),
      border_color(params.border_color), enable_shadow(params.enable_shadow) {
    // Must match the #pod_bg_app selector in the template, or the background and border rules miss
    // this frame.
    setObjectName(QStringLiteral("pod_bg_app"));
    // backdrop_shadow is still null here, so the corner update is skipped; the shadow gets its
    // radius when it is made below.
    set_stylesheet();
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(margin, margin, margin, margin);
    layout_->setSpacing(params.spacing);
    if (wantsCustomTitleBar(settings) && enable_shadow) {
        shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(20);
        shadow->setXOffset(0);
        shadow->setYOffset(0);
        shadow->setColor(QColor(0, 0, 0, 160));
        backdrop_shadow = new BackdropShadow(this, shadow, border_radius);
    }
}

// Overrides last for this one sheet and are not stored: after a call with radius 0, a plain
// set_stylesheet() goes back to the border_radius member, 10 by default.
void PyWindow::set_stylesheet(const Style& style) {
    const QString style_format = fillTemplate(
        Styles::bg_style,
        {{u"_bg_color", style.bg_color.value_or(bg_color)},
         {u"_border_radius", QString::number(style.border_radius.value_or(border_radius))},
         {u"_border_size", QString::number(style.border_size.value_or(border_size))},
         {u"_border_color", style.border_color.value_or(border_color)},
         {u"_text_color", style.text_color.value_or(text_color)},
         {u"_text_font", style.text_font.value_or(text_font)}});
    setStyleSheet(style_format);
    if (backdrop_shadow != nullptr) {
        backdrop_shadow->setCornerRadius(style.border_radius.value_or(border_radius));
    }
}

void PyWindow::set_stylesheet() {
    set_stylesheet(Style{});
}
