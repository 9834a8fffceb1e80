#pragma once
// A private current directory for frame widget tests: the icon and image folders the
// widgets load from, and settings/settings.json, restored when the object goes away.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <initializer_list>

namespace frame_test {

// An SVG of size x size px whose inner square (inset by `inset`) is opaque.
inline QByteArray squareSvg(int size, int inset) {
    const int inner = size - 2 * inset;
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                          "viewBox=\"0 0 %1 %1\"><rect x=\"%2\" y=\"%2\" width=\"%3\" "
                          "height=\"%3\" fill=\"#ff0000\"/></svg>")
        .arg(size)
        .arg(inset)
        .arg(inner)
        .toUtf8();
}

class AppFolder {
public:
    explicit AppFolder(bool custom_title_bar = true) : saved_(QDir::currentPath()) {
        for (const char* name :
             {"icon_minimize.svg", "icon_maximize.svg", "icon_restore.svg", "icon_close.svg",
              "icon_settings.svg", "icon_menu.svg", "icon_menu_close.svg", "active_menu.svg",
              "icon_add_user.svg", "icon_home.svg"}) {
            write(QStringLiteral("gui/images/svg_icons/") + QLatin1String(name), squareSvg(20, 4));
        }
        write(QStringLiteral("gui/images/svg_images/logo_top_100x22.svg"), squareSvg(22, 0));
        setCustomTitleBar(custom_title_bar);
        QDir::setCurrent(dir_.path());
    }
    ~AppFolder() { QDir::setCurrent(saved_); }
    AppFolder(const AppFolder&) = delete;
    AppFolder& operator=(const AppFolder&) = delete;

    void setCustomTitleBar(bool on) {
        write(QStringLiteral("settings/settings.json"),
              QByteArray("{\"theme_name\": \"dark\", \"custom_title_bar\": ") +
                  (on ? "true" : "false") + "}");
    }
    void write(const QString& relative, const QByteArray& bytes) {
        const QString path = dir_.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
    QString path(const QString& relative) const { return dir_.filePath(relative); }

private:
    QString saved_;
    QTemporaryDir dir_;
};

// The widget as it paints now.
inline QImage grab(QWidget& widget) {
    return widget.grab().toImage();
}

} // namespace frame_test
