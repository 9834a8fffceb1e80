// BriselMixer: the panel's entry point.

#include "main_window.h"

#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSurfaceFormat>

#include <exception>
#include <iostream>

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

    MainWindow window;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &MainWindow::app_quit);
    return QApplication::exec();
}
