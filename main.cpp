// BriselMixer: the panel's entry point.

#include "main_window.h"

#include "gui/core/StateFileWriter.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/QuitSignals.h"
#include "gui/uis/windows/main_window/startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSurfaceFormat>

#include <csignal>
#include <exception>
#include <iostream>
#include <vector>

namespace {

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
#ifdef SIGXFSZ
    // A file-size limit makes a store fail like a full disk (the old file stays, the store
    // is tried again) instead of ending the panel.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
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
    // State files are written once a burst of stores ends, and at every way out.
    const StateFileWriter stateFiles;
    // On the heap: a preset reload deletes this window and makes a new one, which lives on
    // to the end of the process as this one would have (endPanelProcess deletes it). Each
    // window connects its own quit hook.
    new MainWindow();
    return endPanelProcess(QApplication::exec());
}
