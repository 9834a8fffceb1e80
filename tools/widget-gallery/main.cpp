// widget-gallery OUTPUT_DIR: renders every widget in its main states into PNG files.
#include "gallery.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: widget-gallery OUTPUT_DIR\n");
        return 2;
    }
    // QApplication picks its platform plugin while being constructed, so the default must be in
    // place before that; a value set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates missing parent folders too, and succeeds if the folder already exists.
    if (!dir.mkpath(".")) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    gallery::renderAudioWidgets(dir);
    gallery::renderGeneralWidgets(dir);
    gallery::renderFrameWidgets(dir);
    return 0;
}
