// The assembled window as it looks: meter colours read from the rendered window, and the
// sections at small window sizes, where nothing may stand over anything else.
#include "brisel/wait_until.h"
#include "gui/uis/pages/ui_main_pages.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/mixer.h"
#include "gui/uis/windows/main_window/ui_main.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_meter/py_meter.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "meter_gradient.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QScrollArea>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using window_test::StdoutCapture;
using window_test::WindowTest;
using namespace std::chrono_literals;

StripList allStrips() {
    StripList all;
    for (const StripList* list :
         {&G_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
          &G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
          &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        all.insert(all.end(), list->begin(), list->end());
    }
    return all;
}

class WindowLook : public WindowTest {
protected:
    void showAt(QSize size) {
        {
            StdoutCapture quiet;
            ASSERT_TRUE(SetupMainWindow::rebuildChannels(window(), deviceSection("0x0002")));
        }
        window().timerForFreshDevice.stop(); // no device: the strips above stay
        window().show();
        window().resize(size);
        if (window().group) {
            window().group->setCurrentTime(window().group->totalDuration());
        }
        ASSERT_TRUE(brisel::testing::waitUntil(
            [this, size] {
                return window().windowHandle() && window().windowHandle()->isExposed() &&
                       window().size() == size;
            },
            5s, [] { QCoreApplication::processEvents(); }));
        StdoutCapture quiet;
        QCoreApplication::processEvents();
    }

    QRect inWindow(const QWidget* widget) {
        return QRect(widget->mapTo(&window(), QPoint()), widget->size());
    }
};

// Bars at full scale and at half scale: every row of a bar has the gradient's colour for
// that row in the window as it is drawn, not one flat colour below the top rows.
TEST_F(WindowLook, StripMetersShowTheGradientStopsAtTheirRows) {
    showAt(QSize(1600, 1000));
    // In the lowest section: the shadow of a section below darkens the bottom of the one
    // above it, by design.
    PyMeter* const full = G_OUT_MIXER_STRIP_LIST.at(1)->meter;
    PyMeter* const half = G_OUT_MIXER_STRIP_LIST.at(2)->meter;
    full->set_value(0, 0);
    half->set_value(-300, -300);
    const QImage image = window().grab().toImage();
    ASSERT_GE(full->height(), 160) << "too short to reach the stops at rows 47 to 141";
    struct Probe {
        PyMeter* meter;
        int fromRow; // rows below the bar's top
    };
    for (const Probe probe : {Probe{full, 2}, Probe{half, half->height() / 2}}) {
        const PyMeter& m = *probe.meter;
        const int baseline = m.height() - m.text_height;
        const QPoint origin = probe.meter->mapTo(&window(), QPoint());
        int checked = 0;
        for (const int row : {2, 47, 94, 141, baseline - 3}) {
            if (row < probe.fromRow || row >= baseline - 2) {
                continue;
            }
            const QPoint at = origin + QPoint(m.width() / 2, row);
            const QColor seen = image.pixelColor(at);
            const QColor expected = meter_gradient::colourAt(m, row);
            EXPECT_TRUE(meter_gradient::near(seen, expected))
                << "row " << row << ": " << seen.name().toStdString()
                << " where the gradient gives " << expected.name().toStdString();
            ++checked;
        }
        EXPECT_GE(checked, 1);
    }
    // The stops are apart enough for the check to tell them from the flat start colour.
    EXPECT_FALSE(
        meter_gradient::near(meter_gradient::colourAt(*full, 47), QColor(full->startColor)));
}

// Three sizes a user meets: a 1366 x 768 and a 1280 x 720 screen, and the minimum size.
class SmallWindow : public WindowLook, public ::testing::WithParamInterface<QSize> {};

TEST_P(SmallWindow, SectionsStayApartAndEveryStripButtonCanBeHit) {
    showAt(GetParam());
    MainWindow& w = window();
    std::vector<std::pair<std::string, QRect>> frames = {
        {"title bar", inWindow(w.ui->title_bar_frame)},
        {"credits", inWindow(w.ui->credits_frame)},
        {"right column", inWindow(w.ui->right_column_frame)}};
    // The sections as far as they show: the pages may scroll them out of view.
    for (Mixer* section : {w.mixer_input, w.mixer_playback, w.mixer_output}) {
        EXPECT_EQ(section->height(), section->minimumHeight()) << "a section was squeezed";
        QRect shown = inWindow(section);
        for (QWidget* up = section->parentWidget(); up != nullptr && up != &w;
             up = up->parentWidget()) {
            shown &= inWindow(up);
        }
        frames.emplace_back(section->label->text().remove(u'\n').toStdString(), shown);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].second.isEmpty()) { // scrolled out of view, else inside the window
            EXPECT_TRUE(QRect(QPoint(), w.size()).contains(frames[i].second)) << frames[i].first;
        }
        for (std::size_t j = i + 1; j < frames.size(); ++j) {
            EXPECT_FALSE(frames[i].second.intersects(frames[j].second))
                << frames[i].first << " and " << frames[j].first << " overlap";
        }
    }

    // The monitor section's knobs stand clear of the buttons below them.
    const std::vector<std::pair<std::string, QWidget*>> monitor = {
        {"speaker knob", w.speaker_knob},
        {"MUTE", w.mute_button},
        {"DIM", w.DIM_button},
        {"headphone knob", w.hp_knob},
        {"headphone MUTE", w.headphoneMuteButton},
        {"cue knob", w.cue_knob},
        {"TALK", w.cueButton}};
    for (std::size_t i = 0; i < monitor.size(); ++i) {
        for (std::size_t j = i + 1; j < monitor.size(); ++j) {
            EXPECT_FALSE(inWindow(monitor[i].second).intersects(inWindow(monitor[j].second)))
                << monitor[i].first << " and " << monitor[j].first << " overlap";
        }
    }

    std::vector<std::pair<std::string, QWidget*>> holders;
    for (ChannelStrip* strip : allStrips()) {
        holders.emplace_back(strip->stripFlag.toStdString(), strip);
    }
    holders.emplace_back("monitor", w.ui->content_area_right_bg_frame);
    int buttons = 0;
    for (const auto& [name, holder] : holders) {
        for (QAbstractButton* button : holder->findChildren<QAbstractButton*>()) {
            if (!button->isVisible()) {
                continue;
            }
            // Scrolled into view the way a user would, by every scroll area it stands in.
            for (QWidget* up = button->parentWidget(); up != nullptr; up = up->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(up)) {
                    area->ensureWidgetVisible(button, 0, 0);
                }
            }
            const QPoint centre = button->mapTo(&w, button->rect().center());
            QWidget* const hit = w.childAt(centre);
            EXPECT_TRUE(hit == button || button->isAncestorOf(hit))
                << name << " " << button->text().toStdString() << " at " << centre.x() << ","
                << centre.y() << " is under " << (hit ? hit->metaObject()->className() : "nothing");
            ++buttons;
        }
    }
    EXPECT_GT(buttons, 100);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallWindow,
                         ::testing::Values(QSize(1366, 768), QSize(1280, 720), QSize(960, 640)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

} // namespace
