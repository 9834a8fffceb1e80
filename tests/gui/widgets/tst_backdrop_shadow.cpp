/*
 * Compares the shadow that BackdropShadow paints on a sibling beneath the caster with the one Qt
 * draws when QGraphicsDropShadowEffect sits on the caster itself, then checks how the backdrop
 * tracks that caster. Scene supplies a white parent with a blue Caster, makeEffect the shadow
 * settings, and largestDifference the comparison of grabbed images. The later tests take the
 * caster through layout, stacking, hiding, resizing and deletion, and watch the backdrop's
 * geometry, visibility and stored image.
 */
#include "gui/widgets/backdrop_shadow.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

namespace {

// An opaque blue rounded rectangle with one child, like a frame round its content.
class Caster : public QWidget {
public:
    explicit Caster(qreal radius) : radius_(radius) {
        child = new QWidget(this);
        child->setGeometry(10, 10, 20, 20);
    }
    QWidget* child = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(20, 40, 200));
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    qreal radius_;
};

QGraphicsDropShadowEffect* makeEffect(qreal blur, QPointF offset, QObject* parent) {
    auto* effect = new QGraphicsDropShadowEffect(parent);
    effect->setBlurRadius(blur);
    effect->setOffset(offset);
    effect->setColor(QColor(0, 0, 0, 160));
    return effect;
}

// A white parent of 240 x 200 with the caster at (60, 50), 120 x 100.
struct Scene {
    // The caster starts without a parent and is then handed to `parent`, which deletes it along
    // with itself. The parent is filled through its palette because largestDifference and the
    // corner check look for pure white pixels.
    explicit Scene(qreal radius) : caster(new Caster(radius)) {
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, Qt::white);
        parent.setPalette(palette);
        parent.resize(240, 200);
        caster->setParent(&parent);
        caster->setGeometry(60, 50, 120, 100);
    }
    QWidget parent;
    Caster* caster;
};

// Over the pixels where `page` shows the white page (the caster's own pixels, its
// antialiased edge included, are the caster's to paint).
int largestDifference(const QImage& a, const QImage& b, const QImage& page) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (page.pixel(x, y) != QColor(Qt::white).rgb()) {
                continue;
            }
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // Keeps the worst single channel, not a sum: (250, 250, 250) against (244, 248, 250)
            // counts as 6. Alpha is not compared.
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

} // namespace

class TestBackdropShadow : public QObject {
    Q_OBJECT

private slots:
    // The backdrop draws what Qt's own effect on the caster draws.
    void looksLikeTheEffectOnTheCasterItself_data() {
        QTest::addColumn<qreal>("blur");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<qreal>("radius");
        QTest::addRow("window frame") << 20.0 << QPointF(0, 0) << 10.0;
        QTest::addRow("offset glow") << 12.0 << QPointF(4, 6) << 0.0;
        QTest::addRow("wide section") << 60.0 << QPointF(0, 0) << 6.0;
    }
    void looksLikeTheEffectOnTheCasterItself() {
        QFETCH(qreal, blur);
        QFETCH(QPointF, offset);
        QFETCH(qreal, radius);
        Scene reference(radius);
        // Here the effect is installed on the caster and Qt renders the shadow; below, the same
        // settings go to BackdropShadow instead.
        reference.caster->setGraphicsEffect(makeEffect(blur, offset, reference.caster));
        Scene backdrop(radius);
        new BackdropShadow(backdrop.caster, makeEffect(blur, offset, backdrop.caster), radius);

        Scene plain(radius);

        const QImage expected = reference.parent.grab().toImage();
        const QImage actual = backdrop.parent.grab().toImage();
        const QImage page = plain.parent.grab().toImage();
        // largestDifference walks the first image and reads the others at the same coordinates, so
        // the sizes have to agree first.
        QCOMPARE(actual.size(), expected.size());
        // Qt's blur is not exactly the same for a small and a large image: a few levels.
        const int difference = largestDifference(actual, expected, page);
        QVERIFY2(difference <= 8, qPrintable(QString::number(difference)));
        // And there is a shadow to see: beside the caster, darker than the white page.
        const QPoint beside(60 - 3 + int(offset.x()), 100 + int(offset.y()));
        QVERIFY(qRed(actual.pixel(beside)) < 250);
        // (5, 5) lies 55 pixels left of the caster and 45 above it. That is beyond a blur of 20
        // but within 60 on both axes, so even the widest shadow must have faded to pure white
        // there.
        QCOMPARE(actual.pixel(5, 5), QColor(Qt::white).rgb());
    }

