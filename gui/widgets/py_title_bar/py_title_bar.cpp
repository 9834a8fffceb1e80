/*
 * Assembles the title bar and turns clicks and drags on it into actions on the window in _parent,
 * which is not its Qt parent. setup_ui() creates the parts and the constructor places them, so the
 * order of the calls on bg_layout is the order on screen. Drags and double-clicks on the passive
 * parts arrive in eventFilter() and lead to moveWindow() or maximize_restore(). Closing, dragging
 * and restyling the frame ask host() first; a _parent that is no Host can still be minimised,
 * maximised and hidden, but does not follow the mouse.
 */
#include "gui/widgets/py_title_bar/py_title_bar.h"

#include "gui/core/Functions.h"
#include "gui/widgets/py_title_bar/py_div.h"
#include "gui/widgets/py_title_bar/py_title_button.h"
#include "gui/widgets/py_window/py_window.h"

#include <QBoxLayout>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QSvgWidget>
#include <algorithm>

PyTitleBar::PyTitleBar(const Params& params)
    : QWidget(nullptr), _parent(params.parent), _app_parent(params.app_parent),
      _logo_image(params.logo_image), _dark_one(params.dark_one), _bg_color(params.bg_color),
      _div_color(params.div_color), _btn_bg_color(params.btn_bg_color),
      _btn_bg_color_hover(params.btn_bg_color_hover),
      _btn_bg_color_pressed(params.btn_bg_color_pressed), _icon_color(params.icon_color),
      _icon_color_hover(params.icon_color_hover), _icon_color_pressed(params.icon_color_pressed),
      _icon_color_active(params.icon_color_active), _context_color(params.context_color),
      _text_foreground(params.text_foreground), _font_family(params.font_family),
      _title_size(params.title_size), _is_custom_title_bar(params.is_custom_title_bar) {
    // Comes first, since the code below uses the widgets it creates.
    setup_ui();
    bg->setStyleSheet(QStringLiteral("background-color: ") + params.bg_color +
                      QStringLiteral("; border-radius: ") + QString::number(params.radius) +
                      QStringLiteral("px;"));
    top_logo->setMinimumWidth(params.logo_width);
    top_logo->setMaximumWidth(params.logo_width);
    // Without a custom title bar both lists stay empty and eventFilter() matches nothing. div_3 is
    // in the first list alone: it drags the window but does not maximise it.
    if (_is_custom_title_bar) {
        drag_widgets_ = {top_logo, div_1, title_label, div_2, div_3};
        double_click_widgets_ = {top_logo, div_1, title_label, div_2};
        for (QWidget* widget : drag_widgets_) {
            widget->installEventFilter(this);
        }
    }
    // Adding a widget also makes bg its Qt parent; until then these have none.
    bg_layout->addWidget(top_logo);
    bg_layout->addWidget(div_1);
    bg_layout->addWidget(title_label);
    bg_layout->addWidget(div_2);

    connect(minimize_button, &QPushButton::released, this, [this] {
        if (_parent != nullptr) {
            _parent->showMinimized();
        }
    });
    connect(maximize_restore_button, &QPushButton::released, this, &PyTitleBar::maximize_restore);
    connect(close_button, &QPushButton::released, this, &PyTitleBar::close_window);

    // Still empty here; add_menus() fills it later, which puts the extra buttons between the title
    // and the window buttons.
    bg_layout->addLayout(custom_buttons_layout);
    if (_is_custom_title_bar) {
        bg_layout->addWidget(minimize_button);
        bg_layout->addWidget(maximize_restore_button);
        bg_layout->addWidget(close_button);
        // make_window_button() hid them explicitly, and such a widget stays hidden when its parent
        // is shown.
        for (PyTitleButton* button : {minimize_button, maximize_restore_button, close_button}) {
            button->show();
        }
    }
}

PyTitleBar::~PyTitleBar() = default;

