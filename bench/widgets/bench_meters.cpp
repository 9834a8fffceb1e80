// bench_meters [FRAMES]: paints the panel's 192 meters (six kinds x 32 channels) with
// changing levels into one offscreen image, the way a meter refresh does, and prints the
// time per frame. The panel refreshes every 120 ms; the aim is under 2 ms per frame.
#include "gui/widgets/py_meter/py_meter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kKinds = 6;
constexpr int kChannels = 32;
constexpr QSize kMeterSize(16, 220);

// A level in tenths of dB that wanders like programme material, with silent stretches.
double levelAt(int frame, int meter, int side) {
    const double phase = frame * 0.07 + meter * 0.61 + side * 1.3;
    if ((frame / 40 + meter) % 9 == 0) {
        return -1250;
    }
    return std::round(-300 + 280 * std::sin(phase) + 20 * std::sin(phase * 5.3));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    std::vector<std::unique_ptr<PyMeter>> meters;
    for (int i = 0; i < kKinds * kChannels; ++i) {
        auto meter = std::make_unique<PyMeter>(PyMeter::Params{.meter_width = 6, .font_size = 6});
        meter->set_value(-900, -900);
        meter->isRMS = false;
        meter->isStereo = (i % 2) == 1;
        meter->setFixedSize(kMeterSize);
        meters.push_back(std::move(meter));
    }

    QImage panel(kMeterSize.width() * kChannels, kMeterSize.height() * kKinds,
                 QImage::Format_ARGB32_Premultiplied);
    panel.fill(Qt::black);
    QPainter painter(&panel);

    const auto paintFrame = [&](int frame) {
        for (int i = 0; i < int(meters.size()); ++i) {
            PyMeter& meter = *meters[size_t(i)];
            meter.set_value(levelAt(frame, i, 0), levelAt(frame, i, 1));
            painter.save();
            painter.translate((i % kChannels) * kMeterSize.width(),
                              (i / kChannels) * kMeterSize.height());
            painter.setClipRect(QRect(QPoint(0, 0), kMeterSize));
            meter.paintMeter(painter);
            painter.restore();
        }
    };

    paintFrame(0); // builds the cached backgrounds, as the first refresh does
    QElapsedTimer timer;
    timer.start();
    for (int frame = 1; frame <= frames; ++frame) {
        paintFrame(frame);
    }
    const double perFrameMs = double(timer.nsecsElapsed()) / 1e6 / frames;
    painter.end();
    std::printf("meters: %d, frames: %d, %.3f ms per frame (target < 2 ms)\n", int(meters.size()),
                frames, perFrameMs);
    if (argc > 2) {
        panel.save(QString::fromLocal8Bit(argv[2]));
    }
    return 0;
}
