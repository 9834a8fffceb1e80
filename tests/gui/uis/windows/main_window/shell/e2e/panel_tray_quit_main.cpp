// The panel as BriselMixer starts it, quitting from its tray as soon as its event loop runs:
// the tray's Quit ends the process at once, without the destructors of a normal exit.

#include "main_window.h"

#include "gui/core/StateFileWriter.h"
#include "gui/core/Themes.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    try {
        Themes::initialise();
    } catch (const std::exception& error) {
        std::puts(error.what());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisel Mixer"));
    const StateFileWriter stateFiles;
    new MainWindow(); // ends the process itself when another panel runs
    QTimer::singleShot(0, &app, [] {
        std::puts("panel_tray_quit: quitting");
        std::fflush(stdout);
        panelWindows().front()->trayExit();
    });
    return endPanelProcess(QApplication::exec());
}
