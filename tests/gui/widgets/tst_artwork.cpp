// The images the widgets and windows read by name from the program's folder.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <cstdlib>

namespace {

// Icons are tinted by filling them in source-in mode, so they must carry their shape in
// alpha alone: one colour wherever a pixel is drawn (within rounding at soft edges).
bool isMonochrome(const QImage& image) {
    // Stays invalid until the first pixel that is solid enough; that pixel's colour is then the
    // reference for the rest.
    QColor seen;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Faint edge pixels are skipped, as their colour is too coarsely rounded at low alpha
            // to compare.
            if (c.alpha() < 96) {
                continue;
            }
            if (!seen.isValid()) {
                seen = c;
            }
            // The differences of the three channels are added up: 4 in each gives 12 and passes,
            // 5, 4 and 4 give 13 and fail.
            const int spread = std::abs(c.red() - seen.red()) + std::abs(c.green() - seen.green()) +
                               std::abs(c.blue() - seen.blue());
            if (spread > 12) {
                return false;
            }
        }
    }
    // An image with no pixel above the alpha limit gives false, not true, so an empty drawing
    // cannot pass as an icon.
    return seen.isValid();
}

} // namespace

// The paths are relative, so the program must run with the folder that holds gui, image and the
// icon files as its current directory. Slots ending in _data supply the rows for the slot of the
// same name.
class TestArtwork : public QObject {
    Q_OBJECT

private slots:
    void iconsAreTwentyPixelMonochromeLineIcons_data() {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"icon_close.svg", "icon_minimize.svg", "icon_maximize.svg", "icon_restore.svg",
              "icon_menu.svg", "icon_menu_close.svg", "icon_settings.svg", "icon_info.svg",
              "icon_home.svg", "icon_add_user.svg"}) {
            QTest::addRow("%s", name) << QString::fromLatin1(name);
        }
    }

    void iconsAreTwentyPixelMonochromeLineIcons() {
        QFETCH(QString, name);
        const QPixmap pixmap(QStringLiteral("gui/images/svg_icons/") + name);
        QVERIFY2(!pixmap.isNull(), qPrintable(name));
        QCOMPARE(pixmap.size(), QSize(20, 20));
        // ARGB32 holds colour not multiplied by alpha, so soft edges keep the colour of the shape.
        QVERIFY(isMonochrome(pixmap.toImage().convertToFormat(QImage::Format_ARGB32)));
    }

    void markerAndBlankIconLoad() {
        const QPixmap marker(QStringLiteral("gui/images/svg_icons/active_menu.svg"));
        QVERIFY(!marker.isNull());
        QVERIFY(isMonochrome(marker.toImage().convertToFormat(QImage::Format_ARGB32)));
        const QPixmap blank(QStringLiteral("gui/images/svg_icons/no_icon.svg"));
        // A file that failed to load would have size 0 x 0, so this also proves loading.
        QCOMPARE(blank.size(), QSize(20, 20));
        // For a blank icon the check must fail, since no pixel reaches the alpha limit.
        QVERIFY(!isMonochrome(blank.toImage().convertToFormat(QImage::Format_ARGB32)));
    }

    void logoHasItsNamedSize() {
        const QPixmap logo(QStringLiteral("gui/images/svg_images/logo_top_100x22.svg"));
        QCOMPARE(logo.size(), QSize(100, 22));
    }

    void bitmapsLoad_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        // Values must follow the order of the columns: path, then size.
        QTest::addRow("fader 1") << "image/fader_1.png" << QSize(16, 28);
        QTest::addRow("fader 2") << "image/fader_2.png" << QSize(16, 28);
        QTest::addRow("fader 3") << "image/fader_3.png" << QSize(16, 28);
        QTest::addRow("tray icon") << "icon.png" << QSize(256, 256);
        QTest::addRow("dialog icon") << "brisel.png" << QSize(128, 128);
    }

    void bitmapsLoad() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
    }

    void applicationIconHoldsSeveralSizes() {
        const QIcon icon(QStringLiteral("icon.ico"));
        QVERIFY(!icon.isNull());
        // Other sizes may be present; only the smallest and largest named here are required.
        QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
        QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
    }
};

// Creates the application object before the slots run, which QPixmap needs.
QTEST_MAIN(TestArtwork)
#include "tst_artwork.moc"
