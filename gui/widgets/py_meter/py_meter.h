#pragma once
// Self-painted vertical level meter (mono or stereo) with peak hold and an optional mean.

#include <QLine>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

class QGraphicsDropShadowEffect;

namespace py_meter {

// The meter's style sheet, applied under the object name "Meter".
extern const QString style;

// Constructor arguments in their documented order, with their defaults.
struct Params {
    double leftValue = -600;
    double rightValue = -600;
    int meter_width = 14;
    bool is_rounded = false;
    double max_leftValue = 0;
    double max_rightValue = 0;
    double min_leftValue = -600;
    double min_rightValue = -600;
    QString startColor = "#007878";
    QString meter_color_12dB = "#00a0a0";
    QString meter_color_6dB = "#00dcdc";
    QString meter_color_3dB = "#00ff00";
    QString endColor = "#00ffff";
    bool enable_text = true;
    QString meter_text_color = "#ff79c6";
    QString font_family = "Segoe UI";
    int font_size = 6;
    QString suffix = "dB";
    QString text_color = "#FFFFFF";
    bool enable_bg = true;
    QString bg_color = "#44475a";
    int text_height = 10;
    int clipKeepTimes = 10;
    int level_rms_times = 2;
    double meter_dB = 8;
    bool isRMS = true;
    bool isStereo = false;
    QWidget* parent = nullptr;
};

// Bars and peak lines of one paint, in whole pixels.
struct Layout {
    QRect leftBar;
    QRect rightBar; // empty in mono
    QLine leftPeak;
    QLine rightPeak;
};

// v and p are level and peak above the range bottom, already clamped to the range.
Layout layout(QSize size, int meterWidth, int textHeight, bool stereo, double vL, double vR,
              double pL, double pR, double spanL, double spanR);

// Number of scale rows for a range reaching down to minLeft (tenths of dB); 0 for none.
int scaleSteps(double minLeft, double meterDb, int rowsHeight);
// Label of scale row i >= 1: "-8", "-16" for whole steps, "-7.5", "-15.0" for real ones.
QString scaleLabel(int row, double meterDb);
// Height of a widget made without a parent; the gradient ends text_height above it.
constexpr int gradientHeight = 480;

// Where scale row i's label is drawn (centred) and in which point size: "0" in 6 pt and a
// box of 6 px, every further label in 5 pt and a box of 15 px, centred on the meter.
struct LabelBox {
    QRect rect;
    int fontSize;
};
LabelBox scaleLabelBox(int row, double width, double y, int textHeight);

// Peak read-out: tenths of dB shown in dB with one decimal ("-12.3", "-0.0", "-125.0").
QString peakText(double peak);

} // namespace py_meter

class PyMeter : public QWidget {
    Q_OBJECT

public:
    using Params = py_meter::Params;

    explicit PyMeter(const Params& params = {});

    // A new pair of levels in tenths of dB; a repeat of the last accepted pair is skipped.
    void set_value(double newLeft, double newRight);
    void add_shadow(bool enable);

    // Paints the meter at the painter's origin; the paint event and the benchmark use it.
    void paintMeter(QPainter& painter);

    double leftValue;
    double rightValue;
    int meter_width;
    bool progress_rounded_cap;
    double max_leftValue;
    double max_rightValue;
    double min_leftValue;
    double min_rightValue;
    QString startColor;
    QString meter_color_12dB;
    QString meter_color_6dB;
    QString meter_color_3dB;
    QString endColor;
    bool enable_text;
    QString meter_text_color;
    QString font_family;
    int font_size;
    QString suffix;
    QString text_color;
    bool enable_bg;
    QString bg_color;
    int text_height;
    int clipKeepTimes;
    int level_rms_times;
    double meter_dB;
    bool isRMS;
    bool isStereo;

    double old_leftValue;
    double old_rightValue;
    std::vector<double> leftValue_vector;
    std::vector<double> rightValue_vector;
    double peek_leftValue = 0;
    double peek_rightValue = 0;
    int leftPeekCount = 4000;
    int rightPeekCount = 4000;
    QLinearGradient gradient;
    QPainter paint;
    QPen pen;
    std::optional<int> meter_step;
    QGraphicsDropShadowEffect* shadow = nullptr;

protected:
    bool event(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the cached background was drawn from; any difference redraws it.
    struct BackgroundKey {
        QSize size;
        qreal dpr = 0;
        QString bg_color;
        QString meter_text_color;
        QString font_family;
        double min_leftValue = 0;
        double meter_dB = 0;
        int text_height = 0;
        qint64 underlay = 0;
        bool operator==(const BackgroundKey&) const = default;
    };
    // The read-out's characters, drawn once per font and colour and copied per paint.
    struct GlyphAtlas {
        QString family;
        int size = -1;
        QString colour;
        qreal dpr = 0;
        QPixmap pixmap;
        int cell = 0;
        int height = 0;
        std::array<double, 12> advance{};
    };

    void refreshUnderlay(qreal dpr);
    void holdPeak(double level, double& peak, int& count) const;
    void showMean(std::vector<double>& history, double& shown) const;
    void keepLast(std::vector<double>& history) const;
    int rmsLength() const;
    void ensureBackground(qreal dpr);
    void drawScale(QPainter& painter, int steps) const;
    void ensureGradientStops();
    void ensureLit(qreal dpr, const QRect& leftBar, const QRect& rightBar);
    void ensureGlyphs(qreal dpr);
    void drawReadOut(QPainter& painter, double peak, const QRect& box) const;
    QRect dirtyRect() const;

    // What the ancestors paint behind the meter, where its rounded corners leave them
    // visible. The meter paints opaque, so a level change repaints the meter alone and
    // never the strips and frames below it.
    QPixmap underlay_;
    QPoint underlayAt_;
    bool underlayStale_ = true;
    BackgroundKey backgroundKey_;
    QPixmap background_;
    int backgroundSteps_ = 0;
    QString stopColors_[5];
    // Bars and peak lines are copied out of these, lit over the whole height.
    struct LitKey {
        QSize size;
        qreal dpr = 0;
        int left = 0, leftWidth = 0, right = 0, rightWidth = 0;
        bool rounded = false;
        bool operator==(const LitKey&) const = default;
    };
    LitKey litKey_;
    bool stopsChanged_ = true;
    QPixmap barLit_;
    QPixmap peakLit_;
    GlyphAtlas glyphs_;
};
