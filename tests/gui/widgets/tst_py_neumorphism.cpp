/*
 * Checks two graphics effects that give a widget a lit and a shaded side, one drawn around its
 * edge and one within it. An effect prepares four corner pieces and four edge gradients from its
 * distance, clip radius, colours and origin, and the setters must rebuild them in step. Most tests
 * run the same checks on both effects by way of a table and read the prepared pieces directly; the
 * last one paints a real widget and compares pixel brightness.
 */
#include "gui/widgets/py_neumorphism/py_neumorphism.h"

#include <QImage>
#include <QPalette>
#include <QTest>
#include <QTransform>
#include <QWidget>
#include <memory>

using py_neumorphism::NeumorphismEffect;

// Lets test tables store and fetch a corner. The macro has to stand outside any namespace and
// ahead of the first table that uses the type.
Q_DECLARE_METATYPE(Qt::Corner)

namespace {

enum class Kind { Outside, Inside };

// Without an origin the two effects start from opposite corners: top left for the outside one,
// bottom right for the inside one. Tests that compare both under the same light must therefore
// pass an origin.
std::unique_ptr<NeumorphismEffect> make(Kind kind, int distance = 4, int clipRadius = 4,
                                        std::optional<Qt::Corner> origin = std::nullopt) {
    const QColor light("#FFFFFF");
    const QColor dark("#7d7d7d");
    if (kind == Kind::Outside) {
        return std::make_unique<OutsideNeumorphismEffect>(distance, light, dark, clipRadius,
                                                          origin.value_or(Qt::TopLeftCorner));
    }
    return std::make_unique<InsideNeumorphismEffect>(distance, light, dark, clipRadius,
                                                     origin.value_or(Qt::BottomRightCorner));
}

// Recognises a lit band by its first stop being pure white, which holds only as long as the light
// colour given in make() is in use.
bool isLight(const QLinearGradient& band) {
    return band.stops().first().second == Qt::white;
}

// Spells the edges in the order left, top, right, bottom, with L for lit and S for shaded. "LLSS"
// thus means light on the left and top.
QString bands(const NeumorphismEffect& e) {
    QString out;
    for (const QLinearGradient* g :
         {&e._leftGradient, &e._topGradient, &e._rightGradient, &e._bottomGradient}) {
        out += isLight(*g) ? u'L' : u'S';
    }
    return out;
}

int brightness(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y));
}

} // namespace

class TestPyNeumorphism : public QObject {
    Q_OBJECT