void PyTitleBar::setup_ui() {
    title_bar_layout = new QVBoxLayout(this);
    title_bar_layout->setContentsMargins(0, 0, 0, 0);

    bg = new QFrame();
    bg_layout = new QHBoxLayout(bg);
    bg_layout->setContentsMargins(10, 0, 5, 0);
    bg_layout->setSpacing(0);

    div_1 = new py_title_bar::PyDiv(_div_color);
    div_2 = new py_title_bar::PyDiv(_div_color);
    div_3 = new py_title_bar::PyDiv(_div_color);
    // Placed only with extra buttons; until then the bar owns it hidden.
    div_3->setParent(this);
    div_3->hide();

    top_logo = new QLabel();
    top_logo_layout = new QVBoxLayout(top_logo);
    top_logo_layout->setContentsMargins(0, 0, 0, 0);
    logo_svg = new QSvgWidget();
    logo_svg->load(Functions::set_svg_image(_logo_image));
    top_logo_layout->addWidget(logo_svg, 0, Qt::AlignCenter);

    title_label = new QLabel();
    title_label->setAlignment(Qt::AlignVCenter);
    title_label->setStyleSheet(QStringLiteral("font: ") + QString::number(_title_size) +
                               QStringLiteral("pt \"") + _font_family + u'"');

    custom_buttons_layout = new QHBoxLayout();
    custom_buttons_layout->setContentsMargins(0, 0, 0, 0);
    custom_buttons_layout->setSpacing(3);

    minimize_button = make_window_button(QStringLiteral("Close app"), "icon_minimize.svg",
                                         _btn_bg_color_pressed, _icon_color_pressed);
    maximize_restore_button =
        make_window_button(QStringLiteral("Maximize app"), "icon_maximize.svg",
                           _btn_bg_color_pressed, _icon_color_pressed);
    close_button = make_window_button(QStringLiteral("Close app"), "icon_close.svg", _context_color,
                                      _icon_color_active);

    title_bar_layout->addWidget(bg);
}

PyTitleButton* PyTitleBar::make_window_button(const QString& tooltip, const char* icon,
                                              const QString& pressed_bg,
                                              const QString& pressed_icon) {
    // Designated initialisers must follow the order in which the parameter struct declares its
    // fields.
    auto* button = new PyTitleButton({
        .parent = _parent,
        .app_parent = _app_parent,
        .tooltip_text = tooltip,
        .radius = 6,
        .bg_color = _btn_bg_color,
        .bg_color_hover = _btn_bg_color_hover,
        .bg_color_pressed = pressed_bg,
        .icon_color = _icon_color,
        .icon_color_hover = _icon_color_hover,
        .icon_color_pressed = pressed_icon,
        .icon_color_active = _icon_color_active,
        .icon_path = Functions::set_svg_icon(QString::fromLatin1(icon)),
        .dark_one = _dark_one,
        .context_color = _context_color,
        .text_foreground = _text_foreground,
    });
    // Without a custom title bar the buttons are placed nowhere; the bar owns them hidden.
    button->setParent(this);
    button->hide();
    return button;
}

// Appends one button per entry. Calls add up: a second one puts its buttons after the earlier ones
// and, in a custom title bar, moves div_3 to the end again. An empty list returns before div_3 is
// shown.
void PyTitleBar::add_menus(const std::vector<py_title_bar::MenuEntry>& parameters) {
    if (parameters.empty()) {
        return;
    }
    for (const py_title_bar::MenuEntry& entry : parameters) {
        auto* button = new PyTitleButton({
            .parent = _parent,
            .app_parent = _app_parent,
            .tooltip_text = entry.btn_tooltip,
            .btn_id = entry.btn_id,
            .bg_color = _bg_color,
            .bg_color_hover = _btn_bg_color_hover,
            .bg_color_pressed = _btn_bg_color_pressed,
            .icon_color = _icon_color,
            .icon_color_hover = _icon_color_active,
            .icon_color_pressed = _icon_color_pressed,
            .icon_color_active = _icon_color_active,
            .icon_path = Functions::set_svg_icon(entry.btn_icon),
            .dark_one = _dark_one,
            .context_color = _context_color,
            .text_foreground = _text_foreground,
            .is_active = entry.is_active,
        });
        // Overwritten on each pass, so after the loop it points to the last button added.
        menu = button;
        connect(button, &QPushButton::clicked, this, &PyTitleBar::btn_clicked);
        connect(button, &QPushButton::released, this, &PyTitleBar::btn_released);
        custom_buttons_layout->addWidget(button);
    }
    if (_is_custom_title_bar) {
        custom_buttons_layout->addWidget(div_3);
        div_3->show();
    }
}

