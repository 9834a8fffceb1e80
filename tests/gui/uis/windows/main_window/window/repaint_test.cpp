// What a meter refresh repaints in the whole window, and where the window's shadows stand.
#include "brisel/wait_until.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/mixer.h"
#include "gui/uis/windows/main_window/ui_main.h"
#include "gui/widgets/backdrop_shadow.h"
#include "gui/widgets/py_meter/py_meter.h"
#include "gui/widgets/py_window/py_window.h"
#include "window_fixture.h"

#include <QApplication>
#include <QPaintEvent>
#include <QWindow>

#include <chrono>
#include <set>

namespace {

using window_test::StdoutCapture;
using window_test::WindowTest;
using namespace std::chrono_literals;

// Every widget that paints part of `area` (window coordinates) while it is installed.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QRect area) : area_(area) { qApp->installEventFilter(this); }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }
    std::set<QObject*> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* const widget = static_cast<QWidget*>(watched);
            const QRegion region = static_cast<QPaintEvent*>(event)->region().translated(
                widget->mapTo(widget->window(), QPoint()));
            if (region.intersects(area_)) {
                painted.insert(watched);
            }
        }
        return false;
    }

private:
    QRect area_;
};

class WindowRepaint : public WindowTest {
protected:
    void showFullWindow() {
        {
            StdoutCapture quiet;
            ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), deviceSection("0x0002")));
        }
        window().resize(1600, 1000);
        window().show();
        ASSERT_TRUE(brisel::testing::waitUntil(
            [this] { return window().windowHandle() && window().windowHandle()->isExposed(); }, 5s,
            [] { QCoreApplication::processEvents(); }));
        window().repaint(); // everything painted once: underlays and shadows are in place
    }
};

void expectCastFromBehind(QWidget* caster, BackdropShadow* shadow) {
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(caster->graphicsEffect(), nullptr) << caster->objectName().toStdString();
    ShadowBackdrop* const backdrop = shadow->backdrop();
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->parentWidget(), caster->parentWidget());
    const QObjectList& order = caster->parentWidget()->children();
    EXPECT_EQ(order.indexOf(backdrop) + 1, order.indexOf(caster));
    EXPECT_TRUE(backdrop->isVisible());
    const int reach = shadow->reach();
    EXPECT_EQ(backdrop->geometry(), caster->geometry().adjusted(-reach, -reach, reach, reach));
    EXPECT_FALSE(backdrop->image().isNull()); // drawn at the first paint
}

TEST_F(WindowRepaint, ShadowsStandBehindTheFrameAndTheThreeSections) {
    showFullWindow();
    PyWindow* const frame = window().ui->window;
    expectCastFromBehind(frame, frame->backdrop_shadow);
    EXPECT_EQ(frame->backdrop_shadow->effect(), frame->shadow);
    for (Mixer* section : {window().mixer_input, window().mixer_playback, window().mixer_output}) {
        expectCastFromBehind(section, section->backdrop_shadow);
        EXPECT_EQ(section->backdrop_shadow->effect(), section->shadow);
    }
}

// A new level repaints that meter and nothing else where it stands: no strip, section,
// frame or shadow below it.
TEST_F(WindowRepaint, ALevelChangeRepaintsItsMeterAlone) {
    showFullWindow();
    ASSERT_GE(G_WDM_OUT_MIXER_STRIP_LIST.size(), 2u);
    PyMeter* const meter = G_WDM_OUT_MIXER_STRIP_LIST[1]->meter;
    const QRect area(meter->mapTo(&window(), QPoint()), meter->size());
    PaintRecorder recorder(area);
    meter->set_value(-120, -150);
    ASSERT_TRUE(brisel::testing::waitUntil([&] { return recorder.painted.count(meter) == 1; }, 5s,
                                           [] { QCoreApplication::processEvents(); }));
    // The sections' shadow backdrops are the sections' siblings, so Qt still offers them the
    // area; they draw nothing inside their caster.
    std::erase_if(recorder.painted,
                  [](QObject* widget) { return qobject_cast<ShadowBackdrop*>(widget) != nullptr; });
    EXPECT_EQ(recorder.painted, std::set<QObject*>{meter});
}

// A new look of the strip behind the meter reaches the meter's corners.
TEST_F(WindowRepaint, SelectingAStripRedrawsWhatStandsBehindItsMeter) {
    showFullWindow();
    ChannelStrip* const strip = G_OUT_MIXER_STRIP_LIST.at(1);
    const QPoint corner(0, 0);
    const QRgb before = strip->meter->grab().toImage().pixel(corner);
    strip->setSlected();
    window().repaint();
    EXPECT_NE(strip->meter->grab().toImage().pixel(corner), before);
    EXPECT_TRUE(strip->meter->testAttribute(Qt::WA_OpaquePaintEvent)); // kept across restyles
}

} // namespace
