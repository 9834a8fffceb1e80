/*
 * Builds the main window's widget tree from the settings, the theme and the stored panel record.
 * setup_ui loads the three, sizes the window through startupWindowSize, and then creates the
 * frames from the outside in: central widget, PyWindow, left column, and a right part that stacks
 * title bar, content area and credits. Most frames start without a parent and get one when a
 * layout takes them, so the calls at the end tie the tree together and hand it to the QMainWindow.
 * A missing settings or theme key throws from at() and ends the setup.
 */
#include "gui/uis/windows/main_window/ui_main.h"

#include "gui/core/Console.h"
#include "gui/core/Functions.h"
#include "gui/core/JsonFile.h"
#include "gui/core/Settings.h"
#include "gui/core/Themes.h"
#include "gui/uis/columns/form_parts.h"
#include "gui/uis/columns/ui_right_column.h"
#include "gui/uis/pages/ui_main_pages.h"
#include "gui/widgets/py_credits_bar/py_credits.h"
#include "gui/widgets/py_left_column/py_left_column.h"
#include "gui/widgets/py_left_menu/py_left_menu.h"
#include "gui/widgets/py_title_bar/py_title_bar.h"
#include "gui/widgets/py_title_bar/py_title_button.h"
#include "gui/widgets/py_window/py_window.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QSizePolicy>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using json = nlohmann::ordered_json;

// Throws when the value is not a JSON string; the colours and settings read through it have no
// fallback.
QString text(const json& value) {
    return QString::fromStdString(value.get<std::string>());
}

void setNoMargins(QLayout* layout) {
    layout->setContentsMargins(0, 0, 0, 0);
}

// A whole number of pixels from the panel record, or no value (with a line) when the member
// is missing or of another type.
std::optional<int> storedPixels(const json& record, const char* key) {
    // The caller has made sure that the record is an object.
    const auto found = record.find(key);
    const std::optional<int> pixels =
        found == record.end() ? std::nullopt : brisel::json::intValue(*found);
    if (!pixels) {
        brisel::consoleLine(QStringLiteral("pannel.json: %1 is not a whole number, the window "
                                           "takes startup_size")
                                .arg(QLatin1String(key)));
        return std::nullopt;
    }
    return pixels;
}

} // namespace

namespace ui_main {

// Gives the stored size when both sides are usable and startup_size otherwise, never a mix of the
// two. available is the screen's free area, or 0 x 0 when no screen is known.
std::pair<int, int> startupWindowSize(const json& settings, const std::optional<json>& record,
                                      std::pair<int, int> available) {
    // Read before the record is looked at, so startup_size must be in the settings even when a
    // stored size is used.
    const std::pair<int, int> startup{settings.at("startup_size").at(0).get<int>(),
                                      settings.at("startup_size").at(1).get<int>()};
    if (!record || !record->is_object()) {
        return startup;
    }
    // Both sides are read before either is tested, so two bad members give two lines.
    const std::optional<int> width = storedPixels(*record, "WindowWidth");
    const std::optional<int> height = storedPixels(*record, "WindowHeight");
    // A stored 0 counts as no size and brings back startup_size. Negative numbers pass and are
    // raised to 1 below.
    if (!width || !height || *width == 0 || *height == 0) {
        return startup;
    }
    // A size stored on a larger screen must not open the window past this one.
    int w = *width;
    int h = *height;
    // std::clamp needs a lower bound that is not above the upper one, which 0 x 0 would break. On
    // a free area of 1920 x 1040, a stored 2560 x 1400 becomes 1920 x 1040.
    if (available.first > 0 && available.second > 0) {
        w = std::clamp(w, 1, available.first);
        h = std::clamp(h, 1, available.second);
    }
    // Matters when no screen is known: the clamp was skipped then, and a stored -5 would still be
    // negative.
    return {std::max(w, 1), std::max(h, 1)};
}

} // namespace ui_main

// Constructor and destructor are defined here, where the included headers make Ui_MainPages and
// Ui_RightColumn complete; a unique_ptr can't delete an incomplete type.
UI_MainWindow::UI_MainWindow() = default;
UI_MainWindow::~UI_MainWindow() = default;

