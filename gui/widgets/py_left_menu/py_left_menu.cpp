/*
 * Builds the menu from one button factory and two groups, one held at the top and one at the
 * bottom. Entries are marked by comparing object names over the buttons found below the menu, so
 * no separate record of the selection is kept. The toggle takes its direction from the current
 * width and animates the host's minimum width. Presses on entries are passed on through the menu's
 * own signals.
 */
#include "gui/widgets/py_left_menu/py_left_menu.h"

#include "gui/core/Functions.h"
#include "gui/widgets/py_left_menu/py_div.h"
#include "gui/widgets/py_left_menu/py_left_menu_button.h"

#include <QEasingCurve>
#include <QFrame>
#include <QVBoxLayout>

PyLeftMenu::PyLeftMenu(const Params& params)
    : QWidget(nullptr), _dark_one(params.dark_one), _dark_three(params.dark_three),
      _dark_four(params.dark_four), _bg_one(params.bg_one), _icon_color(params.icon_color),
      _icon_color_pressed(params.icon_color_pressed), _icon_color_active(params.icon_color_active),
      _context_color(params.context_color), _text_foreground(params.text_foreground),
      _text_active(params.text_active), _duration_time(params.duration_time),
      _radius(params.radius), _minimum_width(params.minimum_width),
      _maximum_width(params.maximum_width), _icon_path(Functions::set_svg_icon(params.icon_path)),
      _icon_path_close(Functions::set_svg_icon(params.icon_path_close)), _parent(params.parent),
      _app_parent(params.app_parent) {
    // Creates the background frame and both group layouts, which the rest of the constructor
    // fills.
    setup_ui();
    bg->setStyleSheet(QStringLiteral("background: ") + params.dark_one +
                      QStringLiteral("; border-radius: ") + QString::number(params.radius) + u';');
    // The button resolves the plain icon file name itself, while its set_icon takes a finished
    // path; that is why the menu also stores both icons as resolved paths.
    toggle_button =
        make_button(params.toggle_text, QString(), params.toggle_tooltip, params.icon_path, false);
    connect(toggle_button, &QPushButton::clicked, this, &PyLeftMenu::toggle_animation);
    div_top = new py_left_menu::PyDiv(params.dark_four);
    top_layout->addWidget(toggle_button);
    top_layout->addWidget(div_top);
    div_bottom = new py_left_menu::PyDiv(params.dark_four);
    // Stays hidden until an entry joins the bottom group.
    div_bottom->hide();
    bottom_layout->addWidget(div_bottom);
}

PyLeftMenu::~PyLeftMenu() = default;

void PyLeftMenu::setup_ui() {
    left_menu_layout = new QVBoxLayout(this);
    left_menu_layout->setContentsMargins(0, 0, 0, 0);

    bg = new QFrame();
    top_frame = new QFrame();
    top_layout = new QVBoxLayout(top_frame);
    top_layout->setContentsMargins(0, 0, 0, 0);
    top_layout->setSpacing(1);

    bottom_frame = new QFrame();
    bottom_layout = new QVBoxLayout(bottom_frame);
    bottom_layout->setContentsMargins(0, 0, 0, 8);
    bottom_layout->setSpacing(1);

    _layout = new QVBoxLayout(bg);
    _layout->setContentsMargins(0, 0, 0, 0);
    // The opposite alignments push the groups to the two ends, and spare height collects between
    // them.
    _layout->addWidget(top_frame, 0, Qt::AlignTop);
    _layout->addWidget(bottom_frame, 0, Qt::AlignBottom);

    left_menu_layout->addWidget(bg);
}

// The button comes back without a Qt parent; adding it to a layout gives it to that layout's
// frame. Hovering uses the active icon colour.
PyLeftMenuButton* PyLeftMenu::make_button(const QString& text, const QString& btn_id,
                                          const QString& tooltip, const QString& icon,
                                          bool is_active) {
    return new PyLeftMenuButton({
        .app_parent = _app_parent,
        .text = text,
        .btn_id = btn_id,
        .tooltip_text = tooltip,
        .dark_one = _dark_one,
        .dark_three = _dark_three,
        .dark_four = _dark_four,
        .bg_one = _bg_one,
        .icon_color = _icon_color,
        .icon_color_hover = _icon_color_active,
        .icon_color_pressed = _icon_color_pressed,
        .icon_color_active = _icon_color_active,
        .context_color = _context_color,
        .text_foreground = _text_foreground,
        .text_active = _text_active,
        .icon_path = icon,
        .is_active = is_active,
    });
}

void PyLeftMenu::add_menus(const std::vector<py_left_menu::MenuEntry>& parameters) {
    for (const py_left_menu::MenuEntry& entry : parameters) {
        // The member is overwritten on each pass, so after the loop it points to the entry created
        // last.
        menu = make_button(entry.btn_text, entry.btn_id, entry.btn_tooltip, entry.btn_icon,
                           entry.is_active);
        connect(menu, &QPushButton::clicked, this, &PyLeftMenu::btn_clicked);
        connect(menu, &QPushButton::released, this, &PyLeftMenu::btn_released);
        if (entry.show_top) {
            top_layout->addWidget(menu);
        } else {
            div_bottom->show();
            bottom_layout->addWidget(menu);
        }
    }
}

// Sets or clears the mark on each button, the toggle included. Entries that share the name are all
// marked, and an unknown name leaves none marked.
void PyLeftMenu::select_only_one(const QString& widget) {
    for (auto* btn : findChildren<PyLeftMenuButton*>()) {
        btn->set_active(btn->objectName() == widget);
    }
}

// Works like select_only_one on the separate tab mark; a button can carry both marks at once.
void PyLeftMenu::select_only_one_tab(const QString& widget) {
    for (auto* btn : findChildren<PyLeftMenuButton*>()) {
        btn->set_active_tab(btn->objectName() == widget);
    }
}

void PyLeftMenu::deselect_all() {
    for (auto* btn : findChildren<PyLeftMenuButton*>()) {
        btn->set_active(false);
    }
}

void PyLeftMenu::deselect_all_tab() {
    for (auto* btn : findChildren<PyLeftMenuButton*>()) {
        btn->set_active_tab(false);
    }
}

void PyLeftMenu::toggle_animation() {
    // Destroying a running animation first freezes the host's minimum width, so the width read
    // next is not changed by it any more.
    animation.reset();
    // Only the exact minimum width expands. With limits 50 and 240, a menu at 50 opens to 240,
    // while one caught at 130 on its way closes again.
    const bool expand = width() == _minimum_width;
    toggle_button->set_active_toggle(expand);
    toggle_button->set_icon(expand ? _icon_path_close : _icon_path);
    if (_parent == nullptr) {
        return; // nothing to resize
    }
    animation = std::make_unique<QPropertyAnimation>(_parent, "minimumWidth");
    // Starts from the menu's own width although the host is animated, so the two should be equally
    // wide for the motion to begin without a jump.
    animation->setStartValue(width());
    animation->setEndValue(expand ? _maximum_width : _minimum_width);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setDuration(_duration_time);
    // By default a finished animation is not deleted by Qt, so the unique_ptr remains its owner.
    animation->start();
}

// The argument is the entry added last, whichever one was pressed; receivers learn the pressed
// button from sender(), which is valid while this slot runs.
void PyLeftMenu::btn_clicked() {
    emit clicked(menu);
}

void PyLeftMenu::btn_released() {
    emit released(menu);
}
