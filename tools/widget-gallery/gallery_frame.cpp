/*
 * Builds a whole frameless window out of the menu, column, title bar, credits and grip widgets and
 * saves one picture of it. Colours and credits texts are read first, and each falls back to
 * built-in values with a note on stderr, so a failed read reported as an exception does not stop
 * the rendering. FrameDemo's constructor then nests the parts and passes itself to them as their
 * application parent; through the Host interface it also gives out its outer layout and window.
 * The grips are placed by index on resize, so their creation order is part of the contract.
 */
#include "gallery.h"
#include "gui/core/Functions.h"
#include "gui/core/Settings.h"
#include "gui/core/Themes.h"
#include "gui/widgets/py_credits_bar/py_credits.h"
#include "gui/widgets/py_grips/py_grips.h"
#include "gui/widgets/py_left_column/py_left_column.h"
#include "gui/widgets/py_left_menu/py_left_menu.h"
#include "gui/widgets/py_title_bar/py_title_bar.h"
#include "gui/widgets/py_window/py_window.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

namespace gallery {

namespace {

// The theme's colours, or the widgets' own defaults when no theme can be read.
std::map<std::string, QString> themeColours() {
    // The keys listed here decide what is asked of the theme. A colour newly used in FrameDemo has
    // to be added here too, because c["..."] on a std::map silently creates an empty string for an
    // unknown key.
    std::map<std::string, QString> colours = {
        {"bg_one", "#2c313c"},      {"bg_two", "#343b48"},          {"bg_three", "#3c4454"},
        {"dark_one", "#1b1e23"},    {"dark_three", "#21252d"},      {"dark_four", "#272c36"},
        {"icon_color", "#c3ccdf"},  {"icon_hover", "#dce1ec"},      {"icon_pressed", "#edf0f5"},
        {"icon_active", "#f5f6f9"}, {"context_color", "#568af2"},   {"text_foreground", "#8a95aa"},
        {"text_active", "#dce1ec"}, {"text_description", "#4f5b6e"}};
    try {
        const Themes themes;
        // The map is walked in key order and values are replaced in place. If reading "bg_two"
        // threw, "bg_one" and "bg_three" would already hold the theme's colours and the rest would
        // keep the defaults. If Themes itself cannot be built, all defaults stay.
        for (auto& [key, value] : colours) {
            value = themes.color(key);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "frame demo: default colours (%s)\n", error.what());
    }
    return colours;
}

// The initial values are the fallback: creditsTexts() starts from them and overwrites them one at
// a time.
struct CreditsTexts {
    QString copyright = "Brisel Audio";
    QString version = "v0.1.0";
    QString font_family = "Segoe UI";
    double text_size = 9;
};

// The credits bar's texts and font from settings.json, or these defaults without it.
CreditsTexts creditsTexts() {
    CreditsTexts texts;
    try {
        const Settings settings;
        const auto& items = settings.items;
        texts.copyright = QString::fromStdString(items.at("copyright").get<std::string>());
        texts.version = QString::fromStdString(items.at("version").get<std::string>());
        texts.font_family =
            QString::fromStdString(items.at("font").at("family").get<std::string>());
        texts.text_size = items.at("font").at("text_size").get<double>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "frame demo: default credits (%s)\n", error.what());
    }
    return texts;
}

// A frameless window assembled from the frame widgets, as the main window is.
class FrameDemo : public QWidget, public py_title_bar::Host {
public:
    // Works from the outside in: the outer layout holds the window, and the window's layout
    // receives the menu frame, the settings column and the right-hand part in that order. The
    // widgets are created with plain new and belong to their Qt parents, so they are destroyed
    // with the demo.
    FrameDemo() {
        auto c = themeColours();
        setWindowFlag(Qt::FramelessWindowHint);
        // Leaves the 10 px margin around the window unpainted, so it stays transparent in the PNG,
        // whose pixmap save() fills with transparency.
        setAttribute(Qt::WA_TranslucentBackground);
        // save() calls adjustSize(), which fits the demo to its size hint; this minimum is the
        // floor it cannot go below.
        setMinimumSize(960, 600);
        // The demo is still hidden, so Qt holds the resize event back until it is shown or
        // rendered. resizeEvent() depends on that, as it indexes grips, which is filled at the end
        // of this constructor.
        resize(1100, 680);

        central_layout = new QVBoxLayout(this);
        central_layout->setContentsMargins(10, 10, 10, 10);
        window = new PyWindow({.parent = this,
                               .bg_color = c["bg_one"],
                               .text_color = c["text_foreground"],
                               .border_color = c["bg_two"]});
        central_layout->addWidget(window);

        auto* left_menu_frame = new QFrame();
        // Equal minimum and maximum pin the frame at 50 px; the 3 px margins on both sides leave
        // 44 px for the menu.
        left_menu_frame->setMinimumWidth(50);
        left_menu_frame->setMaximumWidth(50);
        auto* left_menu_layout = new QVBoxLayout(left_menu_frame);
        left_menu_layout->setContentsMargins(3, 3, 3, 3);
        left_menu = new PyLeftMenu({.parent = left_menu_frame,
                                    .app_parent = this,
                                    .dark_one = c["dark_one"],
                                    .dark_three = c["dark_three"],
                                    .dark_four = c["dark_four"],
                                    .bg_one = c["bg_one"],
                                    .icon_color = c["icon_color"],
                                    .icon_color_hover = c["icon_hover"],
                                    .icon_color_pressed = c["icon_pressed"],
                                    .icon_color_active = c["icon_active"],
                                    .context_color = c["context_color"],
                                    .text_foreground = c["text_foreground"],
                                    .text_active = c["text_active"]});
        left_menu->add_menus({{.btn_icon = "icon_home.svg",
                               .btn_id = "btn_home",
                               .btn_text = "Mixer",
                               .btn_tooltip = "Mixer",
                               .is_active = true},
                              {.btn_icon = "icon_settings.svg",
                               .btn_id = "btn_settings",
                               .btn_text = "Settings",
                               .btn_tooltip = "Settings",
                               .show_top = false}});
        left_menu_layout->addWidget(left_menu);
        window->layout_->addWidget(left_menu_frame);

        auto* left_column_frame = new QFrame();
        left_column_frame->setFixedWidth(240);
        // The sheet has no selector, so it also reaches the widgets inside the frame unless they
        // set these properties themselves.
        left_column_frame->setStyleSheet("background: " + c["bg_two"] + "; border-radius: 8px;");
        auto* left_column_layout = new QVBoxLayout(left_column_frame);
        left_column_layout->setContentsMargins(0, 0, 0, 0);
        auto* column =
            new PyLeftColumn({.parent = this,
                              .app_parent = this,
                              .text_title = "Settings Left Frame",
                              .text_title_size = 10,
                              .text_title_color = c["text_foreground"],
                              .dark_one = c["dark_one"],
                              .bg_color = c["bg_three"],
                              .btn_color = c["bg_three"],
                              .btn_color_hover = c["bg_two"],
                              .btn_color_pressed = c["bg_one"],
                              .icon_path = Functions::set_svg_icon("icon_settings.svg"),
                              .icon_color = c["icon_color"],
                              .icon_color_hover = c["icon_hover"],
                              .icon_color_pressed = c["icon_pressed"],
                              .context_color = c["context_color"],
                              .icon_close_path = Functions::set_svg_icon("icon_close.svg")});
        left_column_layout->addWidget(column);
        window->layout_->addWidget(left_column_frame);

        auto* right = new QFrame();
        auto* right_layout = new QVBoxLayout(right);
        right_layout->setContentsMargins(3, 3, 3, 3);
        right_layout->setSpacing(6);
        auto* title_bar_frame = new QFrame();
        title_bar_frame->setFixedHeight(40);
        auto* title_bar_layout = new QVBoxLayout(title_bar_frame);
        title_bar_layout->setContentsMargins(0, 0, 0, 0);
        // The demo is passed both as parent and as application parent; it can serve as the latter
        // because it implements py_title_bar::Host.
        title_bar = new PyTitleBar({.parent = this,
                                    .app_parent = this,
                                    .logo_width = 38,
                                    .dark_one = c["dark_one"],
                                    .bg_color = c["bg_two"],
                                    .div_color = c["bg_three"],
                                    .btn_bg_color = c["bg_two"],
                                    .btn_bg_color_hover = c["bg_three"],
                                    .btn_bg_color_pressed = c["bg_one"],
                                    .icon_color = c["icon_color"],
                                    .icon_color_hover = c["icon_hover"],
                                    .icon_color_pressed = c["icon_pressed"],
                                    .icon_color_active = c["icon_active"],
                                    .context_color = c["context_color"],
                                    .text_foreground = c["text_foreground"]});
        title_bar->add_menus({{.btn_icon = "icon_settings.svg",
                               .btn_id = "btn_top_settings",
                               .btn_tooltip = "Top settings"}});
        title_bar->set_title("Brisel Mixer");
        title_bar_layout->addWidget(title_bar);
        right_layout->addWidget(title_bar_frame);

        auto* content = new QLabel("Mixer");
        content->setAlignment(Qt::AlignCenter);
        content->setStyleSheet("background: " + c["bg_two"] + "; border-radius: 8px; color: " +
                               c["text_description"] + "; font-size: 16pt;");
        // The stretch of 1 gives the label the height left between the 40 px title bar and the 26
        // px credits bar.
        right_layout->addWidget(content, 1);
        // The bottom bar as the main window builds it: a 26 px frame holding the credits.
        auto* credits_frame = new QFrame();
        credits_frame->setFixedHeight(26);
        auto* credits_layout = new QVBoxLayout(credits_frame);
        credits_layout->setContentsMargins(0, 0, 0, 0);
        const CreditsTexts texts = creditsTexts();
        credits_layout->addWidget(new PyCredits({.copyright = texts.copyright,
                                                 .version = texts.version,
                                                 .bg_two = c["bg_two"],
                                                 .font_family = texts.font_family,
                                                 .text_size = texts.text_size,
                                                 .text_description_color = c["text_description"]}));
        right_layout->addWidget(credits_frame);
        // The only part added with a stretch: the menu frame stays at 50 px and the column at 240
        // px, while this one takes the remaining width.
        window->layout_->addWidget(right, 1);

        // The order fixes the indices resizeEvent() uses: 0 to 3 are left, right, top and bottom,
        // 5 is top_right, 6 bottom_left and 7 bottom_right. Reordering the list would put grips on
        // the wrong edges.
        for (const char* position : {"left", "right", "top", "bottom", "top_left", "top_right",
                                     "bottom_left", "bottom_right"}) {
            grips.push_back(new PyGrips(this, QString::fromLatin1(position), true));
        }
    }

