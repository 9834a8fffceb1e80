/*
 * Feeds a level meter widget with levels and checks the numbers it keeps and the pixels it paints.
 * Levels are in tenths of a decibel, so -600 stands for -60 dB. A set_value call can change the
 * shown level, the held peak and the short history behind the mean, and the tests read these
 * straight from the widget's public members. Layout, label and step functions are checked on their
 * own with plain numbers, while the painting tests grab the widget into an image and look at
 * chosen pixels.
 */
#include "gui/widgets/py_meter/py_meter.h"
#include "meter_gradient.h"
#include "widget_events.h"

#include <QImage>
#include <QList>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace widget_events;

namespace {

QByteArray describe(const QColor& c) {
    return c.name().toLatin1();
}

} // namespace

// A slot ending in _data fills the table for the slot it is named after, which QTest then runs
// once per row. The meter member outlives a test function, so a test that uses it has to build a
// new one first.
class TestPyMeter : public QObject {
    Q_OBJECT

    std::unique_ptr<PyMeter> meter;

    // The strips' way: built by name, started at -900 with the mean switched off.
    void makeStripMeter(bool stereo = false) {
        meter = std::make_unique<PyMeter>(PyMeter::Params{.meter_width = 6, .font_size = 6});
        // This call comes before the mean is switched off: a single sample does not complete a
        // mean, so the shown level stays at its initial -600 while the peak already drops to -900.
        meter->set_value(-900, -900);
        meter->isRMS = false;
        meter->isStereo = stereo;
        meter->setFixedSize(16, 200);
    }

private slots:
    // The mean covers two samples but first appears with the third call. After -100 and -200 the
    // meter still shows -600; -300 pushes out -100 and gives (-200 - 300) / 2 = -250, and -400
    // then gives -350.
    void meanModeWarmsUpThenAveragesTwo() {
        meter = std::make_unique<PyMeter>();
        meter->set_value(-100, -100);
        meter->set_value(-200, -200);
        QCOMPARE(meter->leftValue, -600.0);
        meter->set_value(-300, -300);
        QCOMPARE(meter->leftValue, -250.0);
        meter->set_value(-400, -400);
        QCOMPARE(meter->leftValue, -350.0);
        QCOMPARE(meter->rightValue, -600.0); // mono: the right side is not tracked
        QCOMPARE(meter->leftValue_vector.size(), size_t(2));
    }

    void stripStartUpKeepsShownLevelsAndTakesFirstPeak() {
        makeStripMeter();
        QCOMPARE(meter->leftValue, -600.0);
        QCOMPARE(meter->peek_leftValue, -900.0);
        meter->set_value(-300, -200);
        QCOMPARE(meter->leftValue, -300.0);
        QCOMPARE(meter->rightValue, -200.0); // stored in mono while the mean is off
        QCOMPARE(meter->peek_leftValue, -300.0);
    }

    // Ten calls with an equal or lower level leave the peak at -100: the one with -100 again and
    // the nine of the loop. The eleventh, at -400, replaces it and puts the counter back to 0.
    void peakIsHeldForClipKeepTimesCalls() {
        makeStripMeter();
        meter->set_value(-100, 0);
        QCOMPARE(meter->peek_leftValue, -100.0);
        // The right level changes from 0 to 1 so that this pair differs from the one before. An
        // identical pair would be skipped and would not count towards the hold.
        meter->set_value(-100, 1); // equal counts as lower
        for (int i = 2; i <= 10; ++i) {
            meter->set_value(-100 - i, 0);
        }
        QCOMPARE(meter->peek_leftValue, -100.0);
        meter->set_value(-400, 0);
        QCOMPARE(meter->peek_leftValue, -400.0);
        QCOMPARE(meter->leftPeekCount, 0);
    }

    void repeatedPairIsSkipped() {
        makeStripMeter();
        meter->set_value(-100, -100);
        const int count = meter->leftPeekCount;
        // The first call brings a new pair and raises the counter by one; the other 49 repeat it
        // and return without effect. The hold therefore counts changes of level, not calls as
        // such.
        for (int i = 0; i < 50; ++i) {
            meter->set_value(-150, -100);
        }
        QCOMPARE(meter->leftPeekCount, count + 1);
        QCOMPARE(meter->peek_leftValue, -100.0);
    }

