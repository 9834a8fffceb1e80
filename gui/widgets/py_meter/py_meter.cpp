/*
 * Turns pairs of levels in tenths of dB into bars, held peaks and a numeric peak read-out.
 * set_value updates histories, peaks and shown levels, then requests a repaint of the area that
 * depends on them. A paint first brings cached pixmaps up to date (what lies behind, the
 * background with its scale, bars and peak lines lit over the full height, the digits) and then
 * copies the wanted rows out of them. The order matters: the background is built on the underlay,
 * and the lit pixmaps need the gradient stops set first.
 */
#include "gui/widgets/py_meter/py_meter.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLocale>
#include <QPaintDevice>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace py_meter {

const QString style = QStringLiteral(R"(
#Meter {
    /*背景采用渐变色*/
    background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0.1, y2:0.1, stop:0 rgba(30, 30, 30, 80), stop:1 rgba(60, 60, 60, 80));
    border-radius: 3px;
    border: 1px solid qlineargradient(spread:pad, x1:0, y1:0, x2:0.2, y2:0.2, stop:0 rgba(200, 200, 200, 80), stop:1 rgba(0, 0, 0, 120));
}
)");

namespace {

// Bar height as a share of the span; a zero or broken span shows nothing.
double share(double above, double span) {
    // A NaN span fails the first comparison, so it also ends as 0. Half a range, 300 of 600, gives
    // 0.5.
    return (span > 0 && std::isfinite(span)) ? above / span : 0.0;
}

// Level above the bottom of its range, kept inside [floor, span].
double clampToRange(double level, double bottom, double span, double floor) {
    const double above = level - bottom;
    // NaN compares false with everything, so it needs its own test. A level of -900 over a bottom
    // of -600 is -300 above it and becomes the floor.
    if (std::isnan(above) || above < floor) {
        return floor;
    }
    return above > span ? span : above;
}

// Converts a signed height into a QRect with a positive one: baseline 470 and height -235 give top
// 235 and height 235. Fractions are cut towards zero.
QRect barRect(double x, double baseline, double width, double height) {
    const int top = int(baseline);
    const int h = int(height); // negative: the bar rises from the baseline
    return QRect(int(x), top + h, std::max(0, int(width)), -h);
}

// Share 1 puts the line at row 0 and share 0 on the baseline; 0.75 over a baseline of 470 gives
// 117.5, cut to row 117.
QLine peakLine(double x1, double x2, double baseline, double peakShare) {
    const int y = int(baseline * (1 - peakShare));
    return QLine(int(x1), y, int(x2), y);
}

} // namespace

// The baseline leaves room below for the read-out, one text row in mono and two in stereo. For a
// 40 x 480 mono meter with width 14 and text height 10, c is 13 and the baseline 470, so a
// half-full bar is 14 wide at x 13, from row 235 down. In stereo the baseline is 460 and the bars
// are 6 wide at x 12 and 21.
Layout layout(QSize size, int meterWidth, int textHeight, bool stereo, double vL, double vR,
              double pL, double pR, double spanL, double spanR) {
    const double w = size.width();
    const double h = size.height();
    const double th = textHeight;
    const double mw = meterWidth;
    const double c = (w - mw) / 2;
    Layout out;
    if (stereo) {
        const double b = h - 2 * th;
        out.leftBar = barRect(c - 1, b, mw / 2 - 1, -b * share(vL, spanL));
        out.rightBar = barRect(c + mw / 2 + 1, b, mw / 2 - 1, -b * share(vR, spanR));
        out.leftPeak = peakLine(c - 1, c + mw / 2 - 2, b, share(pL, spanL));
        out.rightPeak = peakLine(c + mw / 2 + 1, c + mw, b, share(pR, spanR));
    } else {
        const double b = h - th;
        out.leftBar = barRect(c, b, mw, -b * share(vL, spanL));
        out.leftPeak = peakLine(c, c + mw, b, share(pL, spanL));
    }
    return out;
}

