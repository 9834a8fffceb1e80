/*
 * Turns a screen size into Qt scaling variables and posts the device-change broadcast.
 */
#include "gui/uis/windows/main_window/startup.h"

#include "gui/core/Console.h"

#include <windows.h>

#include <QByteArray>
#include <QtGlobal>

DisplayScale displayScaleFor(int width, int height) {
    // Both sides must reach the class: 3840 x 1600 fails here and gets 1.5.
    if (width >= 3840 && height >= 2160) {
        return {"2", "4K display detected. QT_SCALE_FACTOR set to 2."};
    }
    if (width >= 2560 && height >= 1440) {
        return {"1.5", "2K display detected. QT_SCALE_FACTOR set to 1.5."};
    }
    return {"1", "Standard display detected. QT_SCALE_FACTOR set to 1."};
}

void applyDisplayScale(int width, int height) {
    const DisplayScale scale = displayScaleFor(width, height);
    // A string_view need not end in a zero, so its length is passed along.
    qputenv("QT_SCALE_FACTOR", QByteArray(scale.factor.data(), qsizetype(scale.factor.size())));
    qputenv("QT_FONT_DPI", "96");
    brisel::consoleLine(scale.line);
}

void notify_device_change() {
    PostMessageW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}
