/*
 * Assembles a fixed-height title bar over a content frame, then lets Ui_LeftColumn build the menu
 * pages inside that frame. The title bar holds an icon, a label and a close button that is styled
 * from the column's stored colours. Signals of the close button run through two slots, which emit
 * the column's own signals with the button as argument.
 */
#include "gui/widgets/py_left_column/py_left_column.h"

#include "gui/widgets/py_left_column/py_icon.h"
#include "gui/widgets/py_left_column/py_left_button.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PyLeftColumn::PyLeftColumn(const Params& params)
    : QWidget(nullptr), _parent(params.parent), _app_parent(params.app_parent),
      _text_title(params.text_title), _text_title_size(params.text_title_size),
      _text_title_color(params.text_title_color), _dark_one(params.dark_one),
      _bg_color(params.bg_color), _btn_color(params.btn_color),
      _btn_color_hover(params.btn_color_hover), _btn_color_pressed(params.btn_color_pressed),
      _icon_path(params.icon_path), _icon_color(params.icon_color),
      _icon_color_hover(params.icon_color_hover), _icon_color_pressed(params.icon_color_pressed),
      _context_color(params.context_color), _icon_close_path(params.icon_close_path),
      _radius(params.radius) {
    // Must run first: it creates the content frame and the close button that the following lines
    // use.
    setup_ui();
    menus = std::make_unique<Ui_LeftColumn>();
    menus->setupUi(content_frame);
    connect(btn_close, &QPushButton::clicked, this, &PyLeftColumn::btn_clicked);
    connect(btn_close, &QPushButton::released, this, &PyLeftColumn::btn_released);
}

PyLeftColumn::~PyLeftColumn() = default;

// While this slot runs, the column's sender() is the close button, so a directly connected
// receiver of the column's signal can still ask for it.
void PyLeftColumn::btn_clicked() {
    emit clicked(btn_close);
}

void PyLeftColumn::btn_released() {
    emit released(btn_close);
}

void PyLeftColumn::setup_ui() {
    base_layout = new QVBoxLayout(this);
    base_layout->setContentsMargins(0, 0, 0, 0);
    base_layout->setSpacing(0);

    title_frame = new QFrame();
    // Equal limits fix the height. Of the 47 px, the outer margins take 6 and the inner ones 10,
    // which leaves 31 for the 30 px icon and button frames.
    title_frame->setMaximumHeight(47);
    title_frame->setMinimumHeight(47);

    title_base_layout = new QVBoxLayout(title_frame);
    title_base_layout->setContentsMargins(5, 3, 5, 3);

    title_bg_frame = new QFrame();
    title_bg_frame->setObjectName(QStringLiteral("title_bg_frame"));
    // The id selector limits colour and radius to this frame; a bare declaration would also reach
    // the label and the other child widgets. It matches through the object name set above.
    title_bg_frame->setStyleSheet(QStringLiteral("\n        #title_bg_frame {\n"
                                                 "            background-color: ") +
                                  _bg_color + QStringLiteral(";\n            border-radius: ") +
                                  QString::number(_radius) +
                                  QStringLiteral("px;\n        }\n        "));

    title_bg_layout = new QHBoxLayout(title_bg_frame);
    title_bg_layout->setContentsMargins(5, 5, 5, 5);
    title_bg_layout->setSpacing(3);

    icon_frame = new QFrame();
    icon_frame->setFixedSize(30, 30);
    // Lets the coloured title background show through behind the icon.
    icon_frame->setStyleSheet(QStringLiteral("background: none;"));
    icon_layout = new QVBoxLayout(icon_frame);
    icon_layout->setContentsMargins(0, 0, 0, 0);
    icon_layout->setSpacing(5);
    icon = new PyIcon(_icon_path, _icon_color);
    // The alignment keeps the icon at its preferred size instead of stretching it over the frame.
    icon_layout->addWidget(icon, 0, Qt::AlignCenter);

    title_label = new QLabel(_text_title);
    title_label->setObjectName(QStringLiteral("title_label"));
    title_label->setStyleSheet(QStringLiteral("\n        #title_label {\n"
                                              "            font-size: ") +
                               QString::number(_text_title_size) +
                               QStringLiteral("pt;\n            color: ") + _text_title_color +
                               QStringLiteral(";\n            padding-bottom: 2px;\n"
                                              "            background: none;\n        }\n"
                                              "        "));

    btn_frame = new QFrame();
    btn_frame->setFixedSize(30, 30);
    btn_frame->setStyleSheet(QStringLiteral("background: none;"));

    // The two parents given here are not the Qt parent, which is set separately below. The active
    // icon colour is the same as the pressed one.
    btn_close = new PyLeftButton({
        .parent = _parent,
        .app_parent = _app_parent,
        .tooltip_text = QStringLiteral("Hide"),
        .radius = 6,
        .bg_color = _btn_color,
        .bg_color_hover = _btn_color_hover,
        .bg_color_pressed = _btn_color_pressed,
        .icon_color = _icon_color,
        .icon_color_hover = _icon_color_hover,
        .icon_color_pressed = _icon_color_pressed,
        .icon_color_active = _icon_color_pressed,
        .icon_path = _icon_close_path,
        .dark_one = _dark_one,
        .context_color = _context_color,
        .text_foreground = _text_title_color,
    });
    // No layout manages the button: it sits at the frame's top left corner with its own size, and
    // the frame clips it at 30 by 30 px.
    btn_close->setParent(btn_frame);
    btn_close->setObjectName(QStringLiteral("btn_close_left_column"));

    // Both outer frames are fixed, so the label gets the remaining width: in a 240 px column, 240
    // - 20 for margins - 60 for the frames - 6 for spacing = 154 px.
    title_bg_layout->addWidget(icon_frame);
    title_bg_layout->addWidget(title_label);
    title_bg_layout->addWidget(btn_frame);
    title_base_layout->addWidget(title_bg_frame);

    content_frame = new QFrame();
    content_frame->setStyleSheet(QStringLiteral("background: none"));

    // The title has a fixed height, so extra height goes to the content frame.
    base_layout->addWidget(title_frame);
    base_layout->addWidget(content_frame);
}
