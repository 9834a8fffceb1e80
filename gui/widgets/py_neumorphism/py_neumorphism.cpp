/*
 * Paints a widget's picture clipped to its rectangle, then frames it with four gradient bands and
 * four corner pixmaps that fade from full colour to clear. The setters funnel into _setColors,
 * _setOrigin, _setClipRadius and _setDistance, which keep the gradient stops and pre-rendered
 * corners in step, so draw() just places finished parts. Parts are defined for a top-left origin
 * and moved round by quarter turns for the other corners. Colours and clip radius must be in place
 * before _setDistance() runs, because it renders the corners from them. The two derived classes
 * differ in their side and in bandLayout().
 */
#include "gui/widgets/py_neumorphism/py_neumorphism.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>

namespace py_neumorphism {

// The position in cornerShift is the answer, so bottom right gives 2 and bottom left 3; a value
// that is not in the table counts as 0, the unrotated case.
int quarterTurns(Qt::Corner corner) {
    const auto it = std::find(cornerShift.begin(), cornerShift.end(), corner);
    return it == cornerShift.end() ? 0 : int(it - cornerShift.begin());
}

namespace {

// In this mode gradient coordinates run from 0 to 1 across whatever shape is filled, so the same
// gradients fit bands of any length and need no rebuild when the widget is resized.
void objectBounding(QGradient& g) {
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
}

// Keeps the red, green and blue parts and clears the alpha, so a gradient between the two colours
// fades out without drifting to another hue.
QColor transparentCopy(const QColor& colour) {
    QColor copy = colour;
    copy.setAlpha(0);
    return copy;
}

} // namespace

NeumorphismEffect::NeumorphismEffect(Side side, int distance, const QColor& lightColor,
                                     const QColor& darkColor, int clipRadius, Qt::Corner origin)
    : QGraphicsEffect(nullptr), _origin(origin), side_(side) {
    // Each band's gradient starts at the widget's edge.
    if (side == Side::Outside) {
        _leftGradient = QLinearGradient(1, 0, 0, 0);
        _topGradient = QLinearGradient(0, 1, 0, 0);
        _rightGradient = QLinearGradient(0, 0, 1, 0);
        _bottomGradient = QLinearGradient(0, 0, 0, 1);
    } else {
        _leftGradient = QLinearGradient(0, 0, 1, 0);
        _topGradient = QLinearGradient(0, 0, 0, 1);
        _rightGradient = QLinearGradient(1, 0, 0, 0);
        _bottomGradient = QLinearGradient(0, 1, 0, 0);
    }
    _radial = QRadialGradient(0.5, 0.5, 0.5);
    _conical = QConicalGradient(0.5, 0.5, 0);
    for (QGradient* g :
         std::initializer_list<QGradient*>{&_leftGradient, &_topGradient, &_rightGradient,
                                           &_bottomGradient, &_radial, &_conical}) {
        objectBounding(*g);
    }
    const int d = std::max(0, distance);
    // The radius may not exceed the distance: distance 10 with radius 15 stores 10. It is set
    // before the two calls below because _setDistance() sizes and clips the corner pieces with it.
    _clipRadius = std::min(d, std::max(0, clipRadius));
    _setColors(lightColor, darkColor);
    _setDistance(d);
}

void NeumorphismEffect::setDistance(int distance) {
    if (distance == _distance) {
        return;
    }
    _setDistance(distance);
    // boundingRectFor() depends on _distance, so Qt has to be told that the painted area changed;
    // a plain update() would leave the old area in use.
    updateBoundingRect();
}

void NeumorphismEffect::setOrigin(Qt::Corner origin) {
    if (origin == _origin) {
        return;
    }
    // The first call hands the bands their new stops, the second renders the corner pieces again
    // for the new rotation. Leaving one out would put light bands beside dark corners.
    _setOrigin(origin);
    _setDistance(_distance);
    update();
}

// The number is a Qt::Corner value, not a count of quarter turns: 2 is the bottom left corner, for
// which quarterTurns() gives 3.
void NeumorphismEffect::setOrigin(int origin) {
    if (origin < 0 || origin > 3) {
        return; // not a corner
    }
    setOrigin(Qt::Corner(origin));
}

void NeumorphismEffect::setClipRadius(double radius) {
    if (radius == _clipRadius) {
        return;
    }
    _setClipRadius(radius);
    update();
}

void NeumorphismEffect::setColors(Qt::GlobalColor light, Qt::GlobalColor dark) {
    _setColors(QColor(light), QColor(dark));
    _setDistance(_distance);
    update();
}

void NeumorphismEffect::setColors(const QColor& /*light*/, const QColor& /*dark*/) {}

// The margin is one _distance on each side for both kinds of effect. drawClippedSource() relies on
// exactly this margin when it positions the source pixmap, so the two must change together.
QRectF NeumorphismEffect::boundingRectFor(const QRectF& rect) const {
    return rect.adjusted(-_distance, -_distance, _distance, _distance);
}

void NeumorphismEffect::_setColors(const QColor& color1, const QColor& color2) {
    _baseStart = color1;
    _baseStop = transparentCopy(color1);
    _shadowStart = color2;
    _shadowStop = transparentCopy(color2);
    lightSideStops = {{0, _baseStart}, {1, _baseStop}};
    shadowSideStops = {{0, _shadowStart}, {1, _shadowStop}};
    // These stops are for the conical overlay on the two corners where light meets shadow: dark at
    // the seam, clear a quarter turn to either side of it.
    cornerStops = {{0, _shadowStart}, {0.25, _shadowStop}, {0.75, _shadowStop}, {1, _shadowStart}};
    _setOrigin(_origin);
}

void NeumorphismEffect::_setOrigin(Qt::Corner origin) {
    _origin = origin;
    const int shift = quarterTurns(origin);
    const std::array<const QGradientStops*, 4> unrotated = {&lightSideStops, &lightSideStops,
                                                            &shadowSideStops, &shadowSideStops};
    const std::array<QLinearGradient*, 4> bands = {&_leftGradient, &_topGradient, &_rightGradient,
                                                   &_bottomGradient};
    for (int k = 0; k < 4; ++k) {
        // The index steps back by the shift, and the added 4 keeps it from going negative. With
        // the origin at the top right (shift 1), left takes entry 3 and bottom entry 2, both
        // shadow, while top takes 0 and right takes 1, both light.
        bands[k]->setStops(*unrotated[(k - shift + 4) % 4]);
    }
}

void NeumorphismEffect::_setClipRadius(double radius) {
    // The fraction is cut off and the result held between 0 and _distance, so 3.7 becomes 3. The
    // corner pieces depend on the radius, hence the rebuild that follows.
    _clipRadius = std::min(_distance, std::max(0, int(radius)));
    _setDistance(_distance);
}

QGradientStops NeumorphismEffect::tileStops(const QColor& start, const QColor& stop) const {
    // The share of the gradient radius that belongs to the rounded corner itself. With distance 4
    // and radius 4 it is 0.5, so the fade covers just the outer 4 of 8 pixels.
    const double g = _clipRadius != 0 ? double(_clipRadius) / (_distance + _clipRadius) : 0.0;
    if (side_ == Side::Outside) {
        return {{g, start}, {1, stop}}; // full next to the widget, fading outward
    }
    return {{g, stop}, {1, start}}; // clear toward the middle, full at the rim
}

void NeumorphismEffect::_setDistance(int distance) {
    // At least 1, so the corner pixmaps are never empty and tileStops() never divides by zero. The
    // clip radius is then cut to fit; a later, larger distance does not bring the old radius back.
    _distance = std::max(1, distance);
    _clipRadius = std::min(_clipRadius, _distance);
    const double D = _distance + _clipRadius;
    // The square holds a full circle of radius D, while each pixmap is D wide and shows one
    // quadrant. Shifting the square by -D in x, y or both selects the right, bottom or bottom
    // right quadrant.
    const QRectF r(0, 0, 2 * D, 2 * D);

    _radial.setStops(tileStops(_baseStart, _baseStop));
    std::array<QPixmap, 4> built; // top-left, top-right, bottom-right, bottom-left
    built[0] = _getCornerPixmap(r, _radial);
    // Conical angles run counterclockwise from three o'clock. Here the shadow starts practically
    // there and is clear at twelve, so this piece joins a light top band to a dark right one. At
    // 270 it starts at six o'clock and is clear at nine, which suits the bottom left piece.
    _conical.setAngle(359.9);
    _conical.setStops(cornerStops);
    built[1] = _getCornerPixmap(r.translated(-D, 0), _radial, &_conical);
    _conical.setAngle(270);
    _conical.setStops(cornerStops);
    built[3] = _getCornerPixmap(r.translated(0, -D), _radial, &_conical);
    // The radial gradient is switched to the shadow colour only now, as the three pieces above
    // need it in the light colour.
    _radial.setStops(tileStops(_shadowStart, _shadowStop));
    built[2] = _getCornerPixmap(r.translated(-D, -D), _radial);

    const int shift = quarterTurns(_origin);
    if (shift != 0) {
        QTransform turn;
        // Each piece is turned clockwise and then stored as many places further on. With shift 1
        // the all-light piece built for the top left ends up, turned by 90 degrees, as topRight.
        turn.rotate(shift * 90);
        for (QPixmap& piece : built) {
            piece = piece.transformed(turn, Qt::SmoothTransformation);
        }
    }
    std::array<QPixmap*, 4> places = {&topLeft, &topRight, &bottomRight, &bottomLeft};
    for (int k = 0; k < 4; ++k) {
        *places[(k + shift) % 4] = built[k];
    }
}

QPixmap NeumorphismEffect::_getCornerPixmap(const QRectF& rect, const QGradient& grad1,
                                            const QGradient* grad2) const {
    const int side = _distance + _clipRadius;
    QPixmap pixmap(side, side);
    // A new pixmap has undefined content, and whatever the clip leaves out has to stay clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (_clipRadius > 1) {
        QPainterPath clip;
        if (side_ == Side::Outside) {
            // Cut the widget's rounded corner out of the piece.
            const double disc = 2.0 * _clipRadius - 1;
            // Under the path's default odd-even rule the ellipse inside the rectangle becomes a
            // hole. For radius 4 the hole is 7 wide, so the piece reaches half a pixel under the
            // widget's outline.
            clip.addRect(rect);
            clip.addEllipse(
                QRectF(rect.center().x() - disc / 2, rect.center().y() - disc / 2, disc, disc));
        } else {
            clip.addEllipse(rect); // keep the quarter ring, leave the outer corner clear
        }
        painter.setClipPath(clip);
    }
    painter.fillRect(rect, grad1);
    if (grad2 != nullptr) {
        // SourceAtop keeps the alpha already painted, so the overlay recolours the light piece
        // without spreading beyond its fade.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(rect, *grad2);
    }
    painter.end();
    return pixmap;
}