    static void addKinds() {
        QTest::addColumn<int>("kind");
        QTest::addRow("outside") << int(Kind::Outside);
        QTest::addRow("inside") << int(Kind::Inside);
    }

private slots:
    void defaults_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("bands");
        QTest::addRow("outside") << int(Kind::Outside) << "LLSS";
        QTest::addRow("inside") << int(Kind::Inside) << "SSLL";
    }
    void defaults() {
        QFETCH(int, kind);
        QFETCH(QString, bands);
        const auto e = make(Kind(kind));
        QCOMPARE(e->distance(), 4);
        QCOMPARE(e->clipRadius(), 4);
        // A corner piece is a square with distance plus clip radius as its side, here 4 + 4 = 8.
        QCOMPARE(e->topLeft.size(), QSize(8, 8));
        QCOMPARE(e->bottomRight.size(), QSize(8, 8));
        // The first stop sits at 4 of these 8 px, halfway out.
        QCOMPARE(e->_radial.stops().first().first, 0.5);
        QCOMPARE(e->_shadowStart, QColor(125, 125, 125));
        QCOMPARE(e->_shadowStop.alpha(), 0);
        // The leading colons are needed because QFETCH has declared a local string called bands,
        // which hides the function.
        QCOMPARE(::bands(*e), bands);
    }

    // The two lit bands are those that meet at the origin corner, for both effects alike: top
    // right lights the top and right edges and gives "SLLS".
    void bandsFollowOrigin_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<Qt::Corner>("origin");
        QTest::addColumn<QString>("bands");
        for (const Kind kind : {Kind::Outside, Kind::Inside}) {
            const char* name = kind == Kind::Outside ? "outside" : "inside";
            QTest::addRow("%s top left", name) << int(kind) << Qt::TopLeftCorner << "LLSS";
            QTest::addRow("%s top right", name) << int(kind) << Qt::TopRightCorner << "SLLS";
            QTest::addRow("%s bottom right", name) << int(kind) << Qt::BottomRightCorner << "SSLL";
            QTest::addRow("%s bottom left", name) << int(kind) << Qt::BottomLeftCorner << "LSSL";
        }
    }
    void bandsFollowOrigin() {
        QFETCH(int, kind);
        QFETCH(Qt::Corner, origin);
        QFETCH(QString, bands);
        // The effect starts from a different corner than the one under test, so setOrigin cannot
        // pass by doing nothing.
        const auto e = make(Kind(kind), 4, 4,
                            origin == Qt::TopLeftCorner ? Qt::TopRightCorner : Qt::TopLeftCorner);
        e->setOrigin(origin);
        QCOMPARE(e->origin(), origin);
        QCOMPARE(::bands(*e), bands);
        e->setOrigin(int(origin)); // integer corners are accepted too
        QCOMPARE(e->origin(), origin);
    }

    void turnedOriginRotatesAndMovesPieces_data() { addKinds(); }
    // Moving the origin from top left to top right is a quarter turn clockwise. That turn also
    // carries the bottom left corner to the top left, so the new top left piece must equal the old
    // bottom left one, rotated by 90 degrees.
    void turnedOriginRotatesAndMovesPieces() {
        QFETCH(int, kind);
        const auto unturned = make(Kind(kind), 4, 4, Qt::TopLeftCorner);
        const auto turned = make(Kind(kind), 4, 4, Qt::TopRightCorner);
        QTransform quarter;
        quarter.rotate(90);
        const QImage expected =
            unturned->bottomLeft.transformed(quarter, Qt::SmoothTransformation).toImage();
        QCOMPARE(turned->topLeft.toImage(), expected);
    }

    void clampsDistanceAndClipRadius_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("distance");
        QTest::addColumn<int>("clip");
        QTest::addColumn<int>("storedDistance");
        QTest::addColumn<int>("storedClip");
        for (const Kind kind : {Kind::Outside, Kind::Inside}) {
            const char* name = kind == Kind::Outside ? "outside" : "inside";
            // A distance below 1 is stored as 1, yet the clip radius becomes 0, not 1: the
            // constructor limits it by the distance asked for, not by the one stored.
            QTest::addRow("%s zero distance", name) << int(kind) << 0 << 4 << 1 << 0;
            QTest::addRow("%s negative distance", name) << int(kind) << -5 << 4 << 1 << 0;
            QTest::addRow("%s clip above distance", name) << int(kind) << 3 << 10 << 3 << 3;
            QTest::addRow("%s negative clip", name) << int(kind) << 4 << -2 << 4 << 0;
        }
    }
    void clampsDistanceAndClipRadius() {
        QFETCH(int, kind);
        QFETCH(int, distance);
        QFETCH(int, clip);
        QFETCH(int, storedDistance);
        QFETCH(int, storedClip);
        const auto e = make(Kind(kind), distance, clip);
        QCOMPARE(e->distance(), storedDistance);
        QCOMPARE(e->clipRadius(), storedClip);
        const int side = storedDistance + storedClip;
        QCOMPARE(e->topRight.size(), QSize(side, side));
    }

    void settersClampAndRebuild_data() { addKinds(); }
    void settersClampAndRebuild() {
        QFETCH(int, kind);
        const auto e = make(Kind(kind));
        e->setDistance(2);
        // Shrinking the distance pulls the clip radius of 4 down with it, and the larger value is
        // then forgotten.
        QCOMPARE(e->clipRadius(), 2);
        e->setDistance(10);
        QCOMPARE(e->clipRadius(), 2); // not brought back
        // The pieces are rebuilt from the new distance and the reduced radius: 10 + 2 = 12.
        QCOMPARE(e->bottomLeft.size(), QSize(12, 12));
        e->setClipRadius(100);
        QCOMPARE(e->clipRadius(), 10);
        e->setClipRadius(-3);
        QCOMPARE(e->clipRadius(), 0);
        // A fraction is cut off, not rounded, so 2.7 becomes 2.
        e->setClipRadius(2.7);
        QCOMPARE(e->clipRadius(), 2);
        // Unlike in the constructor, the radius is limited here by the stored distance of 1, so it
        // goes from 2 to 1 and not to 0.
        e->setDistance(0);
        QCOMPARE(e->distance(), 1);
        QCOMPARE(e->clipRadius(), 1);
    }

    void onlyGlobalColoursChangeColours_data() { addKinds(); }
    void onlyGlobalColoursChangeColours() {
        QFETCH(int, kind);
        const auto e = make(Kind(kind));
        // Ordinary QColor values leave the effect's colours as they are; only the Qt::GlobalColor
        // constants below are taken over.
        e->setColors(QColor("#FF0000"), QColor("#00FF00"));
        QCOMPARE(e->_baseStart, QColor("#FFFFFF"));
        e->setColors(Qt::yellow, Qt::darkGray);
        QCOMPARE(e->_baseStart, QColor(Qt::yellow));
        QCOMPARE(e->_shadowStart, QColor(Qt::darkGray));
        // The stops are rebuilt with the new colour and must still fade out to full transparency.
        QCOMPARE(e->lightSideStops.last().second.alpha(), 0);
    }

    void boundingRectGrowsByDistance_data() { addKinds(); }
    void boundingRectGrowsByDistance() {
        QFETCH(int, kind);
        const auto e = make(Kind(kind));
        // Four pixels are added on every side, so 100 x 40 becomes 108 x 48. The inside effect
        // reports the same larger area although it draws within the widget.
        QCOMPARE(e->boundingRectFor(QRectF(0, 0, 100, 40)), QRectF(-4, -4, 108, 48));
    }

    // The child covers x 10 to 49 and the distance is 4. The outside bands thus lie at 6 to 9 and
    // 50 to 53, the inside ones at 10 to 13 and 46 to 49, and the sampled columns fall within
    // them.
    void paintsLightTowardOriginAndShadowAway_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("litX");
        QTest::addColumn<int>("shadedX");
        QTest::addRow("outside: left lit outside the widget") << int(Kind::Outside) << 8 << 51;
        QTest::addRow("inside: right lit inside the widget") << int(Kind::Inside) << 48 << 11;
    }
    void paintsLightTowardOriginAndShadowAway() {
        QFETCH(int, kind);
        QFETCH(int, litX);
        QFETCH(int, shadedX);
        QWidget parent;
        parent.resize(60, 60);
        parent.setAutoFillBackground(true);
        parent.setPalette(QPalette(QColor(60, 60, 60)));
        auto* child = new QWidget(&parent);
        child->setGeometry(10, 10, 40, 40);
        child->setAutoFillBackground(true);
        child->setPalette(QPalette(QColor(60, 60, 60)));
        // The widget takes ownership of its effect, hence the release().
        child->setGraphicsEffect(make(Kind(kind)).release());
        // The parent is grabbed, not the child, because the outside effect paints beyond the
        // child's own rectangle.
        const QImage image = parent.grab().toImage();
        QVERIFY(brightness(image, litX, 30) > 100);
        QVERIFY(brightness(image, shadedX, 30) < brightness(image, litX, 30));
        QCOMPARE(brightness(image, 30, 30), 60); // the middle is the widget itself
    }
};

QTEST_MAIN(TestPyNeumorphism)
#include "tst_py_neumorphism.moc"
