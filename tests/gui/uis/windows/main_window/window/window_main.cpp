// The window tests need one QApplication for the whole program, made after the theme path
// is fixed, as the panel's own entry does. The offscreen screen is given a desktop size, so
// that windows of the panel's start size fit on it.
#include "gui/core/Themes.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::filesystem::path screens =
        std::filesystem::temp_directory_path() /
        ("brisel-window-tests-screen-" + std::to_string(::getpid()) + ".json");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        std::ofstream(screens) << R"({"screens": [{"name": "desktop", "x": 0, "y": 0,
            "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.c_str());
    }
    Themes::initialise();
    int result = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Brisel Mixer"));
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove(screens, ignored);
    return result;
}
