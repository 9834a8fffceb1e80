// Test entry for the strips: an offscreen application named as the panel, so the user
// state files land in the test's own data folder, and the theme fixed as the panel fixes it.
#include "gui/core/Themes.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Themes::initialise();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Brisel Mixer");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