int scaleSteps(double minLeft, double meterDb, int rowsHeight) {
    if (!(meterDb > 0)) {
        return 0; // zero, negative or NaN from the theme: no scale
    }
    // minLeft is in tenths of dB, meterDb in dB: -600 with a step of 8 gives 7.5, cut to 7 rows. A
    // range bottom of zero or above gives no scale.
    const double steps = -minLeft / 10 / meterDb;
    if (!std::isfinite(steps) || steps < 1) {
        return 0;
    }
    // More rows than pixels draws nothing readable; keep the loop bounded.
    return int(std::min(steps, double(std::max(rowsHeight, 1))));
}

QString scaleLabel(int row, double meterDb) {
    const double product = row * meterDb;
    // The step decides the format, not the product, so one scale keeps one style: row 2 of a 7.5
    // step is 15 and still gets its ".0" below.
    if (meterDb == std::trunc(meterDb)) {
        return QStringLiteral("-") + QString::number(qint64(product));
    }
    QString text = QString::number(product, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e')) {
        text += QStringLiteral(".0");
    }
    return QStringLiteral("-") + text;
}

LabelBox scaleLabelBox(int row, double width, double y, int textHeight) {
    const int fontSize = row == 0 ? 6 : 5;
    const double boxWidth = row == 0 ? fontSize : 3 * fontSize;
    return {QRect(int(width / 2 - boxWidth / 2), int(y), int(boxWidth), textHeight), fontSize};
}

QString peakText(double peak) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", peak / 10);
    return QString::fromLatin1(buffer);
}

} // namespace py_meter

// The old levels start equal to the initial ones, so a first set_value with that same pair counts
// as a repeat and changes nothing.
PyMeter::PyMeter(const Params& p)
    : QWidget(p.parent), leftValue(p.leftValue), rightValue(p.rightValue),
      meter_width(p.meter_width), progress_rounded_cap(p.is_rounded),
      max_leftValue(p.max_leftValue), max_rightValue(p.max_rightValue),
      min_leftValue(p.min_leftValue), min_rightValue(p.min_rightValue), startColor(p.startColor),
      meter_color_12dB(p.meter_color_12dB), meter_color_6dB(p.meter_color_6dB),
      meter_color_3dB(p.meter_color_3dB), endColor(p.endColor), enable_text(p.enable_text),
      meter_text_color(p.meter_text_color), font_family(p.font_family), font_size(p.font_size),
      suffix(p.suffix), text_color(p.text_color), enable_bg(p.enable_bg), bg_color(p.bg_color),
      text_height(p.text_height), clipKeepTimes(p.clipKeepTimes),
      level_rms_times(p.level_rms_times), meter_dB(p.meter_dB), isRMS(p.isRMS),
      isStereo(p.isStereo), old_leftValue(p.leftValue), old_rightValue(p.rightValue) {
    // One more than the mean uses, because set_value appends a level before the history is
    // trimmed.
    leftValue_vector.reserve(rmsLength() + 1);
    rightValue_vector.reserve(rmsLength() + 1);
    // The style sheet selects by this object name; with another name its rule would not match.
    setObjectName(QStringLiteral("Meter"));
    setStyleSheet(py_meter::style);
    // Promises Qt that every pixel gets painted, so Qt does not erase the area first. paintMeter
    // has to keep that promise.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Fixed at the height of a meter made without a parent, whatever parent and height this
    // one has: the colour of a row depends on its distance from the top alone, so the
    // brighter stops stand at the same rows on every meter.
    gradient = QLinearGradient(0, 0, 0, py_meter::gradientHeight - text_height);
}

// At least 1, so that a zero or negative setting neither divides by zero nor becomes a huge
// size_t.
int PyMeter::rmsLength() const {
    return std::max(level_rms_times, 1);
}

