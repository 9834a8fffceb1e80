#pragma once
// Start-up pieces of the panel process that main() and the main window share: the display
// scale chosen from the primary screen and the device-change broadcast.

#include <string_view>

struct DisplayScale {
    std::string_view factor; // QT_SCALE_FACTOR
    std::string_view line;   // what start-up prints
};

// The first class whose two conditions hold: 4K (3840 x 2160), 2K (2560 x 1440), standard.
DisplayScale displayScaleFor(int width, int height);

// Sets QT_SCALE_FACTOR for the screen size and QT_FONT_DPI to 96, and prints the class's
// line. Qt reads both when the application object is created, so this must run before it.
void applyDisplayScale(int width, int height);

// Posts WM_DEVICECHANGE / DBT_DEVNODES_CHANGED to every top-level window; the result of the
// post is not looked at.
void notify_device_change();
