// An empty Qt Widgets program, started the way the panel is: the yardstick of the panel's
// cold start. Prints "window built" once its window exists and is shown.

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1200, 800);
    window.show();
    std::printf("window built\n");
    std::fflush(stdout);
    return QApplication::exec();
}