void UI_MainWindow::setup_ui(QMainWindow* parent) {
    // A name that the caller has set is kept.
    if (parent->objectName().isEmpty()) {
        parent->setObjectName(QStringLiteral("MainWindow"));
    }
    const Settings store;
    // Copied into members, because font, colors and the color lambda below refer into them.
    // Neither settings nor themes may be reassigned while this method runs.
    settings = store.items;
    themes = Themes().items;
    pannelSettings = store.readFromJson(QStringLiteral("pannel.json"));

    // Stays 0 x 0 without a primary screen, which startupWindowSize takes as no limit.
    std::pair<int, int> available{0, 0};
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        available = {screen->availableGeometry().width(), screen->availableGeometry().height()};
    }
    const auto [width, height] = ui_main::startupWindowSize(settings, pannelSettings, available);
    // The minimum is set after the size, and Qt enlarges a window that is smaller than its new
    // minimum. A stored size below minimum_size therefore doesn't last.
    parent->resize(width, height);
    parent->setMinimumSize(settings.at("minimum_size").at(0).get<int>(),
                           settings.at("minimum_size").at(1).get<int>());

    const json& font = settings.at("font");
    const json& colors = themes.at("app_color");
    const auto color = [&colors](const char* key) { return text(colors.at(key)); };
    const bool customTitleBar = settings.at("custom_title_bar").get<bool>();

    central_widget = new QWidget();
    // The three texts go into one arg() call, which fills all the places in a single pass, so a
    // percent sign in a font name can't be taken for a place marker. The size is read as a double,
    // so 9.5 stays 9.5.
    central_widget->setStyleSheet(QStringLiteral("\n            font: %1pt \"%2\";\n"
                                                 "            color: %3;\n        ")
                                      .arg(QString::number(font.at("text_size").get<double>()),
                                           text(font.at("family")), color("text_foreground")));
    central_widget_layout = new QVBoxLayout(central_widget);
    // The rim is left only with the custom title bar, the same setting under which resize_grips
    // places its grips along the edges.
    const int outer = customTitleBar ? 10 : 0;
    central_widget_layout->setContentsMargins(outer, outer, outer, outer);

    window = new PyWindow({.parent = parent,
                           .bg_color = color("bg_one"),
                           .text_color = color("text_foreground"),
                           .border_color = color("bg_two")});
    // With the system's own frame around it, the inner window needs neither rounded corners nor a
    // border.
    if (!customTitleBar) {
        window->set_stylesheet({.border_radius = 0, .border_size = 0});
    }
    central_widget_layout->addWidget(window);

    // The left menu is built but never placed, so its frame belongs to this object.
    const int menuMargin = settings.at("left_menu_content_margins").get<int>();
    // The margin counts on both sides: a minimum of 50 with a margin of 3 gives a width of 56.
    const int menuWidth = settings.at("lef_menu_size").at("minimum").get<int>() + 2 * menuMargin;
    left_menu_frame_owner_ = std::make_unique<QFrame>();
    left_menu_frame = left_menu_frame_owner_.get();
    // Equal minimum and maximum fix the width, while the height stays free. The left and right
    // columns are fixed the same way.
    left_menu_frame->setMaximumSize(menuWidth, 17280);
    left_menu_frame->setMinimumSize(menuWidth, 0);
    left_menu_layout = new QHBoxLayout(left_menu_frame);
    left_menu_layout->setContentsMargins(menuMargin, menuMargin, menuMargin, menuMargin);
    // A child of the frame, so it is deleted with it when left_menu_frame_owner_ lets go.
    left_menu = new PyLeftMenu({.parent = left_menu_frame,
                                .app_parent = central_widget,
                                .dark_one = color("dark_one"),
                                .dark_three = color("dark_three"),
                                .dark_four = color("dark_four"),
                                .bg_one = color("bg_one"),
                                .icon_color = color("icon_color"),
                                .icon_color_hover = color("icon_hover"),
                                .icon_color_pressed = color("icon_pressed"),
                                .icon_color_active = color("icon_active"),
                                .context_color = color("context_color"),
                                .text_foreground = color("text_foreground"),
                                .text_active = color("text_active")});
    left_menu->setParent(left_menu_frame);

    const int leftColumnWidth = settings.at("left_column_size").at("minimum").get<int>();
    // Has no parent yet; it gets one when window->layout_ takes it near the end of this method.
    left_column_frame = new QFrame();
    left_column_frame->setMaximumWidth(leftColumnWidth);
    left_column_frame->setMinimumWidth(leftColumnWidth);
    left_column_frame->setStyleSheet(QStringLiteral("background: ") + color("bg_two"));
    left_column_layout = new QVBoxLayout(left_column_frame);
    setNoMargins(left_column_layout);
    left_column = new PyLeftColumn({.parent = parent,
                                    .app_parent = central_widget,
                                    .text_title = QStringLiteral("Settings Left Frame"),
                                    .text_title_size = font.at("title_size").get<int>(),
                                    .text_title_color = color("text_foreground"),
                                    .dark_one = color("dark_one"),
                                    .bg_color = color("bg_three"),
                                    .btn_color = color("bg_three"),
                                    .btn_color_hover = color("bg_two"),
                                    .btn_color_pressed = color("bg_one"),
                                    .icon_path = Functions::set_svg_icon("icon_settings.svg"),
                                    .icon_color = color("icon_color"),
                                    .icon_color_hover = color("icon_hover"),
                                    .icon_color_pressed = color("icon_pressed"),
                                    .context_color = color("context_color"),
                                    .icon_close_path = Functions::set_svg_icon("icon_close.svg")});
    left_column_layout->addWidget(left_column);

    right_app_frame = new QFrame();
    right_app_layout = new QVBoxLayout(right_app_frame);
    right_app_layout->setContentsMargins(3, 3, 3, 3);
    right_app_layout->setSpacing(6);

    title_bar_frame = new QFrame();
    // A fixed height of 40, and 26 for the credits further down, so that a taller window gives its
    // extra height to the content area.
    title_bar_frame->setMinimumHeight(40);
    title_bar_frame->setMaximumHeight(40);
    title_bar_layout = new QVBoxLayout(title_bar_frame);
    setNoMargins(title_bar_layout);
    title_bar = new PyTitleBar({.parent = parent,
                                .app_parent = central_widget,
                                .logo_image = QStringLiteral("logo_top_100x22.svg"),
                                .logo_width = 38,
                                .dark_one = color("dark_one"),
                                .bg_color = color("bg_two"),
                                .div_color = color("bg_three"),
                                .btn_bg_color = color("bg_two"),
                                .btn_bg_color_hover = color("bg_three"),
                                .btn_bg_color_pressed = color("bg_one"),
                                .icon_color = color("icon_color"),
                                .icon_color_hover = color("icon_hover"),
                                .icon_color_pressed = color("icon_pressed"),
                                .icon_color_active = color("icon_active"),
                                .context_color = color("context_color"),
                                .text_foreground = color("text_foreground"),
                                .radius = 8,
                                .font_family = text(font.at("family")),
                                .title_size = font.at("title_size").get<int>(),
                                .is_custom_title_bar = customTitleBar});
    // The title bar creates the button itself, so it can be hidden only after the constructor has
    // run.
    title_bar->maximize_restore_button->hide();
    title_bar_layout->addWidget(title_bar);

    content_area_frame = new QFrame();
    content_area_layout = new QHBoxLayout(content_area_frame);
    setNoMargins(content_area_layout);
    content_area_layout->setSpacing(0);
    content_area_left_frame = new QFrame();
    // load_pages itself is owned by this object, but it fills a frame that belongs to the widget
    // tree.
    load_pages = std::make_unique<Ui_MainPages>();
    load_pages->setupUi(content_area_left_frame);

    const int rightColumnWidth = settings.at("right_column_size").at("minimum").get<int>();
    right_column_frame = new QFrame();
    right_column_frame->setMinimumWidth(rightColumnWidth);
    right_column_frame->setMaximumWidth(rightColumnWidth);
    content_area_right_layout = new QVBoxLayout(right_column_frame);
    content_area_right_layout->setContentsMargins(5, 5, 5, 5);
    content_area_right_layout->setSpacing(0);
    content_area_right_bg_frame = new QFrame();
    // Must equal the name in the style sheet below. The selector limits the radius and the
    // background to this frame; without it, they would also apply to the widgets inside.
    content_area_right_bg_frame->setObjectName(QStringLiteral("content_area_right_bg_frame"));
    content_area_right_bg_frame->setStyleSheet(
        QStringLiteral("\n        #content_area_right_bg_frame {\n"
                       "            border-radius: 8px;\n"
                       "            background-color: %1;\n        }\n        ")
            .arg(color("bg_two")));
    // The monitor section is taller than a small window leaves it: it scrolls rather than
    // squeezing its knobs under its buttons.
    right_column_scroll = form_parts::makeScrollArea(
        right_column_frame, content_area_right_bg_frame, "right_column_scroll");
    right_column_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its width follows the column's, as it did before it could scroll; only its height
    // may exceed the room.
    content_area_right_bg_frame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content_area_right_layout->addWidget(right_column_scroll);
    right_column = std::make_unique<Ui_RightColumn>();
    // Fills the inner frame, not the scroll area around it, so that the whole section scrolls as
    // one piece.
    right_column->setupUi(content_area_right_bg_frame);
    // The labels exist only after setupUi, so hiding them has to follow it.
    right_column->label_1->hide();
    right_column->label_2->hide();
    right_column->label_3->hide();
    // The order of the two calls puts the pages on the left and the fixed-width column on the
    // right; the pages take the width that remains.
    content_area_layout->addWidget(content_area_left_frame);
    content_area_layout->addWidget(right_column_frame);

    credits_frame = new QFrame();
    credits_frame->setMinimumHeight(26);
    credits_frame->setMaximumHeight(26);
    credits_layout = new QVBoxLayout(credits_frame);
    setNoMargins(credits_layout);
    credits = new PyCredits({.copyright = text(settings.at("copyright")),
                             .version = text(settings.at("version")),
                             .bg_two = color("bg_two"),
                             .font_family = text(font.at("family")),
                             .text_size = font.at("text_size").get<double>(),
                             .text_description_color = color("text_description")});
    credits_layout->addWidget(credits);

    // Rows from top to bottom. The fixed parts take 40 + 26 pixels, the two gaps 12 and the
    // margins 6, together 84, so a frame 700 high leaves 616 for the content area.
    right_app_layout->addWidget(title_bar_frame);
    right_app_layout->addWidget(content_area_frame);
    right_app_layout->addWidget(credits_frame);

    // Added in this order, the left column comes before everything else in the window.
    window->layout_->addWidget(left_column_frame);
    window->layout_->addWidget(right_app_frame);
    // The QMainWindow takes ownership of central_widget and with it of all that hangs below. The
    // raw pointers kept in this object are for access only and must not be deleted through it.
    parent->setCentralWidget(central_widget);
}
