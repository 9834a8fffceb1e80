#pragma once
// Soft-shadow graphics effects: light on the two sides facing the origin corner, shadow on
// the two others, painted outside the widget's rounded outline or inside its edges.

#include <QColor>
#include <QConicalGradient>
#include <QGradientStops>
#include <QGraphicsEffect>
#include <QLinearGradient>
#include <QPixmap>
#include <QRadialGradient>
#include <array>

namespace py_neumorphism {

// The corners clockwise from the top left; a corner's index is its quarter-turn count.
inline constexpr std::array<Qt::Corner, 4> cornerShift = {
    Qt::TopLeftCorner, Qt::TopRightCorner, Qt::BottomRightCorner, Qt::BottomLeftCorner};

// Quarter turns of a corner, 0 to 3.
int quarterTurns(Qt::Corner corner);

// What the two effects share: colours, stops, band gradients, corner pieces and setters.
class NeumorphismEffect : public QGraphicsEffect {
    Q_OBJECT

public:
    int distance() const { return _distance; }
    void setDistance(int distance);
    Qt::Corner origin() const { return _origin; }
    void setOrigin(Qt::Corner origin);
    void setOrigin(int origin);
    int clipRadius() const { return _clipRadius; }
    void setClipRadius(double radius);
    // Only two of Qt's global colour constants take effect; other colours are ignored.
    void setColors(Qt::GlobalColor light, Qt::GlobalColor dark);
    void setColors(const QColor& light, const QColor& dark);

    QRectF boundingRectFor(const QRectF& rect) const override;

    QLinearGradient _leftGradient;
    QLinearGradient _topGradient;
    QLinearGradient _rightGradient;
    QLinearGradient _bottomGradient;
    QRadialGradient _radial;
    QConicalGradient _conical;
    Qt::Corner _origin;
    int _clipRadius = 0;
    QColor _baseStart;
    QColor _baseStop;
    QColor _shadowStart;
    QColor _shadowStop;
    QGradientStops lightSideStops;
    QGradientStops shadowSideStops;
    QGradientStops cornerStops;
    int _distance = 1;
    QPixmap topLeft;
    QPixmap topRight;
    QPixmap bottomRight;
    QPixmap bottomLeft;

protected:
    enum class Side { Outside, Inside };

    // Band gradients run from the widget's edge (stop 0) outward or inward.
    NeumorphismEffect(Side side, int distance, const QColor& lightColor, const QColor& darkColor,
                      int clipRadius, Qt::Corner origin);

    void _setColors(const QColor& color1, const QColor& color2);
    void _setOrigin(Qt::Corner origin);
    void _setClipRadius(double radius);
    void _setDistance(int distance);
    QPixmap _getCornerPixmap(const QRectF& rect, const QGradient& grad1,
                             const QGradient* grad2 = nullptr) const;
    // Draws the source widget clipped to its (rounded) rectangle; returns that rectangle.
    QRectF drawClippedSource(QPainter* painter);

    // Where the four bands and the four corner pieces stand, in device coordinates.
    struct BandLayout {
        QRectF left, top, right, bottom;
        QPointF topLeft, topRight, bottomRight, bottomLeft;
    };
    // The layout around (outside) or within (inside) the source rectangle `s`.
    virtual BandLayout bandLayout(const QRectF& s) const = 0;
    // The clipped source, then the bands and corner pieces where bandLayout() puts them.
    void draw(QPainter* painter) override;

private:
    QGradientStops tileStops(const QColor& start, const QColor& stop) const;

    Side side_;
};

} // namespace py_neumorphism

// The widget stands out of its background: the bands lie outside its outline.
class OutsideNeumorphismEffect : public py_neumorphism::NeumorphismEffect {
    Q_OBJECT

public:
    explicit OutsideNeumorphismEffect(int distance = 4,
                                      const QColor& lightColor = QColor("#FFFFFF"),
                                      const QColor& darkColor = QColor("#7d7d7d"),
                                      int clipRadius = 4, Qt::Corner origin = Qt::TopLeftCorner);

protected:
    BandLayout bandLayout(const QRectF& s) const override;
};

// The widget is pressed into its background: the bands lie inside its edges.
class InsideNeumorphismEffect : public py_neumorphism::NeumorphismEffect {
    Q_OBJECT

public:
    explicit InsideNeumorphismEffect(int distance = 4, const QColor& lightColor = QColor("#FFFFFF"),
                                     const QColor& darkColor = QColor("#7d7d7d"),
                                     int clipRadius = 4, Qt::Corner origin = Qt::BottomRightCorner);

protected:
    BandLayout bandLayout(const QRectF& s) const override;
};
