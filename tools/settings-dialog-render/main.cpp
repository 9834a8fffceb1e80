// settings-dialog-render OUTPUT_DIR: the settings dialog as the user opens it, beside a
// simulated device on a private runtime folder, rendered into PNG files at 1x and 2x.
#include "brisel/busdriver/device.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/widgets/py_combo_box/py_combo_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void save(QWidget& widget, const QDir& dir, const QString& name) {
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(widget.size() * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        widget.render(&pixmap);
        const QString file = dir.filePath(scale == 1.0 ? name + ".png" : name + "@2x.png");
        if (!pixmap.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings-dialog-render OUTPUT_DIR\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A private runtime, registry and user folder, so nothing of the user's is touched.
    QTemporaryDir scratch;
    qputenv("BRISEL_RUNTIME_DIR", QDir(scratch.path()).filePath("run").toLocal8Bit());
    qputenv("BRISEL_REGISTRY", QDir(scratch.path()).filePath("registry.json").toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(scratch.path()).filePath("data").toLocal8Bit());

    Themes::initialise();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisel Mixer"));
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    brisel::busdriver::Device device;
    device.updateState([](brisel::busdriver::DeviceState& state) { state.usbBufferSize = 24; });
    device.start();

    // The stored clock source and slow-USB mode, so the opening reads the device's values.
    const QString userSettings = QDir(scratch.path()).filePath("data/Brisel Mixer/settings");
    QDir().mkpath(userSettings);
    QFile stored(QDir(userSettings).filePath("deviceSetting.json"));
    if (stored.open(QIODevice::WriteOnly)) {
        stored.write(R"({"clock": "INTERNAL", "safemode": "OFF"})");
        stored.close();
    }

    AudioSetting dialog;
    dialog.pannelCall();
    dialog.adjustSize();
    save(dialog, dir, QStringLiteral("settings_dialog"));

    // Locked while a host streams.
    dialog.asio_call(nullptr, 512, 1024, 44100, 1, 0);
    dialog.pannelCall();
    save(dialog, dir, QStringLiteral("settings_dialog_locked"));
    return 0;
}