    // In stereo the right side keeps a peak of its own. The first level of -700 becomes that peak,
    // and the louder -100 replaces it at once without waiting for a hold to run out.
    void stereoTracksRightPeakFromItsFirstLevel() {
        makeStripMeter(true);
        meter->set_value(-300, -700);
        QCOMPARE(meter->peek_rightValue, -700.0);
        meter->set_value(-300, -100);
        QCOMPARE(meter->peek_rightValue, -100.0);
        QCOMPARE(meter->rightValue, -100.0);
    }

    // A double click clears the levels and the history but not the remembered last pair. Sending
    // -120, -120 again therefore still counts as a repeat and the meter stays at -900; only a
    // different pair gets it moving. The right button is used here, so the reset must not depend
    // on the left one.
    void doubleClickResetsAndSkipsTheUnchangedPair() {
        makeStripMeter();
        meter->set_value(-120, -120);
        doubleClick(*meter, QPoint(5, 5), Qt::RightButton);
        QCOMPARE(meter->leftValue, -900.0);
        QCOMPARE(meter->peek_leftValue, -900.0);
        QCOMPARE(meter->leftPeekCount, 1000);
        QVERIFY(meter->leftValue_vector.empty());
        meter->set_value(-120, -120);
        QCOMPARE(meter->leftValue, -900.0);
        meter->set_value(-130, -120);
        QCOMPARE(meter->peek_leftValue, -130.0);
    }

    void nanLevelsAreIgnored() {
        makeStripMeter();
        meter->set_value(-100, -100);
        // NaN compares unequal even to itself, so a remembered NaN would never be recognised as a
        // repeat. Neither the shown level nor the remembered one may take it.
        meter->set_value(std::nan(""), -100);
        QCOMPARE(meter->leftValue, -100.0);
        QCOMPARE(meter->old_leftValue, -100.0);
    }

    // The text is the level divided by ten with one decimal. The sign survives rounding, so -0.4
    // becomes -0.04 and prints as "-0.0", while -0.5 becomes -0.05 and rounds away from zero to
    // "-0.1". Levels above zero are not cut off.
    void peakText_data() {
        QTest::addColumn<double>("peak");
        QTest::addColumn<QString>("text");
        QTest::addRow("silence") << -1250.0 << "-125.0";
        QTest::addRow("tenths") << -123.0 << "-12.3";
        QTest::addRow("reset") << -900.0 << "-90.0";
        QTest::addRow("zero") << 0.0 << "0.0";
        QTest::addRow("negative zero") << -0.4 << "-0.0";
        QTest::addRow("half tenth") << -0.5 << "-0.1";
        QTest::addRow("above range") << 5.0 << "0.5";
    }
    void peakText() {
        QFETCH(double, peak);
        QFETCH(QString, text);
        QCOMPARE(py_meter::peakText(peak), text);
    }