// A higher level becomes the peak at once. Otherwise the peak stays for clipKeepTimes calls and
// drops to the current level on the next: with 10, on the 11th call in a row that does not exceed
// it. The hold is counted in accepted level pairs, not in time. The large starting counts let the
// first level replace the initial peak of 0 immediately.
void PyMeter::holdPeak(double level, double& peak, int& count) const {
    if (level > peak) {
        count = 0;
        peak = level;
        return;
    }
    count += 1;
    if (count > clipKeepTimes) {
        peak = level;
        count = 0;
    }
}

void PyMeter::showMean(std::vector<double>& history, double& shown) const {
    const auto length = size_t(rmsLength());
    // The shown level stays as it was until the history holds more than the mean needs. With a
    // length of 2, levels -300 and -200 change nothing; a third of -100 drops the first and shows
    // -150.
    if (history.size() <= length) {
        return; // still warming up
    }
    history.erase(history.begin(), history.end() - qsizetype(length));
    double sum = 0;
    for (const double level : history) {
        sum += level;
    }
    shown = sum / double(length);
}

// Bounds the history while the mean is off, and leaves recent levels there should isRMS be
// switched on later.
void PyMeter::keepLast(std::vector<double>& history) const {
    const auto length = size_t(rmsLength());
    if (history.size() > length) {
        history.erase(history.begin(), history.end() - qsizetype(length));
    }
}

void PyMeter::set_value(double newLeft, double newRight) {
    // Rejects the whole pair before any state changes; std::clamp would let a NaN through.
    if (std::isnan(newLeft) || std::isnan(newRight)) {
        return; // not a level
    }
    // Infinite levels would turn the mean into NaN; far beyond any range is the same picture.
    constexpr double kFar = 1e12;
    newLeft = std::clamp(newLeft, -kFar, kFar);
    newRight = std::clamp(newRight, -kFar, kFar);
    // Compared with the last raw pair, not the shown mean. A skipped repeat advances neither the
    // mean nor the peak hold.
    if (newLeft == old_leftValue && newRight == old_rightValue) {
        return;
    }
    old_leftValue = newLeft;
    old_rightValue = newRight;
    leftValue_vector.push_back(newLeft);
    holdPeak(newLeft, peek_leftValue, leftPeekCount);
    if (isStereo) {
        rightValue_vector.push_back(newRight);
        holdPeak(newRight, peek_rightValue, rightPeekCount);
    }
    if (isRMS) {
        showMean(leftValue_vector, leftValue);
        if (isStereo) {
            showMean(rightValue_vector, rightValue);
        }
    } else {
        leftValue = newLeft;
        rightValue = newRight;
        keepLast(leftValue_vector);
        keepLast(rightValue_vector);
    }
    update(dirtyRect());
}

QRect PyMeter::dirtyRect() const {
    // The bars' column and the read-out rows; the scale at the sides does not change.
    const int c = (width() - meter_width) / 2;
    // Three spare pixels on each side take in the outline and the caps of the peak lines, which
    // reach past the bars. A width of 40 with a 14 px meter gives columns 10 to 29.
    QRect dirty(c - 3, 0, meter_width + 6, height());
    if (enable_text) {
        const int th = std::max(text_height, 0);
        dirty |= QRect(0, height() - 2 * th, width(), 2 * th);
    }
    return dirty;
}

// Passing false leaves a shadow set earlier in place. The widget owns its effect, and setting a
// new one deletes the previous one.
void PyMeter::add_shadow(bool enable) {
    if (!enable) {
        return;
    }
    shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 220, 220, 220));
    setGraphicsEffect(shadow);
}

void PyMeter::mouseDoubleClickEvent(QMouseEvent* /*event*/) {
    leftValue_vector.clear();
    rightValue_vector.clear();
    // -900 lies below the default range, so bars and peaks fall to the bottom and the read-out
    // shows -90.0. The old pair is kept, so a repeat of it is still skipped after the reset.
    leftValue = rightValue = peek_leftValue = peek_rightValue = -900;
    leftPeekCount = rightPeekCount = 1000;
    update();
}