    void backdropFollowsTheCasterIntoItsParentAndStaysUnderIt() {
        auto* caster = new Caster(0);
        auto* shadow = new BackdropShadow(caster, makeEffect(20, {0, 0}, caster));
        QCOMPARE(shadow->backdrop(), nullptr); // no parent yet: nothing to cast onto

        QWidget parent;
        parent.resize(300, 200);
        auto* layout = new QHBoxLayout(&parent);
        auto* neighbour = new QWidget;
        layout->addWidget(neighbour);
        // Adding to a layout already installed on `parent` reparents the caster, and this is the
        // moment the backdrop has to appear.
        layout->addWidget(caster);
        QPointer<ShadowBackdrop> backdrop = shadow->backdrop();
        QVERIFY(backdrop);
        QCOMPARE(backdrop->parentWidget(), &parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));

        // children() holds sibling widgets in stacking order, so the backdrop must come
        // immediately before the caster, with no other widget between the two.
        const auto under = [&] {
            const QObjectList& order = parent.children(); // bottom first
            return order.indexOf(backdrop.data()) + 1 == order.indexOf(caster);
        };
        // Backdrop and caster are siblings and share coordinates; with a blur of 20 and no offset,
        // the backdrop is the caster's rectangle grown by 20 on each side.
        const auto covers = [&] {
            return backdrop->geometry() == caster->geometry().adjusted(-20, -20, 20, 20);
        };
        QVERIFY(under());
        QVERIFY(covers());
        QVERIFY(backdrop->isVisible());
        // The backdrop reaches beyond the caster over its surroundings, so clicks there must pass
        // through it.
        QVERIFY(backdrop->testAttribute(Qt::WA_TransparentForMouseEvents));

        parent.resize(400, 260); // the layout moves and resizes the caster
        QCoreApplication::sendPostedEvents();
        QVERIFY(covers());
        caster->raise();
        QVERIFY(under());
        // lower() puts the caster at the bottom of the stack, so the backdrop has to move below it
        // again, at once and without an event loop running in between.
        caster->lower();
        QVERIFY(under());

        caster->hide();
        QVERIFY(!backdrop->isVisible());
        caster->show();
        QVERIFY(backdrop->isVisible());
        shadow->effect()->setEnabled(false);
        QVERIFY(!backdrop->isVisible());
        shadow->effect()->setEnabled(true);
        QVERIFY(backdrop->isVisible());

        shadow->effect()->setBlurRadius(8);
        QCOMPARE(shadow->reach(), 8);
        QCOMPARE(backdrop->geometry(), caster->geometry().adjusted(-8, -8, 8, 8));

        delete caster;
        QVERIFY(!backdrop); // goes with its caster
    }

    // A child repaint copies the shadow already drawn; a new shape or colour draws it again.
    void aChildRepaintReusesTheRenderedShadow() {
        Scene scene(6);
        auto* shadow = new BackdropShadow(scene.caster, makeEffect(20, {0, 0}, scene.caster), 6);
        scene.parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene.parent));
        scene.parent.repaint();
        // cacheKey() changes when the image is modified or replaced, so an equal key later means
        // the shadow was not rendered anew.
        const qint64 first = shadow->backdrop()->image().cacheKey();
        QVERIFY(!shadow->backdrop()->image().isNull());

        scene.caster->child->repaint();
        QCOMPARE(shadow->backdrop()->image().cacheKey(), first);

        scene.caster->resize(130, 100);
        scene.parent.repaint();
        const qint64 resized = shadow->backdrop()->image().cacheKey();
        QVERIFY(resized != first);
        shadow->effect()->setColor(Qt::red);
        scene.parent.repaint();
        QVERIFY(shadow->backdrop()->image().cacheKey() != resized);
    }

    void replacingTheEffectDeletesTheEarlierOne() {
        Scene scene(0);
        // The caster is the effect's parent and lives on, so the null pointer checked below can
        // only come from setEffect().
        QPointer<QGraphicsDropShadowEffect> first = makeEffect(20, {0, 0}, scene.caster);
        auto* shadow = new BackdropShadow(scene.caster, first);
        auto* second = makeEffect(4, {0, 0}, scene.caster);
        shadow->setEffect(second);
        QVERIFY(!first);
        QCOMPARE(shadow->effect(), second);
        QCOMPARE(shadow->backdrop()->geometry(), scene.caster->geometry().adjusted(-4, -4, 4, 4));
        // The effect only supplies settings to the shadow; it is not installed on the caster.
        QCOMPARE(scene.caster->graphicsEffect(), nullptr);
    }
};

QTEST_MAIN(TestBackdropShadow)
#include "tst_backdrop_shadow.moc"