    // A label is the row times the step with a minus sign. The step alone decides the format: 8.0
    // is whole and gives "-8", whereas 7.5 keeps one decimal even where the product is whole, as
    // in 2 * 7.5 = "-15.0".
    void scaleLabels_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("meterDb");
        QTest::addColumn<QString>("text");
        QTest::addRow("whole") << 1 << 8.0 << "-8";
        QTest::addRow("whole last") << 6 << 8.0 << "-48";
        QTest::addRow("real") << 1 << 7.5 << "-7.5";
        QTest::addRow("real whole product") << 2 << 7.5 << "-15.0";
    }
    void scaleLabels() {
        QFETCH(int, row);
        QFETCH(double, meterDb);
        QFETCH(QString, text);
        QCOMPARE(py_meter::scaleLabel(row, meterDb), text);
    }

    // The result is how many whole steps fit into the range: 600 tenths are 60 dB, and 60 / 8 =
    // 7.5 gives 7. A step of 100 dB does not fit once and gives 0, as do zero, negative and NaN
    // steps. A tiny step would ask for billions of ticks, so the count stops at the third
    // argument, 190.
    void scaleSteps_data() {
        QTest::addColumn<double>("minLeft");
        QTest::addColumn<double>("meterDb");
        QTest::addColumn<int>("steps");
        QTest::addRow("default") << -600.0 << 8.0 << 7;
        QTest::addRow("one step") << -600.0 << 60.0 << 1;
        QTest::addRow("range at zero") << 0.0 << 8.0 << 0;
        QTest::addRow("step beyond range") << -600.0 << 100.0 << 0;
        QTest::addRow("zero step") << -600.0 << 0.0 << 0;
        QTest::addRow("negative step") << -600.0 << -8.0 << 0;
        QTest::addRow("nan step") << -600.0 << std::nan("") << 0;
        QTest::addRow("tiny step is bounded") << -600.0 << 1e-9 << 190;
    }
    void scaleSteps() {
        QFETCH(double, minLeft);
        QFETCH(double, meterDb);
        QFETCH(int, steps);
        QCOMPARE(py_meter::scaleSteps(minLeft, meterDb, 190), steps);
    }

    // In mono a 6 px bar centred in 16 px starts at (16 - 6) / 2 = 5, and the 10 px for the text
    // leave 190 of the 200 rows. Stereo gives up 10 px twice, hence 180, and draws two bars of 2
    // px each.
    void stripLayout_data() {
        QTest::addColumn<bool>("stereo");
        QTest::addColumn<QRect>("left");
        QTest::addColumn<QRect>("right");
        // Full-scale levels on a 16 x 200 strip meter: bars reach y = 0.
        QTest::addRow("mono") << false << QRect(5, 0, 6, 190) << QRect();
        QTest::addRow("stereo") << true << QRect(4, 0, 2, 180) << QRect(9, 0, 2, 180);
    }
    void stripLayout() {
        QFETCH(bool, stereo);
        QFETCH(QRect, left);
        QFETCH(QRect, right);
        // Levels and peaks are passed as distances from the bottom of the scale, so 600 out of a
        // span of 600 is full scale and puts the peak lines at y = 0.
        const py_meter::Layout l =
            py_meter::layout(QSize(16, 200), 6, 10, stereo, 600, 600, 600, 600, 600, 600);
        QCOMPARE(l.leftBar, left);
        if (stereo) {
            QCOMPARE(l.rightBar, right);
            QCOMPARE(l.leftPeak, QLine(4, 0, 6, 0));
            QCOMPARE(l.rightPeak, QLine(9, 0, 11, 0));
        } else {
            QCOMPARE(l.leftPeak, QLine(5, 0, 11, 0));
        }
    }

    void silenceDrawsEmptyBarWithPeakOnBaseline() {
        // -1250 clamps to one tenth above the bottom; 190 px over a span of 600 rounds to none.
        const py_meter::Layout l =
            py_meter::layout(QSize(16, 200), 6, 10, false, 1, 0, 0, 0, 600, 600);
        // One tenth is 190 / 600, about 0.3 px, which rounds to an empty bar. The peak at 0 then
        // lies on row 190, the lower edge of the bar area.
        QCOMPARE(l.leftBar.height(), 0);
        QCOMPARE(l.leftPeak.y1(), 190);
    }

    // Painting writes to public members. Drawing the background stores the number of scale steps,
    // 60 / 8 rounded down to 7, and leaves font_size at 5, the size used for the labels after the
    // first. The 9 is set beforehand to show that it gets overwritten.
    void paintRewritesStepAndFontSize() {
        makeStripMeter();
        meter->font_size = 9;
        meter->grab();
        QCOMPARE(meter->meter_step, std::optional<int>(7));
        QCOMPARE(meter->font_size, 5);

        // Without the background the 9 survives, so the rewriting belongs to that part of the
        // painting.
        meter->enable_bg = false;
        meter->font_size = 9;
        meter->grab();
        QCOMPARE(meter->font_size, 9);
    }

    void backgroundFollowsThemeChange() {
        meter = std::make_unique<PyMeter>(PyMeter::Params{.bg_color = "#102030"});
        meter->setFixedSize(40, 200);
        // Row 5 lies between the first two tick rows, 0 and 190 / 7 = 27, so the plain background
        // shows here.
        QCOMPARE(meter->grab().toImage().pixelColor(3, 5), QColor("#102030"));
        // The colour is assigned straight to the member, with no setter to announce it, and the
        // next paint has to notice the change by itself.
        meter->bg_color = "#405060";
        QCOMPARE(meter->grab().toImage().pixelColor(3, 5), QColor("#405060"));
        // A new height moves the scale: the second tick row is at 110 / 7 = 15 now.
        meter->setFixedSize(40, 120);
        QVERIFY(meter->grab().toImage().pixelColor(2, 15) != QColor("#405060"));
    }

    // A bar's colour at a row is the gradient's at that row's distance from the top, for a
    // meter made inside a strip as for one made alone, at any height and level.
    void gradientStopsStandAtFixedRows_data() {
        QTest::addColumn<bool>("parented");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("level");
        QTest::addColumn<QList<int>>("rows");
        const QList<int> stopRows{4, 47, 94, 141, 180};
        QTest::addRow("in a parent, 200 high, full") << true << 200 << 0.0 << stopRows;
        QTest::addRow("in a parent, 400 high, full")
            << true << 400 << 0.0 << QList<int>{4, 47, 94, 141, 250, 380};
        // At -300 the bar fills half of the 390 px above the text, so its top is at row 195 and
        // the first row that can be sampled is just below it.
        QTest::addRow("in a parent, 400 high, half")
            << true << 400 << -300.0 << QList<int>{200, 250, 300, 380};
        QTest::addRow("in a parent, 600 high, full")
            << true << 600 << 0.0 << QList<int>{47, 141, 300, 469, 520, 580};
        QTest::addRow("alone, 200 high, full") << false << 200 << 0.0 << stopRows;
    }
    void gradientStopsStandAtFixedRows() {
        QFETCH(bool, parented);
        QFETCH(int, height);
        QFETCH(double, level);
        QFETCH(QList<int>, rows);
        QWidget holder;
        holder.resize(100, height);
        // Colours far apart, so a shifted gradient cannot pass for the right one.
        PyMeter::Params params{.meter_width = 8,
                               .startColor = "#0000ff",
                               .meter_color_12dB = "#00ff00",
                               .meter_color_6dB = "#ff0000",
                               .meter_color_3dB = "#ffff00",
                               .endColor = "#ffffff",
                               .isRMS = false};
        params.parent = parented ? &holder : nullptr;
        auto* const made = new PyMeter(params);
        // The holder deletes a meter that is its child, so this pointer takes ownership only when
        // there is no parent.
        std::unique_ptr<PyMeter> alone(parented ? nullptr : made);
        made->setFixedSize(20, height);
        // With the mean off, a single call is enough to bring the bar to the wanted level.
        made->set_value(level, level);
        const QImage image = made->grab().toImage();
        const int centre = 10; // bars span x 6 to 14
        for (const int y : rows) {
            const QColor seen = image.pixelColor(centre, y);
            const QColor expected = meter_gradient::colourAt(*made, y);
            QVERIFY2(meter_gradient::near(seen, expected),
                     QByteArray("row ") + QByteArray::number(y) + ": " + describe(seen) +
                         " where the gradient gives " + describe(expected));
        }
    }

    // The scale: a label for every step, "0" centred in 6 px and the others in 15 px about
    // the middle of the meter, at the rows of the ticks; nothing of the scale elsewhere.
    void everyScaleLabelIsDrawnAtItsRow() {
        QWidget holder;
        auto* const m = new PyMeter(PyMeter::Params{.meter_width = 8,
                                                    .meter_text_color = "#ff0000",
                                                    .bg_color = "#000000",
                                                    .isRMS = false,
                                                    .parent = &holder});
        m->setFixedSize(20, 200);
        m->set_value(-1250, -1250); // silence: no bar covers the labels
        const QImage image = m->grab().toImage();
        const int steps = 7;
        QCOMPARE(m->meter_step, std::optional<int>(steps));
        // Text is antialiased against black, so a partly covered pixel is a darker red. The low
        // limit of 90 still counts it, while the limits on green and blue keep other colours out.
        const auto red = [&image](int x, int y) {
            const QColor c = image.pixelColor(x, y);
            return c.red() > 90 && c.green() < 70 && c.blue() < 70;
        };
        QList<QRect> boxes;
        QList<int> tickRows;
        for (int i = 0; i < steps; ++i) {
            // Rows are fractions cut to whole pixels for the boxes: the second tick is at 190 / 7
            // = 27.14 and its label box starts at 27.
            const double y = i * 190.0 / steps;
            const py_meter::LabelBox box = py_meter::scaleLabelBox(i, 20, y, 10);
            QCOMPARE(box.fontSize, i == 0 ? 6 : 5);
            // The boxes are centred in the 20 px width: (20 - 6) / 2 = 7 for the "0", and (20 -
            // 15) / 2 = 2.5, cut to 2, for the wider ones.
            QCOMPARE(box.rect, i == 0 ? QRect(7, int(y), 6, 10) : QRect(2, int(y), 15, 10));
            boxes.append(box.rect);
            tickRows.append(int(y));
            int inked = 0;
            // Counting starts below the tick's own row and keeps off the outermost columns, where
            // the tick lines run, so that a tick cannot stand in for a missing label.
            for (int row = int(y) + 1; row < int(y) + 10; ++row) {
                for (int x = std::max(box.rect.left(), 3); x <= std::min(box.rect.right(), 16);
                     ++x) {
                    inked += red(x, row) ? 1 : 0;
                }
            }
            QVERIFY2(inked >= 3, qPrintable(QStringLiteral("label %1 is missing").arg(i)));
        }
        // The second pass turns the question round and goes over the whole image: a red pixel must
        // belong to a tick or a label box. Ticks get one row of tolerance because a line at a
        // fractional row such as 27.14 spreads over its neighbours.
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 20; ++x) {
                // Tick lines at both sides, with their antialiased ends.
                const bool tick = (x < 4 || x >= 16) &&
                                  std::any_of(tickRows.begin(), tickRows.end(),
                                              [y](int row) { return std::abs(row - y) <= 1; });
                const bool inBox = std::any_of(boxes.begin(), boxes.end(),
                                               [&](const QRect& r) { return r.contains(x, y); });
                if (red(x, y) && !tick && !inBox) {
                    QFAIL(qPrintable(QStringLiteral("scale ink at %1,%2").arg(x).arg(y)));
                }
            }
        }
    }

    void readOutIsDrawnOnlyWhenEnabled_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addRow("enabled") << true;
        QTest::addRow("disabled") << false;
    }
    void readOutIsDrawnOnlyWhenEnabled() {
        QFETCH(bool, enabled);
        meter = std::make_unique<PyMeter>(
            PyMeter::Params{.enable_text = enabled, .text_color = "#ff0000", .isRMS = false});
        meter->setFixedSize(40, 200);
        meter->set_value(-123, -123);
        const QImage image = meter->grab().toImage();
        int reddish = 0;
        // The read-out occupies the last 10 rows, below the bar area, so scanning only these keeps
        // the scale and the bar out of the count.
        for (int y = 190; y < 200; ++y) {
            for (int x = 0; x < 40; ++x) {
                const QColor c = image.pixelColor(x, y);
                reddish += (c.red() > 150 && c.green() < 100) ? 1 : 0;
            }
        }
        // One comparison covers both directions: more than 5 red pixels are required when the text
        // is enabled and forbidden when it is not.
        QCOMPARE(reddish > 5, enabled);
    }

    void brokenThemeNumbersPaintWithoutCrash_data() {
        QTest::addColumn<int>("field");
        QTest::addRow("zero spans") << 0;
        QTest::addRow("zero step") << 1;
        QTest::addRow("zero mean length") << 2;
        QTest::addRow("negative sizes") << 3;
        QTest::addRow("infinite levels") << 4;
    }
    void brokenThemeNumbersPaintWithoutCrash() {
        QFETCH(int, field);
        PyMeter::Params p;
        // Stereo brings the right side's numbers into play as well as the left's.
        p.isStereo = true;
        switch (field) {
        case 0:
            // Equal limits make the span zero, which would be a divisor when a level is turned
            // into pixels.
            p.max_leftValue = p.min_leftValue = -600;
            p.max_rightValue = p.min_rightValue = 0;
            break;
        case 1:
            p.meter_dB = 0;
            break;
        case 2:
            p.level_rms_times = 0;
            break;
        case 3:
            p.meter_width = -14;
            p.text_height = -10;
            p.clipKeepTimes = -3;
            break;
        // The infinite case keeps the default parameters; its odd values come in through the
        // levels below.
        default:
            break;
        }
        meter = std::make_unique<PyMeter>(p);
        meter->setFixedSize(16, 100);
        const double inf = std::numeric_limits<double>::infinity();
        // The five levels differ from one another, so none is skipped as a repeat, and there are
        // enough of them to get past the warm-up of the mean.
        for (const double level :
             {-100.0, -200.0, -300.0, field == 4 ? inf : -400.0, field == 4 ? -inf : -500.0}) {
            meter->set_value(level, level);
            QVERIFY(!meter->grab().isNull());
        }
        // A mean over both infinities would be inf + -inf, which is NaN. The shown level must not
        // end up like that, since NaN would spread into every position computed from it.
        QVERIFY(!std::isnan(meter->leftValue));
    }
};

QTEST_MAIN(TestPyMeter)
#include "tst_py_meter.moc"