QRectF NeumorphismEffect::drawClippedSource(QPainter* painter) {
    const QRectF source = sourceBoundingRect(Qt::DeviceCoordinates);
    const double c = _clipRadius;
    const double d = _distance;
    QPainterPath path;
    if (c != 0) {
        path.addRoundedRect(source, c, c);
    } else {
        path.addRect(source);
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset);
    painter->save();
    // Source rectangle and pixmap are in device coordinates, so the painter's own transform must
    // not be applied again; restore() brings it back along with the old clip.
    painter->setTransform(QTransform());
    painter->setClipPath(path);
    // By default sourcePixmap() pads the picture to the effect's bounding rectangle, so its top
    // left lies d to the left of and above the source.
    painter->drawPixmap(QPointF(source.x() - d, source.y() - d), pixmap);
    painter->restore();
    return source;
}

void NeumorphismEffect::draw(QPainter* painter) {
    const QTransform kept = painter->worldTransform();
    painter->setPen(Qt::NoPen);
    // The source goes first because the inside bands lie on top of it. It also leaves the
    // painter's transform as it was, so the transform is reset here for the device coordinates in
    // the layout.
    const BandLayout at = bandLayout(drawClippedSource(painter));
    painter->setWorldTransform(QTransform());
    painter->setBrush(_leftGradient);
    painter->drawRect(at.left);
    painter->setBrush(_topGradient);
    painter->drawRect(at.top);
    painter->setBrush(_rightGradient);
    painter->drawRect(at.right);
    painter->setBrush(_bottomGradient);
    painter->drawRect(at.bottom);
    painter->drawPixmap(at.topLeft, topLeft);
    painter->drawPixmap(at.topRight, topRight);
    painter->drawPixmap(at.bottomRight, bottomRight);
    painter->drawPixmap(at.bottomLeft, bottomLeft);
    painter->setWorldTransform(kept);
}

} // namespace py_neumorphism