bool PyMeter::event(QEvent* event) {
    // The base polishes on Polish, and a style sheet's polish clears the opaque flag.
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
        underlayStale_ = true; // what stands behind may look different now
        setAttribute(Qt::WA_OpaquePaintEvent);
        break;
    default:
        break;
    }
    return handled;
}

// Renders what the ancestors paint behind the meter into a pixmap of device pixels, and keeps it
// until it is marked stale, the meter moves within its window, or its pixel size changes.
void PyMeter::refreshUnderlay(qreal dpr) {
    QWidget* const top = window();
    // mapTo needs a true ancestor, so a meter that is its own window takes the origin instead.
    const QPoint at = top == this ? QPoint() : mapTo(top, QPoint());
    if (!underlayStale_ && at == underlayAt_ &&
        underlay_.size() == (QSizeF(size()) * dpr).toSize()) {
        return;
    }
    underlayStale_ = false;
    underlayAt_ = at;
    underlay_ = QPixmap((QSizeF(size()) * dpr).toSize());
    underlay_.setDevicePixelRatio(dpr);
    underlay_.fill(Qt::transparent);
    std::vector<QWidget*> ancestors;
    // Collected from the nearest parent up to and including the window, then painted in reverse so
    // that nearer ancestors cover farther ones. A meter that is a window has none, and the pixmap
    // stays transparent.
    for (QWidget* w = isWindow() ? nullptr : parentWidget(); w != nullptr;
         w = w->isWindow() ? nullptr : w->parentWidget()) {
        ancestors.push_back(w);
    }
    QPainter painter(&underlay_);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        // Each ancestor alone, without its children, as it paints under the meter.
        const QRect area(mapTo(*it, QPoint()), size());
        (*it)->render(&painter, QPoint(), QRegion(area), QWidget::RenderFlags());
    }
}

void PyMeter::paintEvent(QPaintEvent* /*event*/) {
    // Must come before painting, because the background's key contains the underlay's cache key.
    refreshUnderlay(devicePixelRatioF());
    paint.begin(this);
    paintMeter(paint);
    paint.end();
}