    // Only hides the window. The demo is a local variable of renderFrameWidgets(), so its lifetime
    // ends there and not on a close request.
    void close() override { hide(); }
    // Hands out plain pointers to objects that remain the demo's own; they must not be used after
    // the demo is gone.
    std::optional<py_title_bar::FrameUi> frame_ui() const override {
        return py_title_bar::FrameUi{.central_widget_layout = central_layout, .window = window};
    }

    // These pointers do not own anything: Qt's parent tree does. They are set in the constructor.
    QVBoxLayout* central_layout = nullptr;
    PyWindow* window = nullptr;
    PyLeftMenu* left_menu = nullptr;
    PyTitleBar* title_bar = nullptr;
    std::vector<PyGrips*> grips;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Kept in screen coordinates, so the point does not shift when the window itself moves.
        // The field is inherited from Host.
        dragPos = event->globalPosition().toPoint();
    }
    // Places the grips along the border of the window inside the 10 px margin. At 960 x 600 the
    // right grip covers x 945 to 955, across the window's edge at 950, and the bottom-right corner
    // grip is a 15 px square at 940, 580. A changed outer margin needs new offsets here.
    void resizeEvent(QResizeEvent*) override {
        const int w = width();
        const int h = height();
        grips[0]->setGeometry(5, 10, 10, h);
        grips[1]->setGeometry(w - 15, 10, 10, h);
        grips[2]->setGeometry(5, 5, w - 10, 10);
        grips[3]->setGeometry(5, h - 15, w - 10, 10);
        grips[5]->setGeometry(w - 20, 5, 15, 15);
        grips[6]->setGeometry(5, h - 20, 15, 15);
        grips[7]->setGeometry(w - 20, h - 20, 15, 15);
    }
};

} // namespace

// The demo is never shown: rendering a hidden widget is enough, and it delivers the pending resize
// that lays out the grips.
void renderFrameWidgets(const QDir& dir) {
    FrameDemo demo;
    save(demo, dir, "frame_demo");
}

} // namespace gallery