void PyTitleBar::set_title(const QString& title) {
    title_label->setText(title);
}

// Passes on the last button added, whichever one was clicked. While the signal runs, sender() on
// this bar still gives the button that was clicked.
void PyTitleBar::btn_clicked() {
    emit clicked(menu);
}

void PyTitleBar::btn_released() {
    emit released(menu);
}

// A cross-cast: QWidget and Host are unrelated types, so it takes a runtime check to find a window
// that derives from both. Null when _parent is null or no Host.
py_title_bar::Host* PyTitleBar::host() const {
    return dynamic_cast<py_title_bar::Host*>(_parent);
}

// A Host hides itself in its own close(); a plain widget is hidden directly.
void PyTitleBar::close_window() {
    if (py_title_bar::Host* window = host()) {
        window->close();
    } else if (_parent != nullptr) {
        _parent->hide();
    }
}

bool PyTitleBar::eventFilter(QObject* watched, QEvent* event) {
    const auto is = [watched](const std::vector<QWidget*>& widgets) {
        return std::find(widgets.begin(), widgets.end(), watched) != widgets.end();
    };
    if (event->type() == QEvent::MouseMove && is(drag_widgets_)) {
        moveWindow(static_cast<QMouseEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick && is(double_click_widgets_)) {
        maximize_restore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Moves the window by the distance since the last event. With the window at (100, 100) and dragPos
// (300, 110), a move to (305, 113) puts it at (105, 103). The press must have set dragPos first.
void PyTitleBar::moveWindow(QMouseEvent* event) {
    if (_parent == nullptr) {
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    // A maximised window is restored before it follows the mouse; the same event then goes on to
    // the drag step below.
    if (_parent->isMaximized()) {
        maximize_restore();
        // Both values are global, so they normally cancel out and the window starts at y 0.
        _parent->move(_parent->x(), global.y() - QCursor::pos().y());
    }
    py_title_bar::Host* window = host();
    if (event->buttons() == Qt::LeftButton && window != nullptr) {
        _parent->move(_parent->pos() + global - window->dragPos);
        // Without this the next event would add the distance already covered once more.
        window->dragPos = global;
        event->accept();
    }
}

void PyTitleBar::maximize_restore() {
    if (_parent == nullptr) {
        return;
    }
    // The branch follows the window's real state, not the flag, which another title bar may have
    // changed. The flag must be set before change_ui(), which reads it.
    if (_parent->isMaximized()) {
        py_title_bar::is_maximized = false;
        _parent->showNormal();
    } else {
        py_title_bar::is_maximized = true;
        _parent->showMaximized();
    }
    change_ui();
}

// Needs a Host whose frame_ui() supplies both pointers; for other windows the margins, the border
// and the button icon stay as they are.
void PyTitleBar::change_ui() {
    const py_title_bar::Host* window = host();
    const std::optional<py_title_bar::FrameUi> ui = window ? window->frame_ui() : std::nullopt;
    if (!ui || ui->central_widget_layout == nullptr || ui->window == nullptr) {
        return;
    }
    // Maximised, the content reaches the screen edges, so margin, radius and border all drop to 0.
    if (py_title_bar::is_maximized) {
        ui->central_widget_layout->setContentsMargins(0, 0, 0, 0);
        ui->window->set_stylesheet({.border_radius = 0, .border_size = 0});
        maximize_restore_button->set_icon(
            Functions::set_svg_icon(QStringLiteral("icon_restore.svg")));
    } else {
        ui->central_widget_layout->setContentsMargins(10, 10, 10, 10);
        ui->window->set_stylesheet({.border_radius = 10, .border_size = 2});
        maximize_restore_button->set_icon(
            Functions::set_svg_icon(QStringLiteral("icon_maximize.svg")));
    }
}
