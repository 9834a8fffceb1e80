/*
 * Switches the pages and side column menus of the main window, looks up its buttons by object
 * name, and slides the two side columns open and shut. Both toggles go through one animation
 * routine, which takes the columns' starting widths and a direction, and moves both columns
 * together. The window holds the running animation group between calls, so a new toggle can stop
 * the one before it.
 */
#include "gui/uis/windows/main_window/functions_main_window.h"

#include "gui/uis/columns/ui_left_column.h"
#include "gui/uis/columns/ui_right_column.h"
#include "gui/uis/pages/ui_main_pages.h"
#include "gui/uis/windows/main_window/ui_main.h"
#include "gui/widgets/py_left_column/py_icon.h"
#include "gui/widgets/py_left_column/py_left_column.h"
#include "gui/widgets/py_left_menu/py_left_menu.h"
#include "main_window.h"

#include <QEasingCurve>
#include <QFrame>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>

namespace {

// The animation gets no parent here, so the caller must hand it to a group, which then owns it.
QPropertyAnimation* minimumWidthAnimation(QFrame* frame, int duration, int from, int to) {
    auto* animation = new QPropertyAnimation(frame, "minimumWidth");
    animation->setDuration(duration);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(QEasingCurve::InOutQuart);
    return animation;
}

} // namespace

// The page must already be in the stacked widget; setCurrentWidget does not add it.
void MainFunctions::set_page(MainWindow& self, QWidget* page) {
    self.ui->load_pages->pages->setCurrentWidget(page);
}

void MainFunctions::set_left_column_menu(MainWindow& self, QWidget* menu, const QString& title,
                                         const QString& icon_path) {
    self.ui->left_column->menus->menus->setCurrentWidget(menu);
    self.ui->left_column->title_label->setText(title);
    self.ui->left_column->icon->set_icon(icon_path);
}

// Goes by width because a column is closed by shrinking it, not by hiding it. One still sliding
// shut therefore counts as visible.
bool MainFunctions::left_column_is_visible(const MainWindow& self) {
    return self.ui->left_column_frame->width() != 0;
}

bool MainFunctions::right_column_is_visible(const MainWindow& self) {
    return self.ui->right_column_frame->width() != 0;
}

void MainFunctions::set_right_column_menu(MainWindow& self, QWidget* menu) {
    self.ui->right_column->menus->setCurrentWidget(menu);
}

// The search covers nested children too and gives nullptr when no push button has that name, so
// check the result before use.
QPushButton* MainFunctions::get_title_bar_btn(MainWindow& self, const QString& object_name) {
    return self.ui->title_bar_frame->findChild<QPushButton*>(object_name);
}

QPushButton* MainFunctions::get_left_menu_btn(MainWindow& self, const QString& object_name) {
    return self.ui->left_menu->findChild<QPushButton*>(object_name);
}

// Both current widths are passed, so an open right column slides shut from where it stands.
void MainFunctions::toggle_left_column(MainWindow& self) {
    start_box_animation(self, self.ui->left_column_frame->width(),
                        self.ui->right_column_frame->width(), QStringLiteral("left"));
}

void MainFunctions::toggle_right_column(MainWindow& self) {
    // The right column always starts from 0, so an open column opens again.
    start_box_animation(self, self.ui->left_column_frame->width(), 0, QStringLiteral("right"));
}

void MainFunctions::start_box_animation(MainWindow& self, int left_box_width, int right_box_width,
                                        const QString& direction) {
    const auto& settings = self.ui->settings;
    const int duration = settings.at("time_animation").get<int>();
    const int leftMinimum = settings.at("left_column_size").at("minimum").get<int>();
    const int leftMaximum = settings.at("left_column_size").at("maximum").get<int>();
    const int rightMinimum = settings.at("right_column_size").at("minimum").get<int>();
    const int rightMaximum = settings.at("right_column_size").at("maximum").get<int>();

    // Only the column named by the direction can open, and only from exactly its minimum;
    // otherwise the target is the minimum. With limits 0 and 240, "left" takes a left width of 0
    // to 240, but a half-open 100 back to 0.
    const int leftTarget = left_box_width == leftMinimum && direction == QLatin1String("left")
                               ? leftMaximum
                               : leftMinimum;
    const int rightTarget = right_box_width == rightMinimum && direction == QLatin1String("right")
                                ? rightMaximum
                                : rightMinimum;

    // The old group must stop first, or two groups would drive the same minimumWidth properties. A
    // finished group is still held here, and stopping it does no harm.
    if (self.group) {
        self.group->stop();
    }
    auto group = std::make_unique<QParallelAnimationGroup>();
    self.left_box =
        minimumWidthAnimation(self.ui->left_column_frame, duration, left_box_width, leftTarget);
    self.right_box =
        minimumWidthAnimation(self.ui->right_column_frame, duration, right_box_width, rightTarget);
    group->addAnimation(self.left_box);
    group->addAnimation(self.right_box);
    group->start();
    // Replacing the old group also deletes its animations; left_box and right_box already point to
    // the new ones by then.
    self.group = std::move(group);
}