OutsideNeumorphismEffect::OutsideNeumorphismEffect(int distance, const QColor& lightColor,
                                                   const QColor& darkColor, int clipRadius,
                                                   Qt::Corner origin)
    : NeumorphismEffect(Side::Outside, distance, lightColor, darkColor, clipRadius, origin) {}

// Corner pieces are d + c wide and overlap the widget by c; the bands fill the gaps between them.
// For a 100 by 40 source at 0,0 with d = c = 4, the top left piece covers -4 to 4 and the left
// band runs from y 4 to 36, where the bottom left piece begins.
auto OutsideNeumorphismEffect::bandLayout(const QRectF& s) const -> BandLayout {
    const double x = s.x(), y = s.y(), w = s.width(), h = s.height();
    const double right = x + w, bottom = y + h;
    const double d = _distance, c = _clipRadius;
    return {.left = QRectF(x - d, y + c, d, h - 2 * c),
            .top = QRectF(x + c, y - d, w - 2 * c, d),
            .right = QRectF(right, y + c, d, h - 2 * c),
            .bottom = QRectF(x + c, bottom, w - 2 * c, d),
            .topLeft = QPointF(x - d, y - d),
            .topRight = QPointF(right - c, y - d),
            .bottomRight = QPointF(right - c, bottom - c),
            .bottomLeft = QPointF(x - d, bottom - c)};
}

