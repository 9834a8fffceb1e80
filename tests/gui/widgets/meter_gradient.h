#pragma once
// The colours a meter's gradient should give, for tests that read a rendered meter's pixels.
#include "gui/widgets/py_meter/py_meter.h"

#include <QColor>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace meter_gradient {

// The colour the meter's gradient gives the pixel row y: its stops at 0, 0.1, 0.2, 0.3 and 1
// of the height a parentless widget starts with, less one text row; padded beyond.
inline QColor colourAt(const PyMeter& m, int y) {
    const std::pair<double, QColor> stops[] = {{0.0, QColor(m.endColor)},
                                               {0.1, QColor(m.meter_color_3dB)},
                                               {0.2, QColor(m.meter_color_6dB)},
                                               {0.3, QColor(m.meter_color_12dB)},
                                               {1.0, QColor(m.startColor)}};
    const double t = std::clamp((y + 0.5) / (480.0 - m.text_height), 0.0, 1.0);
    for (std::size_t i = 1; i < std::size(stops); ++i) {
        if (t <= stops[i].first) {
            const auto& [from, a] = stops[i - 1];
            const auto& [to, b] = stops[i];
            const double f = (t - from) / (to - from);
            const auto mix = [f](int x, int z) { return int(std::lround(x + (z - x) * f)); };
            return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()),
                          mix(a.blue(), b.blue()));
        }
    }
    return stops[std::size(stops) - 1].second;
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 4) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace meter_gradient
