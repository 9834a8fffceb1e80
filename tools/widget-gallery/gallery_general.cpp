/*
 * Renders buttons, icon buttons, input fields, a table and thin bars, each group on a dark panel
 * of its own. Every render function makes a host widget on the stack, lets panel() give it a
 * layout, style and fixed size, fills the layout and saves the result. panel() has to run before
 * widgets are added, so that they become children of the host and are freed with it on return.
 */
#include "gallery.h"

#include "gui/widgets/py_blank/py_blank.h"
#include "gui/widgets/py_combo_box/py_combo_box.h"
#include "gui/widgets/widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidgetItem>
#include <QVBoxLayout>

namespace gallery {

namespace {

// The id must equal the object name set in panel(). With it the background applies to the host
// alone and leaves the widgets on it to their own styles.
constexpr auto kBackground = "#gallery_panel { background-color: #2c313c; }";

// A dark panel to lay widgets out on, as the mixer window shows them.
QWidget* panel(QWidget& host, QBoxLayout* layout, int width, int height) {
    host.setObjectName(QStringLiteral("gallery_panel"));
    host.setStyleSheet(QString::fromLatin1(kBackground));
    host.setLayout(layout);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    // A fixed size keeps adjustSize() in save() from changing the panel: 260 x 50 stays so, and
    // its 2x picture is 520 x 100 pixels.
    host.setFixedSize(width, height);
    return &host;
}

// Takes both colour pairs at once; the value, 0 or 1 in the calls below, sets the state.
// renderButtons() alternates the two so that they can be compared side by side.
PyPushButton* stripButton(const QString& text, int value) {
    auto* button = new PyPushButton({.text = text,
                                     .font_size = 11,
                                     .radius = 6,
                                     .font_color_enable = "#1b1e23",
                                     .font_color_disable = "#c3ccdf",
                                     .bg_color_enable = "#568af2",
                                     .bg_color_disable = "#1b1e23",
                                     .bg_color_hover = "#3c4454"});
    button->setFixedSize(54, 26);
    button->set_value(value);
    return button;
}

void renderButtons(const QDir& dir) {
    QWidget host;
    auto* row = new QHBoxLayout;
    panel(host, row, 260, 50);
    row->addWidget(stripButton("MUTE", 0));
    row->addWidget(stripButton("SOLO", 1));
    row->addWidget(stripButton("MIC", 0));
    row->addWidget(stripButton("LINK", 1));
    save(host, dir, "py_push_button");
}

void renderIconButtons(const QDir& dir) {
    QWidget host;
    auto* row = new QHBoxLayout;
    panel(host, row, 240, 54);
    int index = 0;
    for (const char* icon : {"icon_settings.svg", "icon_home.svg", "icon_info.svg", "icon_menu.svg",
                             "icon_close.svg"}) {
        auto* button = new PyIconButton(
            {.icon_path = QStringLiteral("gui/images/svg_icons/") + QString::fromLatin1(icon),
             .is_active = index++ == 0});
        row->addWidget(button);
    }
    save(host, dir, "py_icon_button");
}

void renderFields(const QDir& dir) {
    QWidget host;
    auto* column = new QVBoxLayout;
    panel(host, column, 260, 120);
    column->addWidget(new PyComboBox({.bg_color = "#1b1e23",
                                      .font_size = 10,
                                      .font_color = "#c3ccdf",
                                      .items = {"44100", "48000", "96000"}}));
    // One field is empty and shows its placeholder, the next holds text.
    column->addWidget(new PyLineEdit({.place_holder_text = "Channel name"}));
    column->addWidget(new PyLineEdit({.text = "Vocal mic"}));
    save(host, dir, "py_fields");
}

void renderTable(const QDir& dir) {
    QWidget host;
    auto* column = new QVBoxLayout;
    panel(host, column, 320, 200);
    auto* table = new PyTableWidget({.selection_color = "#3c4454",
                                     .scroll_bar_bg_color = "#1b1e23",
                                     .scroll_bar_btn_color = "#3c4454"});
    table->setColumnCount(3);
    // The cells must exist before the loop: QTableWidget does not store an item outside its row
    // and column counts.
    table->setRowCount(6);
    table->setHorizontalHeaderLabels({"Channel", "Gain", "Pan"});
    // Rows count from 0 but names from 1: the last row, 5, reads "Input 6", "-30 dB" and "R". The
    // table takes ownership of the items.
    for (int row = 0; row < 6; ++row) {
        table->setItem(row, 0, new QTableWidgetItem(QStringLiteral("Input %1").arg(row + 1)));
        table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("%1 dB").arg(-6 * row)));
        table->setItem(row, 2, new QTableWidgetItem(row % 2 == 0 ? "L" : "R"));
    }
    // Selects the second row, "Input 2", so the picture also shows the selection colour.
    table->selectRow(1);
    table->horizontalHeader()->setStretchLastSection(true);
    column->addWidget(table);
    save(host, dir, "py_table_widget");
}

void renderBars(const QDir& dir) {
    QWidget host;
    auto* column = new QVBoxLayout;
    panel(host, column, 680, 80);
    auto* blank =
        new PyBlank({.background_color = "#3c4454", .shadow_color = "white", .border_radius = 1});
    blank->add_shadow(true);
    // Reduces the blank to a 2 px line above the 26 px credits bar.
    blank->setFixedHeight(2);
    column->addWidget(blank);
    auto* credits = new PyCredits({.copyright = "By: Brisel Audio",
                                   .version = "v1.0.0",
                                   .bg_two = "#343b48",
                                   .font_family = "DejaVu Sans",
                                   .text_size = 9,
                                   .text_description_color = "#8a95aa"});
    credits->setFixedHeight(26);
    column->addWidget(credits);
    save(host, dir, "py_credits_and_blank");
}

} // namespace

// The calls share nothing but the directory, so they can run in any order; each needs its own file
// name.
void renderGeneralWidgets(const QDir& dir) {
    renderButtons(dir);
    renderIconButtons(dir);
    renderFields(dir);
    renderTable(dir);
    renderBars(dir);
}

} // namespace gallery
