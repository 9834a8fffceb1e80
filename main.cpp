// BriselMixer: the panel's entry point.

#include "main_window.h"

#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/DroppedThreads.h"
#include "gui/uis/windows/main_window/QuitSignals.h"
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

#include <cstdio>
#include <cstdlib>

namespace {

std::vector<MainWindow*> panels() {
    std::vector<MainWindow*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<MainWindow*>(widget)) {
            found.push_back(panel);
        }
    }
    return found;
}

// Qt reads QT_SCALE_FACTOR only while it creates the application object, so the screen is
// measured by a short-lived one and the variables are set before the real one exists. The
// probe takes Qt's options out of what it is given: it gets a copy, and the application
// the whole command line.
QSize primaryScreenSize(int argc, char** argv) {
    std::vector<char*> copy(argv, argv + argc);
    copy.push_back(nullptr);
    int count = argc;
    const QGuiApplication probe(count, copy.data());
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

    const QuitSignals quitSignals(app);
    // On the heap: a preset reload deletes this window and makes a new one, which lives on
    // to the end of the process as this one would have.
    auto* window = new MainWindow();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, window, &MainWindow::app_quit);
    const int status = QApplication::exec();
    for (MainWindow* panel : panels()) {
        delete panel; // stops its threads before the application goes
    }
    // The restores a window sent on its way out get a moment to reach the device. Threads
    // a window dropped are held up by the device: they end with the process, as do the
    // restores of a device that does not answer.
    if (!deviceSender().waitForIdle(MainWindow::quitPatience) || droppedThreads().reap() != 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
