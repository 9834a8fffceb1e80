#include "main_window.h"

#include "gui/core/Console.h"
#include "gui/core/Settings.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/functions_main_window.h"
#include "gui/uis/windows/main_window/setup_main_window.h"
#include "gui/uis/windows/main_window/ui_main.h"
#include "gui/widgets/py_left_menu/py_left_menu.h"
#include "gui/widgets/py_title_bar/py_title_button.h"

#include <QMouseEvent>
#include <QVBoxLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>

#include <exception>

MainWindow::MainWindow() : QMainWindow(nullptr) {
    ui = std::make_unique<UI_MainWindow>();
    ui->setup_ui(this);
    const Settings store;
    settings = store.items;
    pannelSettings = store.readFromJson(QStringLiteral("pannel.json"));
    hide_grips = true;
    SetupMainWindow::setup_gui(*this);
    MainFunctions::toggle_right_column(*this);
    themes = Themes().items;
}

MainWindow::~MainWindow() {
    // The animations drive frames of this window; stop them before the frames go.
    if (group) {
        group->stop();
    }
}

void MainWindow::storePannelData() {
    SetupMainWindow::storePannelData(*this);
    try {
        Settings().storeToJson(QStringLiteral("pannel.json"), G_PANEL_INFO);
    } catch (const std::exception& error) {
        // The old file stays as it was; the next change writes again.
        brisel::consoleLine(std::string("Failed to store pannel.json: ") + error.what());
    }
}

void MainWindow::close() {
    hide();
}

std::optional<py_title_bar::FrameUi> MainWindow::frame_ui() const {
    return py_title_bar::FrameUi{ui->central_widget_layout, ui->window};
}

void MainWindow::btn_clicked() {
    QPushButton* btn = SetupMainWindow::setup_btns(*this);
    if (btn == nullptr) {
        return;
    }
    ui->left_menu->deselect_all_tab();
    if (auto* settingsButton = qobject_cast<PyTitleButton*>(
            MainFunctions::get_title_bar_btn(*this, QStringLiteral("btn_top_settings")))) {
        settingsButton->set_active(false);
    }
    const QString name = btn->objectName();
    if (name == QLatin1String("btn_close_left_column")) {
        if (MainFunctions::left_column_is_visible(*this)) {
            ui->left_menu->deselect_all_tab();
        }
        MainFunctions::toggle_left_column(*this);
        ui->left_menu->select_only_one_tab(name);
    }
    if (name == QLatin1String("btn_top_settings")) {
        // The settings dialog is the shell's; here only the button's mark follows the column.
        if (auto* titleButton = qobject_cast<PyTitleButton*>(btn)) {
            titleButton->set_active(!MainFunctions::right_column_is_visible(*this));
        }
    }
    brisel::consoleLine(QStringLiteral("Button ") + name + QStringLiteral(", clicked!"));
}

void MainWindow::btn_released() {
    if (QPushButton* btn = SetupMainWindow::setup_btns(*this)) {
        brisel::consoleLine(QStringLiteral("Button ") + btn->objectName() +
                            QStringLiteral(", released!"));
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    SetupMainWindow::resize_grips(*this);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    dragPos = event->globalPosition().toPoint();
}
