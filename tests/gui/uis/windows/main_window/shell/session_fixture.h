#pragma once
// The long sessions' fixture: a window on a simulated device driven through its own widgets
// and the tray by a seeded random user, the device's state compared cell by cell, and the
// preset and rebuild paths the sessions take. Every run prints its seed;
// BRISEL_SESSION_SEED runs one seed again and BRISEL_SESSION_ACTIONS sets the length of
// each session.

#include "gui/core/Settings.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/trayIcon.h"
#include "gui/widgets/py_combo_box/py_combo_box.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_pan/py_pan.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "shell_test_support.h"
#include "strip_records.h"
#include "window/window_fixture.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QSlider>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace session_test {

using namespace window_test;
using shell_test::busRecord;
using shell_test::sourceRecord;
using shell_test::waitUntil;

using namespace std::chrono_literals;
using brisel::busdriver::BusVector;
using brisel::busdriver::DeviceState;
using brisel::busdriver::Matrix;

inline std::optional<unsigned long> environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return std::strtoul(text, nullptr, 10);
}

// ---- what a user's pointer does to a widget ----------------------------------------------

inline void enter(QWidget* widget) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(widget, &event);
}

inline void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

inline void press(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), QPointF(2, 2), button,
                      button, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

inline void doubleClick(QWidget* widget) {
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(2, 2), QPointF(2, 2), QPointF(2, 2),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

inline void wheel(QWidget* widget, int notches) {
    QWheelEvent event(QPointF(2, 2), QPointF(2, 2), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}

// A click with the pointer brought over the button and taken away again.
inline void click(PyPushButton* button) {
    enter(button);
    press(button);
    leave(button);
}

inline void turn(PyKnob* knob, int notches) {
    enter(knob);
    wheel(knob, notches);
    leave(knob);
}

// ---- the device as the user hears it ------------------------------------------------------

struct Difference {
    std::string what;
    double before;
    double after;
};

inline const char* matrixName(Matrix m) {
    static constexpr const char* names[] = {"AsioLoopFromWdmSpeaker",
                                            "AsioLoopFromAsio",
                                            "OutFromIn",
                                            "OutFromWdm",
                                            "OutFromAsio",
                                            "WdmMicFromASIO",
                                            "WdmMicFromWdmSpeaker",
                                            "WdmMicFromIn"};
    return names[static_cast<std::size_t>(m)];
}

// OutFromIn cells, [output][input].
using Cells = std::set<std::pair<std::size_t, std::size_t>>;

// Every cell of the mix record, matrices and bus vectors, but those in `skipped` (OutFromIn
// cells, [output][input]).
inline std::vector<Difference> mixDifferences(const DeviceState& before, const DeviceState& after,
                                              const Cells& skipped = {}) {
    std::vector<Difference> found;
    const auto compare = [&](const std::string& what, double a, double b) {
        if (std::abs(a - b) > 1e-9) {
            found.push_back({what, a, b});
        }
    };
    if (!before.mix || !after.mix) {
        compare("mix record received", before.mix.has_value(), after.mix.has_value());
        return found;
    }
    using brisel::busdriver::kMaxChannels;
    for (std::size_t m = 0; m < brisel::busdriver::MixRecord::kMatrixCount; ++m) {
        for (std::size_t dst = 0; dst < kMaxChannels; ++dst) {
            for (std::size_t src = 0; src < kMaxChannels; ++src) {
                const auto matrix = static_cast<Matrix>(m);
                if (matrix == Matrix::OutFromIn && skipped.contains({dst, src})) {
                    continue;
                }
                compare(std::string(matrixName(matrix)) + "[" + std::to_string(dst) + "][" +
                            std::to_string(src) + "]",
                        before.mix->cell(matrix, dst, src), after.mix->cell(matrix, dst, src));
            }
        }
    }
    const char* vectors[] = {"Out", "WdmMic", "AsioLoop"};
    for (std::size_t v = 0; v < 3; ++v) {
        for (std::size_t ch = 0; ch < kMaxChannels; ++ch) {
            const auto vector = static_cast<BusVector>(v);
            compare(std::string(vectors[v]) + "[" + std::to_string(ch) + "]",
                    before.mix->bus(vector, ch), after.mix->bus(vector, ch));
        }
    }
    return found;
}

// What the user set on the device, apart from the master volume and mute: the panel sends
// those only while the pointer is over their controls, so a start never restores them. Nor
// does a start bring back the cells TALK wrote last: it writes them from its own entries and
// stores nothing.
inline std::vector<Difference> differences(const DeviceState& before, const DeviceState& after,
                                           const Cells& talkCells) {
    std::vector<Difference> found;
    const auto compare = [&](const std::string& what, double a, double b) {
        if (std::abs(a - b) > 1e-9) {
            found.push_back({what, a, b});
        }
    };
    compare("sampleRate", before.sampleRate, after.sampleRate);
    compare("bufferSize", before.bufferSize, after.bufferSize);
    compare("usbBufferSize", before.usbBufferSize, after.usbBufferSize);
    compare("clockSource", before.clockSource, after.clockSource);
    compare("safeMode", before.safeMode, after.safeMode);
    compare("wdmCount", before.wdmCount, after.wdmCount);
    compare("otgChipOn", before.otgChipOn, after.otgChipOn);
    for (std::size_t ch = 0; ch < brisel::busdriver::kUsbChannels; ++ch) {
        const std::string at = "[" + std::to_string(ch) + "]";
        compare("micGain" + at, before.micGain[ch], after.micGain[ch]);
        compare("phantom48v" + at, before.phantom48v[ch], after.phantom48v[ch]);
        compare("pad20db" + at, before.pad20db[ch], after.pad20db[ch]);
        compare("micInst" + at, before.micInst[ch], after.micInst[ch]);
        compare("outVolume" + at, before.outVolume[ch], after.outVolume[ch]);
        compare("outMute" + at, before.outMute[ch], after.outMute[ch]);
    }
    const std::vector<Difference> mix = mixDifferences(before, after, talkCells);
    found.insert(found.end(), mix.begin(), mix.end());
    return found;
}

inline std::string describe(const std::vector<Difference>& found,
                            const char* before = "before the quit",
                            const char* after = "after the restart") {
    std::ostringstream text;
    for (const Difference& d : found) {
        text << "  " << d.what << ": " << d.before << " " << before << ", " << d.after << " "
             << after << "\n";
    }
    return text.str();
}

// ---- the session --------------------------------------------------------------------------

// The settings sequence or its deferred steps still run.
inline bool timerRuns(const QPointer<QTimer>& timer) {
    return timer && timer->isActive();
}
inline bool sequenceRuns(MainWindow& w) {
    const AudioSetting& dialog = *w.audio_set_windows;
    return timerRuns(dialog.otg_turn_off_timer) || timerRuns(dialog.otg_turn_on_timer) ||
           timerRuns(dialog.muteCleanTimer);
}

class SessionTest : public WindowWithDeviceTest {
protected:
    void SetUp() override {
        WindowWithDeviceTest::SetUp();
        G_DEVICE_SET_INFO = audio_setting::initial_device_settings();
        // Four strips of every kind but the two loop-back ones: two stereo pairs each, the
        // four microphone inputs among them.
        useSettings([](json& settings) {
            for (auto& [kind, strips] : settings["0x0001"].items()) {
                if (kind != "ASIO_LOOPBACK") {
                    strips["TOTAL"] = 4;
                }
            }
        });
        channel_strip::MutingWindow::instance().armTimer = [this](std::chrono::milliseconds) {
            mutingArmed_ = true;
        };
    }

    void TearDown() override {
        channel_strip::MutingWindow::instance().armTimer = nullptr;
        if (window_) {
            settle();
        }
        WindowWithDeviceTest::TearDown();
    }

    // A window on the device, its recall and start-up sequence done and every send made.
    MainWindow& started() {
        MainWindow& w = window();
        EXPECT_TRUE(waitUntil(
            [&] { return w.timerForRecall && !w.timerForRecall->isActive() && !sequenceRuns(w); },
            60s))
            << "the recall did not run";
        settle();
        return w;
    }

    static void settle() {
        EXPECT_TRUE(deviceSender().waitForIdle(30s));
        QCoreApplication::processEvents();
    }

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    template <class T> T* pickOf(const std::vector<T*>& items) {
        return items.empty() ? nullptr : items[static_cast<std::size_t>(pick(int(items.size())))];
    }

    // The strips the user can see now: not a hidden stereo half, nor an input hidden by a
    // loop-back bus.
    std::vector<ChannelStrip*> visibleStrips(bool sources, bool buses) const {
        std::vector<ChannelStrip*> strips;
        for (const StripList* list :
             {&G_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
              &G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
              &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
            for (ChannelStrip* strip : *list) {
                const bool wanted = strip->isBusStrip() ? buses : sources;
                if (wanted && strip->isVisibleTo(window_.get())) {
                    strips.push_back(strip);
                }
            }
        }
        return strips;
    }

    template <class Member>
    std::vector<PyPushButton*> visibleButtons(bool sources, bool buses, Member member) const {
        std::vector<PyPushButton*> buttons;
        for (ChannelStrip* strip : visibleStrips(sources, buses)) {
            PyPushButton* button = strip->*member;
            if (button != nullptr && button->isVisibleTo(window_.get())) {
                buttons.push_back(button);
            }
        }
        return buttons;
    }

    std::vector<ChannelStrip*> visibleMicStrips() const {
        std::vector<ChannelStrip*> strips;
        for (ChannelStrip* strip : visibleStrips(true, false)) {
            if (strip->isMic && strip->micKnob != nullptr) {
                strips.push_back(strip);
            }
        }
        return strips;
    }

    // One action of a user, chosen by the seed; its name for the trace.
    std::string act(MainWindow& w) { return act(w, static_cast<Action>(pick(kActionKinds))); }

    // The kinds of action a user takes, as act() numbers them.
    enum Action {
        dragFader = 0,
        turnPan = 2,
        micGain = 3,
        muteOrSolo = 4,
        micSwitch = 6,
        talkOrMonitorButton = 7,
        link = 8,
        selectBus = 9,
        monitorSectionButton = 11,
        monitorSectionKnob = 12,
        talkback = 13,
        trayEntry = 14,
        timePasses = 15,
    };
    static constexpr int kActionKinds = 16;

    std::string act(MainWindow& w, Action kind) {
        switch (static_cast<int>(kind)) { // two numbers for the actions taken twice as often
        case 0:
        case 1: { // drag a fader
            ChannelStrip* strip = pickOf(visibleStrips(true, true));
            const int to = chance(0.2) ? -800 : -800 + pick(861);
            strip->slider->slider->setValue(to);
            return "fader " + strip->stripFlag.toStdString() + " " + std::to_string(to);
        }
        case 2: { // turn a pan
            std::vector<ChannelStrip*> sources = visibleStrips(true, false);
            ChannelStrip* strip = pickOf(sources);
            if (chance(0.2)) {
                doubleClick(strip->pan);
                return "pan centre " + strip->stripFlag.toStdString();
            }
            const int notches = pick(11) - 5;
            wheel(strip->pan, notches == 0 ? 1 : notches);
            return "pan " + strip->stripFlag.toStdString() + " " + std::to_string(notches);
        }
        case 3: { // a microphone's gain
            ChannelStrip* strip = pickOf(visibleMicStrips());
            if (strip == nullptr) {
                return "no microphone";
            }
            const int notches = pick(21) - 10;
            turn(strip->micKnob, notches == 0 ? 1 : notches);
            return "gain " + strip->stripFlag.toStdString() + " " + std::to_string(notches);
        }
        case 4:
        case 5: { // mute or solo of a strip
            const bool mute = chance(0.5);
            PyPushButton* button =
                pickOf(mute ? visibleButtons(true, true, &ChannelStrip::muteButton)
                            : visibleButtons(true, true, &ChannelStrip::soloButton));
            click(button);
            return std::string(mute ? "mute " : "solo ") + ownerOf(button);
        }
        case 6: { // a microphone switch
            const int which = pick(3);
            std::vector<PyPushButton*> buttons =
                which == 0   ? visibleButtons(true, false, &ChannelStrip::Button_48V)
                : which == 1 ? visibleButtons(true, false, &ChannelStrip::Button_20db)
                             : visibleButtons(true, false, &ChannelStrip::mic_inst_button);
            PyPushButton* button = pickOf(buttons);
            if (button == nullptr) {
                return "no microphone switch";
            }
            click(button);
            return std::string(which == 0   ? "48V "
                               : which == 1 ? "20dB "
                                            : "INST ") +
                   ownerOf(button);
        }
        case 7: { // talk, monitor, headphone or cue of a strip
            const int which = pick(4);
            std::vector<PyPushButton*> buttons =
                which == 0   ? visibleButtons(true, false, &ChannelStrip::talkButton)
                : which == 1 ? visibleButtons(false, true, &ChannelStrip::monitorButton)
                : which == 2 ? visibleButtons(false, true, &ChannelStrip::headphoneButton)
                             : visibleButtons(false, true, &ChannelStrip::cueButton);
            PyPushButton* button = pickOf(buttons);
            if (button == nullptr) {
                return "no such button";
            }
            click(button);
            return std::string(which == 0   ? "talk "
                               : which == 1 ? "monitor "
                                            : "H/C ") +
                   ownerOf(button);
        }
        case 8: { // a stereo link
            PyPushButton* button = pickOf(visibleButtons(true, true, &ChannelStrip::link_button));
            click(button);
            return "link " + ownerOf(button);
        }
        case 9:
        case 10: { // a bus header
            ChannelStrip* bus = pickOf(visibleStrips(false, true));
            press(bus);
            return "select " + bus->stripFlag.toStdString();
        }
        case 11: { // the monitor section's buttons
            PyPushButton* const buttons[] = {
                w.speakr1_choice, w.speaker2_choice, w.speaker3_choice,    w.StButton,
                w.Button_5_1,     w.Button_7_1,      w.Button_All,         w.monitorLinkButton,
                w.mute_button,    w.DIM_button,      w.headphoneMuteButton};
            PyPushButton* button = buttons[pick(int(std::size(buttons)))];
            click(button);
            return "monitor section " + button->text().toStdString();
        }
        case 12: { // the monitor section's knobs
            PyKnob* const knobs[] = {w.speaker_knob, w.hp_knob, w.cue_knob};
            const int which = pick(3);
            const int notches = pick(21) - 10;
            turn(knobs[which], notches == 0 ? -1 : notches);
            return "monitor knob " + std::to_string(which) + " " + std::to_string(notches);
        }
        case 13: { // talkback: pressed and released
            click(w.cueButton);
            click(w.cueButton);
            return "talkback";
        }
        case 14: { // the tray's harmless entries and the settings dialog, cancelled
            switch (pick(4)) {
            case 0:
                w.tray_icon->showAction->trigger();
                return "tray show";
            case 1:
                w.tray_icon->freshExplorerAction->trigger();
                return "tray refresh";
            case 2:
                w.tray_icon->openWinSoundAction->trigger();
                return "tray sound";
            default:
                w.tray_icon->settingAction->trigger();
                w.audio_set_windows->cancelClicked(false);
                return "settings cancelled";
            }
        }
        default: { // time passes: the 48 V muting ends
            if (!mutingArmed_) {
                return "wait";
            }
            mutingArmed_ = false;
            ChannelStrip::closeMutingWindow();
            return "48V muting ends";
        }
        }
    }

    // The cells of the talk entries' hardware output buses.
    static Cells talkEntryCells(const std::vector<TalkEntry>& entries) {
        Cells cells;
        for (const TalkEntry& entry : entries) {
            if (entry.isPlaceholder() || !entry.strip || !entry.toBus.is_array()) {
                continue;
            }
            for (const json& reference : entry.toBus) {
                const auto output = reference.find("1");
                if (output != reference.end() && output->is_number_integer()) {
                    cells.insert(
                        {output->get<std::size_t>(), static_cast<std::size_t>(entry.strip->index)});
                }
            }
        }
        return cells;
    }

    // One action, and which cells TALK wrote last: those of its entries, until another
    // action changes them.
    std::string actNotingTalk(MainWindow& w) {
        return actNotingTalk(w, [this](MainWindow& window) { return act(window); });
    }

    std::string actNotingTalk(MainWindow& w,
                              const std::function<std::string(MainWindow&)>& action) {
        const std::vector<TalkEntry> entriesBefore = G_TALK_INFO;
        const MIXER_MIX_DATA_STRUCT before = G_FADER_DATA.snapshot();
        std::string name = action(w);
        const MIXER_MIX_DATA_STRUCT after = G_FADER_DATA.snapshot();
        if (name == "talkback") {
            talkCells_.merge(talkEntryCells(entriesBefore));
            talkCells_.merge(talkEntryCells(G_TALK_INFO));
        } else {
            std::erase_if(talkCells_, [&](const auto& cell) {
                return before.OutFromIn[cell.first][cell.second] !=
                       after.OutFromIn[cell.first][cell.second];
            });
        }
        return name;
    }

    static std::string ownerOf(const PyPushButton* button) {
        for (const QObject* at = button; at != nullptr; at = at->parent()) {
            if (const auto* strip = dynamic_cast<const ChannelStrip*>(at)) {
                return strip->stripFlag.toStdString();
            }
        }
        return "?";
    }

    static fs::path userFolder() {
        return fs::path(std::getenv("XDG_DATA_HOME")) / "Brisel Mixer" / "settings";
    }

    // A new device and a new panel on the user files in `folder`, as a new process makes
    // them, its recall done. The hardware keeps the master controls of `hardware`.
    MainWindow& startAfreshOn(const fs::path& folder,
                              const std::optional<DeviceState>& hardware = std::nullopt) {
        settle();
        const fs::path home = runtime_.root() / ("home" + std::to_string(++homes_));
        fs::create_directories(home / "Brisel Mixer");
        fs::copy(folder, home / "Brisel Mixer" / "settings", fs::copy_options::recursive);
        if (window_) {
            SetupMainWindow::deleteAllChannels(*window_);
        }
        window_.reset();
        runDeferredDeletes();
        resetMixerState();
        G_DEVICE_SET_INFO = audio_setting::initial_device_settings();
        device_.reset();
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        startDevice(0x0001);
        if (hardware) {
            device_->updateState([&](DeviceState& state) {
                state.masterVolume = hardware->masterVolume;
                state.masterMute = hardware->masterMute;
            });
        }
        return started();
    }

    // A tray Quit, then a new device and panel on the files it left: the device before the
    // quit and after the restart.
    std::pair<DeviceState, DeviceState> quitThenRestart(MainWindow& w) {
        settle();
        std::optional<int> ended;
        w.endProcess = [&](int status) { ended = status; };
        w.tray_icon->quitAction->trigger();
        EXPECT_EQ(ended, 0);
        settle();
        const DeviceState before = device_->state();

        // The quit ends the process: what it left is the files, and the hardware keeps its
        // master controls, which the next device starts with.
        StdoutCapture quiet;
        startAfreshOn(userFolder(), before);
        return {before, device_->state()};
    }

    static ChannelStrip* strip(const StripList& list, int at) {
        return list.at(static_cast<std::size_t>(at));
    }

    std::mt19937 random_;
    bool mutingArmed_ = false;
    Cells talkCells_;
    int homes_ = 0;
};

inline ChannelStrip* in(int at) {
    return G_IN_MIXER_STRIP_LIST.at(static_cast<std::size_t>(at));
}
inline ChannelStrip* out(int at) {
    return G_OUT_MIXER_STRIP_LIST.at(static_cast<std::size_t>(at));
}
inline void fader(ChannelStrip* strip, int tenths) {
    strip->slider->slider->setValue(tenths);
}

// ---- a preset loaded over a session ------------------------------------------------------

// A preset's strip files by name: "stereoSet.json", "buses.json" and "channels.json".
using StripFiles = std::map<std::string, json>;

inline const StripList* const kBusLists[] = {&G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                                             &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST};
inline const StripList* const kSourceLists[] = {&G_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST,
                                                &G_ASIO_OUT_MIXER_STRIP_LIST};

// Which way the strips are built again while the mix matrix lives on, and the files the
// panel builds them from.
enum class Rebuild { loadPreset, factoryPreset, replug, deviceRestart };

inline const char* rebuildName(Rebuild way) {
    switch (way) {
    case Rebuild::loadPreset:
        return "loadPreset";
    case Rebuild::factoryPreset:
        return "factoryPreset";
    case Rebuild::replug:
        return "replug";
    case Rebuild::deviceRestart:
        return "deviceRestart";
    }
    return "?";
}

class PresetOverASession : public SessionTest {
protected:
    using SourceChoice = std::function<json(const ChannelStrip& bus, const ChannelStrip& source)>;
    using BusChoice = std::function<json(const ChannelStrip& bus)>;
    using LinkChoice = std::function<bool(const ChannelStrip& strip)>;

    // Strip files for the window's strips: the links that `linked` picks, a record of `bus`
    // for every bus strip and of `source` for every source under every bus. A record that is
    // null is left out.
    static StripFiles stripFiles(const SourceChoice& source, const BusChoice& bus,
                                 const LinkChoice& linked) {
        json links = json::object();
        for (const StripList* list : kSourceLists) {
            addLinks(*list, linked, links);
        }
        for (const StripList* list : kBusLists) {
            addLinks(*list, linked, links);
        }
        json buses = json::object();
        json channels = json::object();
        for (const StripList* busList : kBusLists) {
            for (const ChannelStrip* busStrip : *busList) {
                const std::string busFlag = busStrip->stripFlag.toStdString();
                json record = bus(*busStrip);
                if (!record.is_null()) {
                    record["isStereo"] = links.value(busFlag, false);
                    buses[busFlag] = std::move(record);
                }
                json sources = json::object();
                for (const StripList* sourceList : kSourceLists) {
                    for (const ChannelStrip* sourceStrip : *sourceList) {
                        const std::string flag = sourceStrip->stripFlag.toStdString();
                        json sourceInfo = source(*busStrip, *sourceStrip);
                        if (!sourceInfo.is_null()) {
                            sourceInfo["isStereo"] = links.value(flag, false);
                            sources[flag] = std::move(sourceInfo);
                        }
                    }
                }
                channels[busFlag] = std::move(sources);
            }
        }
        const std::string pid = G_DEVICE_PID.get<std::string>();
        return {{"stereoSet.json", json{{pid, links}}},
                {"buses.json", json{{pid, buses}}},
                {"channels.json", json{{pid, channels}}}};
    }

    static void addLinks(const StripList& list, const LinkChoice& linked, json& links) {
        for (const ChannelStrip* strip : list) {
            if (strip->link_button != nullptr) {
                links[strip->stripFlag.toStdString()] = linked(*strip);
            }
        }
    }

    // Random faders, pans, mutes and links, and solos with the mutes they make; now and then
    // a bus with no records (its sources are reset) or a source without one.
    StripFiles randomStripFiles() {
        const auto fader = [this] { return chance(0.15) ? -80.0 : (pick(861) - 800) / 10.0; };
        StripFiles files = stripFiles(
            [&](const ChannelStrip&, const ChannelStrip& source) {
                return chance(0.1) ? json()
                                   : sourceRecord(source.isInput, pick(181) - 90, fader(),
                                                  chance(0.3), source.index);
            },
            [&](const ChannelStrip& bus) {
                json record = busRecord(bus.isOutput, fader(), bus.index, chance(0.3));
                if (bus.isOutput) {
                    record["monitorStatus"] = chance(0.3);
                    record["monitorChoiced"] = pick(4);
                    record["headphoneStatus"] = chance(0.3);
                    record["cueStatus"] = chance(0.3);
                }
                return record;
            },
            [&](const ChannelStrip&) { return chance(0.35); });
        for (auto& [busFlag, sources] : files["channels.json"].begin()->items()) {
            if (chance(0.1)) {
                sources = json::object();
            } else if (chance(0.3)) {
                soloOneOf(sources);
            }
        }
        return files;
    }

    // One record soloed and the others muted by its solo, as the solo button leaves them.
    void soloOneOf(json& records) {
        if (records.empty()) {
            return;
        }
        const int soloed = pick(static_cast<int>(records.size()));
        int at = 0;
        for (auto& [flag, record] : records.items()) {
            if (at++ == soloed) {
                record["isSolo"] = true;
                record["isMute"] = false;
            } else {
                record["soloMakeMuteStatus"] = !record["isMute"].get<bool>();
                record["isMute"] = true;
            }
        }
    }

    // A new folder of the test's with the files of `base` and then `files`.
    fs::path folderWith(const std::string& name, const StripFiles& files,
                        const fs::path& base = {}) {
        const fs::path folder = runtime_.root() / name;
        fs::create_directories(folder);
        if (!base.empty() && fs::exists(base)) { // a first session may have no folder yet
            fs::copy(base, folder,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        for (const auto& [file, content] : files) {
            std::ofstream(folder / file) << content.dump(4);
        }
        return folder;
    }

    // What the user folder holds now, written whole first.
    fs::path snapshotOfTheUserFolder(const std::string& name) {
        EXPECT_TRUE(Settings::writePendingFiles());
        return folderWith(name, {}, userFolder());
    }

    // The sources' records and the links. The bus strips' records are left out: the
    // monitor section's knobs move the faders of the outputs they drive.
    StripFiles sourceFilesOnDisk() {
        EXPECT_TRUE(Settings::writePendingFiles());
        StripFiles files;
        for (const char* name : {"stereoSet.json", "channels.json"}) {
            std::ifstream in(userFolder() / name);
            files[name] = in ? json::parse(in, nullptr, false) : json();
        }
        return files;
    }

    // The window a tray preset action made in place of `w`, its recall done.
    MainWindow& takeReloadedWindow(MainWindow& w) {
        QCoreApplication::removePostedEvents(&w, QEvent::DeferredDelete);
        MainWindow* next = nullptr;
        for (MainWindow* panel : panelWindows()) {
            if (panel != &w) {
                next = panel;
            }
        }
        if (next == nullptr) {
            ADD_FAILURE() << "no window after the reload";
            return w;
        }
        next->audio_set_windows->wait = [](std::chrono::milliseconds) {};
        window_.reset(next);
        return started();
    }

    // The same window connected again, its new recall done.
    MainWindow& reconnected(MainWindow& w, const QPointer<QTimer>& earlierRecall) {
        EXPECT_TRUE(waitUntil(
            [&] {
                return !earlierRecall && w.timerForRecall && !w.timerForRecall->isActive() &&
                       !sequenceRuns(w);
            },
            60s))
            << "no recall after the reconnection";
        settle();
        return w;
    }

    bool deviceAway(MainWindow& w) {
        return waitUntil([&] { return w.timerForFreshDevice.isActive() && !w.pipe; }, 60s);
    }

    // The strips built again the way of `way`: the files they were built from.
    fs::path rebuild(MainWindow& w, Rebuild way, const fs::path& preset) {
        switch (way) {
        case Rebuild::loadPreset:
            w.tray_icon->askFolder = [preset](const QString&) {
                return QString::fromStdString(preset);
            };
            w.tray_icon->loadPresetAction->trigger();
            takeReloadedWindow(w);
            return preset;
        case Rebuild::factoryPreset: {
            w.tray_icon->factoryPresetAction->trigger();
            const fs::path loaded = snapshotOfTheUserFolder("factory-loaded");
            takeReloadedWindow(w);
            return loaded;
        }
        case Rebuild::replug:
        case Rebuild::deviceRestart: {
            const QPointer<QTimer> earlierRecall = w.timerForRecall.get();
            if (way == Rebuild::replug) {
                device_->setHidden(true);
            } else {
                device_.reset();
            }
            EXPECT_TRUE(deviceAway(w)) << "the panel did not see the device go";
            const fs::path files = snapshotOfTheUserFolder("at-the-reconnection");
            if (way == Rebuild::replug) {
                device_->setHidden(false);
            } else {
                startDevice(0x0001);
            }
            reconnected(w, earlierRecall);
            return files;
        }
        }
        return {};
    }
};

} // namespace session_test
