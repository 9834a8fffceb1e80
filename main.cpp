// BriselMixer: the panel's entry point.

#include "main_window.h"

#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWidget>

#include <exception>
#include <iostream>
#include <vector>

namespace {

// Qt reads QT_SCALE_FACTOR only while it creates the application object, so the screen is
// measured by a short-lived one and the variables are set before the real one exists.
QSize primaryScreenSize(int& argc, char** argv) {
    const QGuiApplication probe(argc, argv);
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

} // namespace

int main(int argc, char* argv[]) {
    try {
        Themes::initialise();
    } catch (const std::exception& error) {
        std::cout << error.what() << std::endl;
        return 1;
    }
    const QSize screen = primaryScreenSize(argc, argv);
    applyDisplayScale(screen.width(), screen.height());

    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);

    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral("icon.ico")));
    QApplication::setApplicationName(QStringLiteral("Brisel Mixer"));

    // On the heap: a preset reload deletes this window and makes a new one, which lives on
    // to the end of the process as this one would have.
    auto* window = new MainWindow();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, window, &MainWindow::app_quit);
    const int status = QApplication::exec();
    std::vector<MainWindow*> panels;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<MainWindow*>(widget)) {
            panels.push_back(panel);
        }
    }
    for (MainWindow* panel : panels) {
        delete panel; // stops its threads before the application goes
    }
    return status;
}