void PyMeter::ensureBackground(qreal dpr) {
    // A newly rendered underlay has a new cache key, so the background copied from it is redrawn
    // too.
    BackgroundKey key{size(),        dpr,      bg_color,    meter_text_color,    font_family,
                      min_leftValue, meter_dB, text_height, underlay_.cacheKey()};
    if (key == backgroundKey_ && !background_.isNull()) {
        return;
    }
    backgroundKey_ = std::move(key);
    background_ = QPixmap(size() * dpr);
    background_.setDevicePixelRatio(dpr);
    background_.fill(Qt::transparent);
    QPainter painter(&background_);
    if (!underlay_.isNull()) {
        painter.drawPixmap(0, 0, underlay_);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor bg(bg_color);
    painter.setBrush(bg);
    painter.setPen(QPen(QBrush(bg), 0));
    painter.drawRoundedRect(QRect(0, 0, width(), height()), 4, 4);
    // Kept in a member because paintMeter needs the row count also when the background comes from
    // the cache.
    backgroundSteps_ = py_meter::scaleSteps(min_leftValue, meter_dB, height() - text_height);
    drawScale(painter, backgroundSteps_);
}

void PyMeter::drawScale(QPainter& painter, int steps) const {
    painter.setPen(QPen(QColor(meter_text_color), 1));
    const double w = width();
    const int th = text_height;
    // Every label is centred over the bars, "0" in a box of 6 px, the others in 15 px; the
    // bars are drawn after the scale, so a level covers the labels it reaches.
    for (int i = 0; i < steps; ++i) {
        // Rows split the height above one text row evenly: 7 steps over 470 px stand about 67 px
        // apart. Each label hangs below its tick, and the ticks fill the outer eighths of the
        // width.
        const double y = i * double(height() - th) / steps;
        const py_meter::LabelBox box = py_meter::scaleLabelBox(i, w, y, th);
        painter.setFont(QFont(font_family, box.fontSize));
        painter.drawText(box.rect, Qt::AlignCenter,
                         i == 0 ? QStringLiteral("0") : py_meter::scaleLabel(i, meter_dB));
        painter.drawLine(0, int(y), int(w / 8), int(y));
        painter.drawLine(int(w / 8 * 7), int(y), int(w), int(y));
    }
}

// The colour members are public and can change at any time, so each paint compares them with the
// copies last used.
void PyMeter::ensureGradientStops() {
    const QString* colours[5] = {&startColor, &meter_color_12dB, &meter_color_6dB, &meter_color_3dB,
                                 &endColor};
    bool same = true;
    for (int i = 0; i < 5; ++i) {
        same = same && stopColors_[i] == *colours[i];
    }
    if (same && !gradient.stops().isEmpty()) {
        return;
    }
    // Positions run from the top: with a gradient 470 px long, 0.1, 0.2 and 0.3 fall on rows 47,
    // 94 and 141, and startColor on the last. Setting a colour at an existing position replaces
    // it, so stops do not pile up.
    constexpr double positions[5] = {1, 0.3, 0.2, 0.1, 0};
    for (int i = 0; i < 5; ++i) {
        stopColors_[i] = *colours[i];
        gradient.setColorAt(positions[i], QColor(*colours[i]));
    }
    stopsChanged_ = true;
}

void PyMeter::ensureLit(qreal dpr, const QRect& leftBar, const QRect& rightBar) {
    // Only horizontal geometry goes into the key. Levels move the bars' tops, which only changes
    // the rows copied later, so a new level does not rebuild these pixmaps.
    LitKey key{size(),
               dpr,
               leftBar.x(),
               leftBar.width(),
               rightBar.x(),
               rightBar.width(),
               progress_rounded_cap};
    if (key == litKey_ && !stopsChanged_ && !barLit_.isNull()) {
        return;
    }
    litKey_ = key;
    stopsChanged_ = false;
    const QBrush brush(gradient);
    const auto lit = [&](QPixmap& pixmap, auto&& drawColumns) {
        pixmap = QPixmap(size() * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        drawColumns(painter);
    };
    // A bar is its rectangle filled and outlined with the gradient.
    lit(barLit_, [&](QPainter& painter) {
        painter.setPen(QPen(brush, 0));
        painter.setBrush(brush);
        // Full height regardless of the level; paintMeter cuts out the rows it needs.
        painter.drawRect(QRect(leftBar.x(), 0, leftBar.width(), height()));
        if (isStereo) {
            painter.drawRect(QRect(rightBar.x(), 0, rightBar.width(), height()));
        }
    });
    // A peak line is three pixels of the gradient across its bar.
    lit(peakLit_, [&](QPainter& painter) {
        QPen line(brush, 3);
        line.setCapStyle(progress_rounded_cap ? Qt::RoundCap : Qt::SquareCap);
        painter.setPen(line);
        const int w = std::max(meter_width, 0);
        const double c = (width() - w) / 2.0;
        // One line per row forms a solid column with the caps' overhang at both sides, so three
        // rows cut at any height look like a peak line there.
        for (int y = 0; y <= height(); y += 1) {
            if (isStereo) {
                painter.drawLine(QLineF(int(c - 1), y, int(c + w / 2.0 - 2), y));
                painter.drawLine(QLineF(int(c + w / 2.0 + 1), y, int(c + w), y));
            } else {
                painter.drawLine(QLineF(int(c), y, int(c + w), y));
            }
        }
    });
}

namespace {

// A character's place here is also its cell in the atlas and its index in the advance array. The
// array size and both loops in ensureGlyphs count 12 and must change together with this string.
constexpr char kGlyphs[] = "0123456789-.";

int glyphIndex(char c) {
    const char* found = std::strchr(kGlyphs, c);
    // strchr also finds the terminating zero, hence the separate test. '-' gives 10 and '.' gives
    // 11.
    return found != nullptr && c != 0 ? int(found - kGlyphs) : -1;
}

} // namespace

void PyMeter::ensureGlyphs(qreal dpr) {
    if (glyphs_.family == font_family && glyphs_.size == font_size &&
        glyphs_.colour == text_color && glyphs_.dpr == dpr) {
        return;
    }
    glyphs_.family = font_family;
    glyphs_.size = font_size;
    glyphs_.colour = text_color;
    glyphs_.dpr = dpr;
    const QFont font(font_family, font_size);
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (int i = 0; i < 12; ++i) {
        glyphs_.advance[size_t(i)] = metrics.horizontalAdvance(QLatin1Char(kGlyphs[i]));
        widest = std::max(widest, glyphs_.advance[size_t(i)]);
    }
    // Two extra pixels leave one on each side of the widest character, which keeps smoothed edges
    // out of the neighbouring cell.
    glyphs_.cell = int(std::ceil(widest)) + 2;
    glyphs_.height = int(std::ceil(metrics.height()));
    glyphs_.pixmap = QPixmap(QSize(glyphs_.cell * 12, glyphs_.height) * dpr);
    glyphs_.pixmap.setDevicePixelRatio(dpr);
    glyphs_.pixmap.fill(Qt::transparent);
    QPainter painter(&glyphs_.pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor(text_color));
    for (int i = 0; i < 12; ++i) {
        painter.drawText(QPointF(i * glyphs_.cell + 1, metrics.ascent()),
                         QString(QLatin1Char(kGlyphs[i])));
    }
}

// Centres the number in its box by adding up the stored advances and copies one glyph at a time. A
// peak of -123 reads "-12.3", or "-12" where the box is too narrow.
void PyMeter::drawReadOut(QPainter& painter, double peak, const QRect& box) const {
    char text[64];
    const auto widthOf = [this](const char* digits) {
        double width = 0;
        for (const char* c = digits; *c != 0; ++c) {
            const int i = glyphIndex(*c);
            width += i >= 0 ? glyphs_.advance[size_t(i)] : 0;
        }
        return width;
    };
    std::snprintf(text, sizeof text, "%.1f", peak / 10);
    double textWidth = widthOf(text);
    if (textWidth > box.width()) {
        // A narrow meter shows whole dB rather than a clipped number.
        std::snprintf(text, sizeof text, "%.0f", peak / 10);
        textWidth = widthOf(text);
    }
    double penX = box.x() + (box.width() - textWidth) / 2;
    const int top = box.y() + (box.height() - glyphs_.height) / 2;
    const qreal dpr = glyphs_.dpr;
    for (const char* c = text; *c != 0; ++c) {
        const int i = glyphIndex(*c);
        if (i < 0) {
            continue; // "nan" and the like have no glyphs; levels are never that
        }
        // The source rectangle is in the pixmap's device pixels, the target in logical ones.
        const QRectF source(i * glyphs_.cell * dpr, 0, glyphs_.cell * dpr, glyphs_.height * dpr);
        // Whole pixels keep the glyphs sharp, and the 1 undoes the inset they were drawn with.
        // penX itself stays unrounded, so rounding errors do not add up along the number.
        const QRectF target(std::round(penX) - 1, top, glyphs_.cell, glyphs_.height);
        painter.drawPixmap(target, glyphs_.pixmap, source);
        penX += glyphs_.advance[size_t(i)];
    }
}

void PyMeter::paintMeter(QPainter& painter) {
    const double spanL = max_leftValue - min_leftValue;
    const double spanR = max_rightValue - min_rightValue;
    // Levels become distances above the range bottom: in -600 to 0, -150 becomes 450. A peak may
    // reach 0, while a shown level stops at 1.
    const double pL = py_meter::clampToRange(peek_leftValue, min_leftValue, spanL, 0);
    const double vL = py_meter::clampToRange(leftValue, min_leftValue, spanL, 1);
    const double pR =
        isStereo ? py_meter::clampToRange(peek_rightValue, min_rightValue, spanR, 0) : 0;
    const double vR = isStereo ? py_meter::clampToRange(rightValue, min_rightValue, spanR, 1) : 0;

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // The meter paints every pixel of its rectangle (it is opaque to Qt): the background
    // replaces what the last paint left, corners included. In a window the underlay makes it
    // opaque already; blending it then takes Qt's fast path for rectangles.
    if (underlay_.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    }
    if (enable_bg) {
        ensureBackground(painter.device()->devicePixelRatioF());
        painter.drawPixmap(0, 0, background_);
        meter_step = backgroundSteps_;
        // The read-out takes the size of the scale's last label: 6 pt for a lone "0", otherwise 5
        // pt. The configured size is used only without a background or scale rows.
        if (backgroundSteps_ >= 2) {
            font_size = 5;
        } else if (backgroundSteps_ == 1) {
            font_size = 6;
        }
    } else if (underlay_.isNull()) {
        // Under the Source mode set above, this clears the old pixels; blended normally, a
        // transparent fill would leave them.
        painter.fillRect(rect(), Qt::transparent);
    } else {
        painter.drawPixmap(0, 0, underlay_);
    }

    // The lit pixmaps are transparent beside the bars. Copied in Source mode, their rows would
    // wipe out the background and scale.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    ensureGradientStops();
    const py_meter::Layout bars =
        py_meter::layout(size(), std::max(meter_width, 0), std::max(text_height, 0), isStereo, vL,
                         vR, pL, pR, spanL, spanR);
    const qreal dpr = painter.device()->devicePixelRatioF();
    ensureLit(dpr, bars.leftBar, bars.rightBar);
    const auto blit = [&](const QPixmap& lit, const QRect& area) {
        // Clipped once for both rectangles, so source and target stay aligned and nothing outside
        // the pixmap is read.
        const QRect clipped = area & QRect(0, 0, width(), height());
        if (clipped.isEmpty()) {
            return;
        }
        const QRectF source(clipped.x() * dpr, clipped.y() * dpr, clipped.width() * dpr,
                            clipped.height() * dpr);
        painter.drawPixmap(QRectF(clipped), lit, source);
    };
    // Whole rows of each half are copied: the outline reaches past the bar's rectangle.
    const int split = isStereo ? bars.rightBar.x() - 1 : width();
    const auto barRows = [](const QRect& bar, int fromX, int toX) {
        // The extra row holds the lower outline: a bar from row 235 with height 235 copies rows
        // 235 to 470.
        return QRect(fromX, bar.y(), toX - fromX, bar.height() + 1);
    };
    const auto peakRows = [](const QLine& line, int fromX, int toX) {
        // The line is three pixels thick, so a peak at row 117 takes rows 116 to 118. Peaks are
        // copied after their bar and lie on top of it.
        return QRect(fromX, line.y1() - 1, toX - fromX, 3);
    };
    blit(barLit_, barRows(bars.leftBar, 0, split));
    blit(peakLit_, peakRows(bars.leftPeak, 0, split));
    if (isStereo) {
        blit(barLit_, barRows(bars.rightBar, split, width()));
        blit(peakLit_, peakRows(bars.rightPeak, split, width()));
    }

    if (enable_text) {
        // Comes after the background step, which may just have changed font_size.
        ensureGlyphs(dpr);
        const int th = std::max(text_height, 0);
        const int h = height();
        if (isStereo) {
            // The text shows the held peak itself, not the value clamped for drawing, so it can
            // lie outside the range. Left stands above right, in the two rows layout kept free
            // below the baseline.
            drawReadOut(painter, peek_leftValue, QRect(0, h - 2 * th, width(), th));
            drawReadOut(painter, peek_rightValue, QRect(0, h - th, width(), th));
        } else {
            drawReadOut(painter, peek_leftValue, QRect(0, h - th, width(), th));
        }
    }
}