InsideNeumorphismEffect::InsideNeumorphismEffect(int distance, const QColor& lightColor,
                                                 const QColor& darkColor, int clipRadius,
                                                 Qt::Corner origin)
    : NeumorphismEffect(Side::Inside, distance, lightColor, darkColor, clipRadius, origin) {}

// Everything stays within the source, so the bands are shortened by a whole piece at both ends.
// For a 100 by 40 source with d = c = 4, the left band runs from y 8 to 32 and the right pieces
// start at x 92.
auto InsideNeumorphismEffect::bandLayout(const QRectF& s) const -> BandLayout {
    const double x = s.x(), y = s.y(), w = s.width(), h = s.height();
    const double right = x + w, bottom = y + h;
    const double d = _distance, c = _clipRadius;
    return {.left = QRectF(x, y + c + d, d, h - 2 * c - 2 * d),
            .top = QRectF(x + c + d, y, w - 2 * c - 2 * d, d),
            .right = QRectF(right - d, y + c + d, d, h - 2 * c - 2 * d),
            .bottom = QRectF(x + c + d, bottom - d, w - 2 * c - 2 * d, d),
            .topLeft = QPointF(x, y),
            .topRight = QPointF(right - c - d, y),
            .bottomRight = QPointF(right - c - d, bottom - c - d),
            .bottomLeft = QPointF(x, bottom - c - d)};
}
