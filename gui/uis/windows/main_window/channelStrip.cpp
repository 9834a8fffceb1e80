/*
 * Builds one mixer strip and turns its controls into gains in the shared fader data, requests
 * queued for the device and records on file. Selecting a bus strip fills G_BUS_SELECTED and then
 * replays the record each source strip has for that bus; later fader, pan, mute and solo changes
 * write the cells of that selection. While recallByBus is set the handlers route but do not store.
 * Stereo links have to be restored before bus records, because isStereo decides which cells a
 * fader writes. Switching 48V opens a shared MutingWindow that forces the bus mutes on and later
 * gives the users' states back.
 */
#include "gui/uis/windows/main_window/channelStrip.h"

#include "gui/core/Console.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_meter/py_meter.h"
#include "gui/widgets/py_pan/py_pan.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_slider/py_slider.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

using json = nlohmann::ordered_json;

namespace channel_strip {

// The selector in this sheet and in styleSelected matches the object name the constructor sets. If
// the name changes in one place only, the strip loses its background and border and a selected bus
// no longer stands out.
const QString style = QString::fromUtf8(R"(
        #MonoInWidget{
        /*背景采用渐变色*/
        background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0.1, y2:0.1, stop:0 rgba(30, 30, 30, 80), stop:1 rgba(60, 60, 60, 80));
        border-radius: 3px;
        border: 1px solid qlineargradient(spread:pad, x1:0, y1:0, x2:0.2, y2:0.2, stop:0 rgba(200, 200, 200, 80), stop:1 rgba(0, 0, 0, 120));
        }
        )");

const QString styleSelected = QString::fromUtf8(R"(
        #MonoInWidget{
        /*背景采用渐变色*/
        background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255, 255, 255, 60), stop:1 rgba(0, 0, 0, 20));
        border-radius: 3px;
        border: 1px solid qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255, 255, 255, 60), stop:1 rgba(0, 0, 0, 30));
        }
        )");

} // namespace channel_strip

namespace {

// Stands for silence where a level in decibels is needed: a gain of zero has no finite logarithm,
// and the crossed cells of a stereo pair on a stereo bus are switched off with it.
constexpr double OFF_DB = -125.0;

const QString labelStyle = QStringLiteral("color:%1;font-size: 10px;background-color: none;");

void prepare(QBoxLayout* layout) {
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignHCenter);
}

// The product id as the per-device records are keyed: the text, or the JSON text of the
// start value 0 before a device was found.
std::string deviceKey() {
    return G_DEVICE_PID.is_string() ? G_DEVICE_PID.get<std::string>() : G_DEVICE_PID.dump();
}

// A JSON key for a value that may be no value: JSON writes no value as null.
std::string keyText(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The text Python gives a float: "-12.5", "0.0".
QString floatText(double value) {
    return QString::fromStdString(json(value).dump());
}

// Record values read back from the user files, with their ranges; anything else falls back
// to the default with a console line.
void invalidLine(const QString& stripFlag, const char* key, const json& info, const QString& used) {
    // The key is looked for first because reading a const JSON object with operator[] requires the
    // key to exist. An absent value is then reported as "missing" instead of being read.
    const json* value = info.contains(key) ? &info[key] : nullptr;
    brisel::consoleLine(
        QStringLiteral("Stored %1 of %2 is not valid (%3); using %4")
            .arg(QString::fromUtf8(key), stripFlag,
                 value ? QString::fromStdString(value->dump()) : QStringLiteral("missing"), used));
}

// Takes only a JSON true or false. A stored 1 or "true" is not converted: it is reported like a
// missing key, and the fallback is used.
bool storedBool(const QString& stripFlag, const json& info, const char* key, bool fallback) {
    const auto it = info.find(key);
    if (it != info.end() && it->is_boolean()) {
        return it->get<bool>();
    }
    invalidLine(stripFlag, key, info, fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return fallback;
}

// Both ends of the range count as valid, and a value outside is replaced by the fallback, not
// moved to the nearest end. With a pan range of -90 to 90, a stored 90 is kept while a stored 91
// gives the fallback and a console line.
double storedNumber(const QString& stripFlag, const json& info, const char* key, double low,
                    double high, double fallback) {
    const auto it = info.find(key);
    if (it != info.end() && it->is_number() && !it->is_boolean()) {
        const double value = it->get<double>();
        if (std::isfinite(value) && value >= low && value <= high) {
            return value;
        }
    }
    invalidLine(stripFlag, key, info, floatText(fallback));
    return fallback;
}

using MatrixSetter = bool (MixerMixDataForSendProcessor::*)(int, int, double);
using VectorSetter = bool (MixerMixDataForSendProcessor::*)(int, double);

} // namespace

// ---- construction ------------------------------------------------------------------------

// Every child is made with the strip as its parent: a styled widget that changes parent
// later is polished again, with its whole subtree.
ChannelStrip::ChannelStrip(const Params& params)
    : QWidget(params.parent), isOutput(params.isOutput), isInput(params.isInput),
      isWdmIn(params.isWdmIn), isWdmOut(params.isWdmOut), isAsioLoopBackIn(params.isAsioLoopBackIn),
      isAsioOut(params.isAsioOut), isMic(params.isMic), index(params.index),
      listIndex(params.listIndex), trackName(params.trackName), basicName(params.basicName),
      busName(params.busName), stripFlag(params.basicName + QString::number(params.index)),
      meterData(params.meterData), mixData(params.mixData), max_value(params.max_value),
      min_value(params.min_value), width_(params.isMic ? params.width * 2 : params.width),
      height_(params.height), fader_png(params.fader_png), bg_color_enable(params.bg_color_enable),
      bg_color_disable(params.bg_color_disable), bg_color_hover(params.bg_color_hover),
      themes(params.themes != nullptr ? *params.themes : Themes().items),
      settings(params.settings != nullptr ? *params.settings : Settings()) {
    // Checked before any child widget is made, since buildSlider puts this path into the image
    // rule of the fader handle.
    if (fader_png.isEmpty()) {
        throw std::invalid_argument("ChannelStrip needs fader_png");
    }
    // A strip with such an index is still built and shown, and only the console tells of it.
    // updateMeter tests the same range again before it reads meterData.
    if (index < 0 || index >= MAX_CHANNELS) {
        brisel::consoleLine(QStringLiteral("Channel index %1 of %2 is outside 0 to %3: the strip "
                                           "routes and meters nothing")
                                .arg(index)
                                .arg(stripFlag)
                                .arg(MAX_CHANNELS - 1));
    }
    muteCleanTimer = new QTimer(this);

    setWidthAndHeight(width_, height_);
    setObjectName(QStringLiteral("MonoInWidget"));
    setStyleSheet(channel_strip::style);

    baseLayout = new QHBoxLayout(this);
    prepare(baseLayout);
    // outLayout joins baseLayout while still empty, so it keeps the first place in the row
    // although its widgets are made after those of the microphone column. The second column is the
    // reason why width_ is doubled for a microphone strip.
    outLayout = new QVBoxLayout();
    prepare(outLayout);
    baseLayout->addLayout(outLayout);
    if (isMic) {
        baseLayout->addSpacing(8);
        buildMicColumn();
    }
    buildMainColumn();
    // Comes last because it sets the microphone buttons and the knob, which must exist by then,
    // and the handlers they run queue requests for the device.
    recallMicInfo();
}

ChannelStrip::~ChannelStrip() {
    // G_TALK_INFO is shared by the strips and outlives this one, so the entries that refer to it
    // are taken out before the object goes.
    forgetTalkEntries();
    // A muting window must not outlive the buses it holds; a strip that goes is torn down, so
    // the files are not its to change.
    if (channel_strip::MutingWindow::instance().holds(this)) {
        channel_strip::MutingWindow::instance().release();
    }
}

// Throws a JSON exception if the theme has no such key or the value is not a string. The builders
// call this while the constructor runs, so an incomplete theme ends the construction of the strip.
QString ChannelStrip::themeColor(const char* key) const {
    return QString::fromStdString(themes.at("app_color").at(key).get<std::string>());
}

double ChannelStrip::themeNumber(const char* key) const {
    return themes.at("app_color").at(key).get<double>();
}

// Makes the widgets first and places them afterwards. Only source strips get a pan knob above the
// meter and a bus label below it, which is why other methods test pan and busLabel before they use
// them.
void ChannelStrip::buildMainColumn() {
    label = new QLabel(trackName, this);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(labelStyle.arg(themeColor("strip_title")));

    knobLayout = new QVBoxLayout();
    prepare(knobLayout);
    if (isSourceStrip()) {
        buildPan();
    }
    buildMeter();
    buildSlider();

    buttonLayout = new QVBoxLayout();
    prepare(buttonLayout);
    buildButtons();

    layoutMeterAndSlider = new QHBoxLayout();
    prepare(layoutMeterAndSlider);
    layoutMeterAndSlider->addSpacing(2);
    layoutMeterAndSlider->addWidget(meter);
    layoutMeterAndSlider->addSpacing(2);
    layoutMeterAndSlider->addWidget(slider);
    layoutMeterAndSlider->addSpacing(2);
    layoutMeterAndSlider->addLayout(buttonLayout);
    layoutMeterAndSlider->addSpacing(2);

    outLayout->addSpacing(4);
    outLayout->addWidget(label);
    outLayout->addSpacing(4);
    outLayout->addLayout(knobLayout);
    if (isSourceStrip()) {
        outLayout->addSpacing(4);
    }
    outLayout->addLayout(layoutMeterAndSlider);
    outLayout->addSpacing(3);
    if (isSourceStrip()) {
        busLabel = new QLabel(QString(), this);
        busLabel->setObjectName(QStringLiteral("busLabel"));
        busLabel->setAlignment(Qt::AlignCenter);
        busLabel->setStyleSheet(labelStyle.arg(themeColor("strip_bus")));
        outLayout->addWidget(busLabel);
    }
    outLayout->addStretch();
}

void ChannelStrip::buildPan() {
    PyPan::Params params;
    params.value = 0;
    params.max_value = 90;
    params.min_value = -90;
    params.font_size = 8;
    params.text_color = QStringLiteral("white");
    params.suffix = QString();
    params.bg_color = themeColor("fader_bg");
    params.center_color = themeColor("pan_center_color");
    params.startColor = themeColor("pan_start_color");
    params.endColor = themeColor("pan_end_color");
    params.parent = this;
    pan = new PyPan(params);
    // Even indexes start at the far left and odd ones at the far right, so that neighbours 0 and 1
    // begin as the two sides of a stereo signal. value_to_strip is assigned further down, so this
    // start value cannot route or store anything.
    pan->set_value(index % 2 == 0 ? -90 : 90);
    pan->setFixedSize(36, 36);
    pan->value_to_strip = [this](int value) { panChanged(value); };
    knobLayout->addWidget(pan);
}

void ChannelStrip::buildMeter() {
    PyMeter::Params params;
    // Bars of 3 px (stereo) or 8 px (mono) on a 20 px meter read at a glance; the strip's
    // 68 px hold it beside a fader wide enough for its "-24.0" read-out.
    params.meter_width = 8;
    params.font_size = 6;
    params.meter_text_color = themeColor("meter_text_color");
    params.startColor = themeColor("meter_color_start");
    params.meter_color_3dB = themeColor("meter_color_3dB");
    params.meter_color_6dB = themeColor("meter_color_6dB");
    params.meter_color_12dB = themeColor("meter_color_12dB");
    params.endColor = themeColor("meter_color_end");
    params.bg_color = themeColor("meter_color_bg");
    params.clipKeepTimes = static_cast<int>(themeNumber("clip_keep_times"));
    params.level_rms_times = static_cast<int>(themeNumber("level_rms_times"));
    params.meter_dB = themeNumber("meter_dB");
    params.parent = this;
    meter = new PyMeter(params);
    meter->set_value(-900, -900);
    meter->isRMS = false;
    meter->setFixedWidth(20);
}

void ChannelStrip::buildSlider() {
    PySlider::Params params;
    params.margin = 0;
    params.bg_size = 12;
    params.bg_radius = 6;
    params.bg_color = themeColor("fader_bg");
    params.bg_color_groove = themeColor("fader_groove_bg");
    params.border_color = themeColor("fader_border");
    params.bg_color_hover = bg_color_hover;
    params.handle_color = QStringLiteral("#568af2");
    params.handle_color_hover = QStringLiteral("#FFFFFF");
    params.handle_color_pressed = QStringLiteral("#3f6fd1");
    params.handle_border_image = QStringLiteral("url(%1)").arg(fader_png);
    params.handle_height = 20;
    params.handle_width = 16;
    params.handle_radius = 0;
    params.handle_margin = 0;
    // The slider counts in tenths of a decibel: a min_value of -60 becomes position -600. Code
    // that reads or sets the inner slider has to use the same factor, as faderPositionDb and
    // applyFaderLevel do.
    params.min_value = min_value * 10;
    params.max_value = max_value * 10;
    params.parent = this;
    slider = new PySlider(params);
    slider->setFixedWidth(24);
    slider->setFixedHeight(160);
    slider->selected = [this] { selected(); };
    slider->value_to_strip = [this](double value) { faderChanged(value); };
}

// Connects only selected, through which using a button on a bus strip also makes that bus the
// current one. The caller has to assign pressed, which carries the button's own action.
PyPushButton* ChannelStrip::makeButton(const QString& text, int fontSize,
                                       const QString& fontColorEnable,
                                       const QString& fontColorDisable,
                                       const QString& bgColorEnable) {
    PyPushButton::Params params;
    params.text = text;
    params.font_size = fontSize;
    params.radius = 1;
    params.font_color_enable = fontColorEnable;
    params.font_color_disable = fontColorDisable;
    params.bg_color_enable = bgColorEnable;
    params.bg_color_disable = themeColor("dark_one");
    params.shadow_color = bgColorEnable;
    params.parent = this;
    auto* button = new PyPushButton(params);
    button->setFixedSize(16, 16);
    button->selected = [this](const QString& caption) { selected(caption); };
    return button;
}

void ChannelStrip::buildButtons() {
    const QString white = QStringLiteral("white");
    const QString black = QStringLiteral("black");
    soloButton =
        makeButton(QStringLiteral("S"), 10, white, QStringLiteral("red"), QStringLiteral("red"));
    soloButton->pressed = [this](bool status) { setSolo(status); };
    muteButton = makeButton(QStringLiteral("M"), 10, white, QStringLiteral("orange"),
                            QStringLiteral("orange"));
    muteButton->pressed = [this](bool status) { setMute(status); };
    buttonLayout->addWidget(soloButton);
    buttonLayout->addSpacing(6);
    buttonLayout->addWidget(muteButton);

    if (isInput) {
        const QString speaker = themeColor("speaker_knob");
        talkButton = makeButton(QStringLiteral("T"), 10, black, speaker, speaker);
        talkButton->pressed = [this](bool status) { setTalk(status); };
        buttonLayout->addSpacing(6);
        buttonLayout->addWidget(talkButton);
    }
    if (isOutput) {
        const QString speaker = themeColor("speaker_knob");
        const QString headphone = themeColor("headphone_knob");
        const QString cue = themeColor("cue_knob");
        monitorButton = makeButton(QStringLiteral("1"), 10, black, speaker, speaker);
        monitorButton->pressed = [this](bool status) { setMonitor(status); };
        headphoneButton = makeButton(QStringLiteral("H"), 10, black, headphone, headphone);
        headphoneButton->pressed = [this](bool status) { setHeadPhone(status); };
        cueButton = makeButton(QStringLiteral("C"), 10, black, cue, cue);
        cueButton->pressed = [this](bool status) { setCue(status); };
        buttonLayout->addSpacing(6);
        buttonLayout->addWidget(monitorButton);
        buttonLayout->addSpacing(6);
        buttonLayout->addWidget(headphoneButton);
        buttonLayout->addSpacing(6);
        buttonLayout->addWidget(cueButton);
    }
    buttonLayout->addStretch();
    // Only the even strip of a pair carries the link button; the odd one is the half that a link
    // hides. link_button stays unset on odd strips, and recallStereoInfo tests for that.
    if (index % 2 == 0) {
        const QString link = themeColor("link_button");
        link_button = makeButton(QStringLiteral("ST"), 8, black, link, link);
        link_button->pressed = [this](bool status) { stButtonToggle(status); };
        // Only a click reroutes: the start-up recall links and then routes every bus itself.
        link_button->selected = [this](const QString& caption) {
            // rerouteEveryBus visits the buses and returns to the one that was current before.
            // Selecting this strip afterwards means that a click on a bus strip's link button
            // leaves that very bus selected.
            rerouteEveryBus();
            selected(caption);
        };
        buttonLayout->addWidget(link_button);
    }
}

// ---- look and meter ----------------------------------------------------------------------

void ChannelStrip::setWidthAndHeight(int width, int height) {
    setMaximumHeight(height);
    setMinimumHeight(height);
    setMaximumWidth(width);
    setMinimumWidth(width);
}

// A QWidget subclass with its own class draws style sheet backgrounds and borders only if its
// paint event asks the style for PE_Widget. Without this the normal and the selected look would
// both stay invisible.
void ChannelStrip::paintEvent(QPaintEvent*) {
    opt = QStyleOption();
    opt.initFrom(this);
    QPainter painter(this);
    QWidget::style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}

void ChannelStrip::mousePressEvent(QMouseEvent*) {
    selected();
}

void ChannelStrip::unSelected() {
    setStyleSheet(channel_strip::style);
}

void ChannelStrip::setSlected() {
    setStyleSheet(channel_strip::styleSelected);
}

void ChannelStrip::updateMeter() {
    if (meterData == nullptr || index < 0 || index >= MAX_CHANNELS) {
        return;
    }
    const double left = (*meterData)[static_cast<std::size_t>(index)];
    // The last channel has no neighbour; it never draws a second bar.
    const double right = index + 1 < MAX_CHANNELS
                             ? (*meterData)[static_cast<std::size_t>(index + 1)]
                             : double{METER_SILENCE_DB};
    // Two neighbouring cells belong to one strip, so index 4 reads cells 4 and 5. The meter is
    // touched only if one of them differs from what it holds, which spares a call on each tick
    // while the level stands still.
    if (left != meter->leftValue || right != meter->rightValue) {
        meter->set_value(left, right);
    }
}

// ---- bus selection -----------------------------------------------------------------------

void ChannelStrip::selected(const QString&) {
    // Only a bus strip changes the selection; on a source strip the call ends in a repaint. The
    // order for a bus is fixed: find the strip in the bus lists, fill G_BUS_SELECTED, show or hide
    // the inputs, replay the records, then relabel the sources.
    if (isBusStrip()) {
        setStyleSheet(channel_strip::styleSelected);
        QString selectedBusName;
        enum class Inputs { shown, shownWithoutTalk, hidden };
        // Unselects the other strips of a list and, where it meets this one, records its channels.
        // The key tells setPanFaderValue which kind of bus is meant: a linked output bus with
        // index 2 leaves {"1": 2} and {"1": 3} in G_BUS_SELECTED, an unlinked one only the first.
        const auto walk = [&](const StripList& list, const char* key, Inputs inputs) {
            // The loop runs over a copy of the shared list, so a handler that alters the list
            // while the walk goes on cannot invalidate the iterators.
            for (ChannelStrip* strip : StripList(list)) {
                if (strip != this) {
                    strip->unSelected();
                    continue;
                }
                G_BUS_SELECTED.clear();
                G_BUS_SELECTED.push_back(json{{key, index}});
                if (isStereo) {
                    G_BUS_SELECTED.push_back(json{{key, index + 1}});
                }
                selectedBusName = label->text();
                for (ChannelStrip* input : StripList(G_IN_MIXER_STRIP_LIST)) {
                    // The hidden half of a linked input stays hidden whatever bus is chosen, since
                    // the pair is worked through its left strip. The talk button is shown for
                    // output buses alone, the only ones setTalk makes entries for.
                    input->setVisible(inputs != Inputs::hidden && !input->beLinkedStereo);
                    if (input->talkButton) {
                        input->talkButton->setVisible(inputs == Inputs::shown);
                    }
                }
            }
        };
        walk(G_OUT_MIXER_STRIP_LIST, "1", Inputs::shown);
        walk(G_WDM_IN_MIXER_STRIP_LIST, "2", Inputs::shownWithoutTalk);
        walk(G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST, "7", Inputs::hidden);

        // Has to follow the filling of G_BUS_SELECTED: the fader and mute handlers that the replay
        // runs write to the cells of the current selection, and would otherwise load this bus's
        // levels into the previous bus.
        busRecallStripInfo();
        for (const StripList* list :
             {&G_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST}) {
            for (ChannelStrip* source : StripList(*list)) {
                if (source->busLabel) {
                    source->busLabel->setText(QStringLiteral("@") + selectedBusName);
                }
                // A stereo source ignores its pan on a stereo bus, and shows the centre
                // there; on a mono bus its pan is the balance it plays, and stays shown.
                if (source->isStereo && source->pan && G_BUS_SELECTED.size() >= 2) {
                    // Assigned straight to the member, so panChanged does not run and the pan on
                    // record stays as it was.
                    source->pan->value = 0;
                }
            }
        }
    }
    update();
}

void ChannelStrip::busRecallStripInfo() {
    try {
        // The flag is set before any source is touched, because storeStripInfo files a source's
        // record under the bus named here. Set later, the defaults given to a source without a
        // record would be stored for the bus that was left.
        G_STORE_BUS_FLAG["SELECTED_BUS_FLAG"] = stripFlag.toStdString();
        // A copy: the handlers below store into the same map while the walk goes on.
        const json device = G_STORE_CHANNEL_TO_BUS_INFO.at(deviceKey());
        const auto bus = device.find(stripFlag.toStdString());
        const bool busHasMap = bus != device.end() && !bus->is_null();
        for (const StripList* list :
             {&G_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST}) {
            for (ChannelStrip* source : StripList(*list)) {
                const json* record = nullptr;
                // A bus without a usable map, and a source whose record is missing, empty or not
                // an object, are handled alike: record stays null and the source gets its defaults
                // instead of keeping the levels of the bus shown before.
                if (busHasMap && bus->is_object()) {
                    const auto it = bus->find(source->stripFlag.toStdString());
                    if (it != bus->end() && it->is_object() && !it->empty()) {
                        record = &*it;
                    }
                }
                if (record) {
                    source->recallStripInfo(*record);
                } else {
                    source->resetToDefaults(*this);
                }
            }
        }
    } catch (const std::exception& error) {
        brisel::consoleLine(std::string("Read  bus info error: ") + error.what());
    }
}

// Gives a source that has no record for this bus its starting state: the bus's lowest fader level,
// no mute, solo or talk, and the pan of its side, so index 3 gets 90, or 0 when linked.
// recallByBus is not raised here, so the handlers that run also store this state as the first
// record for the bus.
void ChannelStrip::resetToDefaults(const ChannelStrip& bus) {
    if (pan) {
        pan->set_value(isStereo ? 0 : (index % 2 == 0 ? -90 : 90));
    }
    slider->slider->setValue(bus.min_value * 10);
    muteButton->set_value(0);
    // The strips the recall has yet to come to get their own records for this bus, and
    // those it came to already hold theirs: a solo these defaults end leaves them alone.
    {
        const QScopedValueRollback soloSelfOnly(soloSelfOnly_, true);
        soloButton->set_value(0);
    }
    if (isInput && talkButton) {
        talkButton->set_value(0);
    }
}

// ---- routing -----------------------------------------------------------------------------

double ChannelStrip::faderPositionDb() const {
    // The slider position is in tenths, so -245 reads as -24.5 dB. This is where the control
    // stands, which for a muted strip is not the level that was routed.
    return slider->slider->value() / 10.0;
}

// Stores the strip, then routes value to the selected bus. The hidden half of a pair returns at
// once, because the left strip writes the cells of both channels. A muted strip stores its new
// position but routes nothing, so its fader can be set in advance; the mute handlers therefore
// take care to change isMute on the right side of this call.
void ChannelStrip::faderChanged(double value) {
    if (beLinkedStereo) {
        return;
    }
    if (!recallByBus) {
        storeStripInfo();
    }
    if (isMute) {
        return;
    }
    fader_value = value;
    if (isSourceStrip()) {
        pan_value = pan ? pan->value : 0;
        if (G_BUS_SELECTED.empty()) {
            return;
        }
        // A mono source on a mono bus needs one gain and no pan. With a single entry in
        // G_BUS_SELECTED, setPanFaderValue reads only the left value, so the 0 given as the right
        // one is never written.
        if (G_BUS_SELECTED.size() == 1 && !isStereo) {
            setPanFaderValue(fader_value, 0);
        } else {
            const auto [left, right] = calculate_gain(pan_value, fader_value);
            setPanFaderValue(left, right);
        }
    } else {
        setPanFaderValue(value, value);
    }
    // With talk on, this brings the level kept in the strip's talk entry up to the fader value
    // just routed.
    setTalk(talkStatus);
}

// Follows faderChanged, with the level read back from the slider because only the pan has moved.
// The stored pan is the position the knob has on entry.
void ChannelStrip::panChanged(int value) {
    if (beLinkedStereo) {
        return;
    }
    pan_value = value;
    if (!recallByBus) {
        storeStripInfo();
    }
    if (isMute) {
        return;
    }
    fader_value = faderPositionDb();
    if (G_BUS_SELECTED.empty()) {
        return;
    }
    if (G_BUS_SELECTED.size() == 1 && !isStereo) {
        setPanFaderValue(fader_value, 0);
        return;
    }
    const auto [left, right] = calculate_gain(pan_value, fader_value);
    setPanFaderValue(left, right);
    // A linked pair has no pan on a stereo bus, where calculate_gain gives both sides the full
    // volume, so the knob returns to the centre. Writing the member does not run this handler a
    // second time.
    if (G_BUS_SELECTED.size() >= 2 && isStereo && pan) {
        pan->value = 0;
        pan->update();
    }
}

// Splits the linear volume between the sides so that the two gains add up to it. At 0 dB and pan 0
// each side gets 0.5, about -6 dB; at pan 45 the right gets 0.75, about -2.5 dB, and the left
// 0.25, about -12 dB; at pan -90 the left keeps 0 dB and the right is OFF_DB. A linked pair on a
// stereo bus skips the split.
std::pair<double, double> ChannelStrip::calculate_gain(double panPosition, double volume) const {
    const double volume_liner = std::pow(10.0, volume / 20.0);
    const double right_ratio = (panPosition + 90.0) / 180.0;
    const double left_ratio = 1.0 - right_ratio;
    double left_gain = volume_liner * left_ratio;
    double right_gain = volume_liner - left_gain;
    if (isStereo && G_BUS_SELECTED.size() >= 2) {
        left_gain = volume_liner;
        right_gain = volume_liner;
    }
    const auto toDb = [](double gain) { return gain <= 0 ? OFF_DB : 20.0 * std::log10(gain); };
    return {toDb(left_gain), toDb(right_gain)};
}

// Writes the gains of the current selection and then asks for one send. For a source, each
// selected bus channel and the kind of the strip choose the setter, which takes the bus channel
// first and the source channel second. For a bus strip the level goes to its own channels, and
// right_value is not used, as faderChanged passes the same level twice.
void ChannelStrip::setPanFaderValue(double left_value, double right_value) {
    MixerMixDataForSendProcessor mx;
    if (isSourceStrip()) {
        const auto setterFor = [this](const std::string& key) -> MatrixSetter {
            using M = MixerMixDataForSendProcessor;
            if (key == "1") {
                return isInput     ? &M::set_OutFromIn
                       : isWdmOut  ? &M::set_OutFromWdm
                       : isAsioOut ? &M::set_OutFromAsio
                                   : nullptr;
            }
            if (key == "2") {
                return isInput     ? &M::set_WdmMicFromIn
                       : isWdmOut  ? &M::set_WdmMicFromWdmSpeaker
                       : isAsioOut ? &M::set_WdmMicFromASIO
                                   : nullptr;
            }
            // Inputs have no setter for this kind of bus, so the null pointer makes the loop pass
            // over the entry. This agrees with selected(), which hides the inputs while such a bus
            // is chosen.
            if (key == "7") {
                return isWdmOut    ? &M::set_AsioLoopFromWdmSpeaker
                       : isAsioOut ? &M::set_AsioLoopFromAsio
                                   : nullptr;
            }
            return nullptr;
        };
        const std::size_t entries = G_BUS_SELECTED.size();
        for (std::size_t i = 0; i < entries; ++i) {
            const json& entry = G_BUS_SELECTED[i];
            // An entry must be an object whose first value is a whole number. The test for
            // emptiness comes before begin() is read, since an empty object has no first element.
            if (!entry.is_object() || entry.empty() || !entry.begin()->is_number_integer()) {
                continue;
            }
            const MatrixSetter set = setterFor(entry.begin().key());
            if (set == nullptr) {
                continue;
            }
            const int b = entry.begin()->get<int>();
            const int c = index;
            // selected() adds the bus's own channel first and its partner second, so an even
            // position is the left side of the bus and an odd one the right.
            const bool even = i % 2 == 0;
            // A linked pair on a linked bus keeps its sides apart: source 4/5 on bus 0/1 writes
            // its levels to 4 on 0 and 5 on 1, and OFF_DB to 5 on 0 and 4 on 1. On a mono bus both
            // halves go to the same channel, each with its own gain. An unlinked source sends its
            // left gain to the even entry and its right gain to the odd one.
            if (isStereo && entries >= 2) {
                (mx.*set)(b, c, even ? left_value : OFF_DB);
                (mx.*set)(b, c + 1, even ? OFF_DB : right_value);
            } else if (isStereo) {
                (mx.*set)(b, c, left_value);
                (mx.*set)(b, c + 1, right_value);
            } else {
                (mx.*set)(b, c, even ? left_value : right_value);
            }
        }
    } else {
        using M = MixerMixDataForSendProcessor;
        const VectorSetter set = isOutput  ? &M::set_Out
                                 : isWdmIn ? &M::set_WdmMic
                                           : &M::set_AsioLoop;
        (mx.*set)(index, left_value);
        if (isStereo) {
            (mx.*set)(index + 1, left_value);
        }
    }
    sendValueToDriver();
}

// Queues the shared fader data, not merely the cells this strip has changed. While sendsHeld_ is
// set nothing is queued, so whoever sets it must decide afterwards whether a send is needed.
void ChannelStrip::sendValueToDriver() {
    if (sendsHeld_) {
        return;
    }
    submitWork(std::make_shared<FaderIoControlThread>(G_FADER_DATA));
}

void ChannelStrip::submitWork(std::shared_ptr<DeviceWork> work) {
    // Listed before it is submitted, so that even a report that comes back at once finds its
    // entry. The strip keeps the unit here until ioControlThreadFinished takes it out.
    ioControlThreadsList.push_back(work);
    // The unit may outlive the strip; its report then finds no strip and is dropped.
    deviceSender().submit(std::move(work),
                          [strip = QPointer<ChannelStrip>(this)](const auto& finished) {
                              if (strip) {
                                  strip->ioControlThreadFinished(finished);
                              }
                          });
}

void ChannelStrip::ioControlThreadFinished(const std::shared_ptr<DeviceWork>& work) {
    // Units are told apart by pointer, not by content, so two equal requests in the queue are two
    // entries and each report removes its own. A report without a match leaves the list alone and
    // prints a line.
    const auto it = std::find(ioControlThreadsList.begin(), ioControlThreadsList.end(), work);
    if (it == ioControlThreadsList.end()) {
        brisel::consoleLine(
            QStringLiteral("ioControlThreadFinished: %1 is not in the list of %2")
                .arg(QString::fromUtf8(work ? work->name() : "no request"), stripFlag));
        return;
    }
    ioControlThreadsList.erase(it);
}

// ---- mute and solo -----------------------------------------------------------------------

void ChannelStrip::setMute(bool) {
    // The settings sequence's mute is not the user's either.
    if (isBusStrip() && !heldUserMute) {
        channel_strip::MutingWindow::instance().noteMuteChange(this, muteButton->value);
    }
    // Works from the button, not the argument. faderChanged routes nothing while isMute is set, so
    // muting routes the lowest level before it raises the flag, and unmuting clears the flag
    // before it routes the fader's position. The slider itself is not moved, which is how the
    // user's level survives a mute.
    if (muteButton->value == 1) {
        // When a bus is recalled, a source may come over muted from the bus before. faderChanged
        // would then stop at isMute and leave the new bus's cells with whatever they held, so
        // these are routed by a separate path.
        if (recallByBus && isMute) {
            routeRecalledMuteAgain();
        } else {
            faderChanged(min_value);
        }
        isMute = true;
    } else {
        isMute = false;
        faderChanged(faderPositionDb());
    }
    if (!recallByBus) {
        storeStripInfo();
    }
}

void ChannelStrip::routeRecalledMuteAgain() {
    // The bus may still hold the gains of another state (a preset loaded over a session,
    // strips built again after a reconnection, a link changed while another bus was
    // selected). Sent only where that changed a cell: a start's matrix holds nothing else.
    const uint64_t before = G_FADER_DATA.changes();
    // Routing normally ends in a send. With sends held, the change counter read before and after
    // decides, so recalling a muted strip whose cells already hold the lowest level puts nothing
    // in the queue.
    sendsHeld_ = true;
    routeOwnCellsAgain();
    sendsHeld_ = false;
    if (G_FADER_DATA.changes() != before) {
        sendValueToDriver();
    }
}

// Sets the mute from code. The level is routed before isMute is raised and after it is cleared,
// since faderChanged returns early while the flag stands; turning these lines around would leave
// the old level in the cells.
void ChannelStrip::makeMuteStatus(bool status) {
    if (status) {
        muteButton->set_value(1);
        faderChanged(min_value);
        isMute = true;
    } else {
        muteButton->set_value(0);
        isMute = false;
        faderChanged(faderPositionDb());
    }
    if (!recallByBus) {
        storeStripInfo();
    }
}

// Buses solo among their own kind, while the source strips of all kinds form one group: a solo on
// an input also mutes the WDM and ASIO playback strips. The lists include this strip, so setSolo
// has to leave it out.
std::vector<StripList*> ChannelStrip::soloGroup() const {
    if (isOutput) {
        return {&G_OUT_MIXER_STRIP_LIST};
    }
    if (isWdmIn) {
        return {&G_WDM_IN_MIXER_STRIP_LIST};
    }
    if (isAsioLoopBackIn) {
        return {&G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST};
    }
    return {&G_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST};
}

// While a solo is on in the group, soloed strips play and the others are muted. With A, B and C
// unmuted, a solo on A mutes B and C; a second one on B only unmutes B; ending A's solo then mutes
// A, because B is still soloed; and ending B's solo unmutes C, which the first solo had muted.
void ChannelStrip::setSolo(bool status) {
    isSolo = status;
    std::vector<ChannelStrip*> others;
    for (const StripList* list : soloGroup()) {
        for (ChannelStrip* strip : *list) {
            if (strip != this) {
                others.push_back(strip);
            }
        }
    }
    const auto soloed = [](const ChannelStrip* strip) { return strip->soloButton->value == 1; };
    const auto othersSoloed = std::count_if(others.begin(), others.end(), soloed);
    const bool ownSolo = soloed(this);

    // othersSoloed has been counted by now, so emptying the list changes only who is acted on. The
    // strip still sets its own mute by the state of the whole group, but leaves the others as they
    // are.
    if (soloSelfOnly_) {
        others.clear();
    }
    if (othersSoloed == 0 && ownSolo) {
        muteButton->set_value(0);
        for (ChannelStrip* other : others) {
            if (!other->beLinkedStereo && !soloed(other)) {
                // Notes whether the solo is what mutes this strip. One that the user had muted
                // gets false and stays muted when the solo ends. It must be written before
                // set_value, whose handler raises isMute.
                other->soloMakeMuteStatus = !other->isMute;
                other->muteButton->set_value(1);
            }
        }
    } else if (othersSoloed == 0) {
        for (ChannelStrip* other : others) {
            if (!other->beLinkedStereo && !soloed(other) && other->soloMakeMuteStatus) {
                other->muteButton->set_value(0);
            }
        }
    } else {
        muteButton->set_value(ownSolo ? 0 : 1);
    }
    if (!recallByBus) {
        storeStripInfo();
    }
}

// ---- stereo link -------------------------------------------------------------------------

StripList* ChannelStrip::ownList() const {
    // Gives the list that listIndex counts in, which is where the stereo partner is looked up. A
    // strip with none of the kind flags gets null, and stButtonToggle then treats it as having no
    // partner.
    if (isOutput) {
        return &G_OUT_MIXER_STRIP_LIST;
    }
    if (isWdmIn) {
        return &G_WDM_IN_MIXER_STRIP_LIST;
    }
    if (isAsioLoopBackIn) {
        return &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST;
    }
    if (isInput) {
        return &G_IN_MIXER_STRIP_LIST;
    }
    if (isWdmOut) {
        return &G_WDM_OUT_MIXER_STRIP_LIST;
    }
    if (isAsioOut) {
        return &G_ASIO_OUT_MIXER_STRIP_LIST;
    }
    return nullptr;
}

// Links this strip with the next one in its list, or parts them, for a click as well as for the
// recall at start. It changes the controls, the flags and the stored link; the cells of buses that
// are not selected are left to rerouteEveryBus, which only a click calls.
void ChannelStrip::stButtonToggle(bool status) {
    const StripList* list = ownList();
    const std::size_t partnerAt = static_cast<std::size_t>(listIndex) + 1;
    // The last strip of a list has nothing after it. The list size is compared only after a
    // negative listIndex has been ruled out, and without a partner neither strip is changed.
    ChannelStrip* partner =
        list && listIndex >= 0 && partnerAt < list->size() ? (*list)[partnerAt] : nullptr;
    if (partner == nullptr || partner == this) {
        brisel::consoleLine(QStringLiteral("%1 has no stereo partner at list position %2")
                                .arg(stripFlag)
                                .arg(listIndex + 1));
        return;
    }
    nextChannel = partner;
    partner->setVisible(!status);
    // Set before the partner's fader and mute are matched below. When linking, the partner's
    // faderChanged then returns at once and cannot write mono gains over the cells of the pair;
    // when unlinking, it is free to route its own channel again.
    partner->beLinkedStereo = status;
    if (isSourceStrip() && pan && partner->pan) {
        // A pair starts out balanced, and separated halves return to their own sides. The values
        // are written without running panChanged, so nothing is routed or stored by these lines.
        if (status) {
            partner->pan->value = 0;
            pan->value = 0;
        } else {
            pan->value = -90;
            partner->pan->value = 90;
        }
        pan->update();
    }
    isStereo = status;
    // Names the pair by both channels, counted from 1: a trackName of "IN 1" with a partner of
    // index 1 becomes "IN 1-2".
    label->setText(status ? trackName + QStringLiteral("-") + QString::number(partner->index + 1)
                          : trackName);
    // The hidden half takes over the fader position and the mute state, so the two agree during
    // the link and still do when they are parted.
    onPartner(*partner, [&] {
        partner->slider->slider->setValue(slider->slider->value());
        partner->muteButton->set_value(isMute ? 1 : 0);
    });
    meter->isStereo = isStereo;
    storeSetreoInfo();
}

void ChannelStrip::routeOwnCellsAgain() {
    // As a mute handler routes a state applied afresh: a muted strip routes its lowest
    // level. The record is not stored: it holds what is routed already.
    const bool muted = isMute;
    const bool recalling = recallByBus;
    recallByBus = true;
    // Lowered for the length of one call, because faderChanged would otherwise return before it
    // routes, then put back. The level is chosen from the saved flag, so a muted strip does not
    // become audible in between.
    isMute = false;
    faderChanged(muted ? min_value : faderPositionDb());
    isMute = muted;
    recallByBus = recalling;
}

// Runs change with the partner marked as recalling if either strip is in a recall, and puts the
// old mark back even if change throws. Outside a recall the partner stores what it is given in its
// own record.
void ChannelStrip::onPartner(ChannelStrip& partner, const std::function<void()>& change) {
    // While this strip's record is applied, the partner's own record is still to come (or
    // was applied already): what the partner takes from this strip is not stored over it.
    const QScopedValueRollback held(partner.recallByBus, partner.recallByBus || recallByBus);
    change();
}

void ChannelStrip::storeLinkPansOnEveryBus() {
    // A link centres the pair and an unlink pans its halves apart (the controls show it) on
    // every bus, not only on the one selected: otherwise a mono bus would play the left
    // half's old mono pan as the pair's balance.
    const auto device = G_STORE_CHANNEL_TO_BUS_INFO.find(deviceKey());
    ChannelStrip* partner = nextChannel;
    if (device == G_STORE_CHANNEL_TO_BUS_INFO.end() || !device->is_object() || !partner || !pan ||
        !partner->pan) {
        return;
    }
    bool changed = false;
    // The records are edited directly, for both halves on each bus of this device. Linking strips
    // 0 and 1 turns stored pans of -90 and 90 into 0; unlinking puts them back. One write at the
    // end covers all buses, and none is made if nothing differed.
    for (auto& [bus, records] : device->items()) {
        if (!records.is_object()) {
            continue;
        }
        for (const ChannelStrip* half : std::array<const ChannelStrip*, 2>{this, partner}) {
            const auto record = records.find(half->stripFlag.toStdString());
            // A record that lacks pan_value compares as null and so receives one. Missing and
            // empty records are passed over, so busRecallStripInfo still sees them as absent and
            // applies the defaults.
            if (record != records.end() && record->is_object() && !record->empty() &&
                record->value("pan_value", json()) != half->pan->value) {
                (*record)["pan_value"] = half->pan->value;
                changed = true;
            }
        }
    }
    if (changed) {
        storeFile(QStringLiteral("channels.json"), G_STORE_CHANNEL_TO_BUS_INFO);
    }
}

void ChannelStrip::rerouteEveryBus() {
    const json& current = G_STORE_BUS_FLAG["SELECTED_BUS_FLAG"];
    if (recordsHeld || !current.is_string()) {
        return; // before the recall, which routes every bus itself
    }
    // For a source the pans on file are corrected before the walk, because selecting a bus reads
    // them back and routes from them. A bus strip has no pan, but its own level has to reach the
    // channel it gained or gave up.
    if (isBusStrip()) {
        routeOwnCellsAgain();
    } else {
        storeLinkPansOnEveryBus();
    }
    // The cells of a pair on the buses that are not selected were routed before the link
    // changed; each bus is selected once, as the start-up recall does, and the current bus
    // again at the end.
    const std::string currentFlag = current.get<std::string>();
    // The flag was copied out because each bus selected in the loop overwrites it. The strip it
    // names is looked up along the way, so that the walk can end where it began.
    ChannelStrip* currentBus = nullptr;
    for (const StripList* list : {&G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                                  &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        for (ChannelStrip* bus : StripList(*list)) {
            // The hidden half is no bus of its own while linked: selecting the left half puts both
            // channels into G_BUS_SELECTED. Selecting the hidden one would replay other records
            // into the same cells.
            if (bus->beLinkedStereo) {
                continue;
            }
            if (bus->stripFlag.toStdString() == currentFlag) {
                currentBus = bus;
            }
            bus->selected();
        }
    }
    if (currentBus == nullptr && !G_OUT_MIXER_STRIP_LIST.empty()) {
        currentBus = G_OUT_MIXER_STRIP_LIST.front(); // the current bus is now a hidden half
    }
    if (currentBus != nullptr) {
        currentBus->selected();
    }
}

// ---- talk and monitor --------------------------------------------------------------------

void ChannelStrip::setTalk(bool status) {
    // The monitor section writes OutFromIn cells from these entries, so only an output
    // bus's channels are recorded.
    const auto outputBus = [] {
        json toBus = json::array();
        for (const json& entry : G_BUS_SELECTED) {
            if (entry.is_object() && entry.size() == 1 && entry.begin().key() == "1") {
                toBus.push_back(entry);
            }
        }
        return toBus;
    };
    // An entry belongs to one strip and one selection, so a strip may have talk entries for
    // several output buses at once. Switching talk here leaves those made for other buses alone.
    const auto isOwnEntry = [this](const TalkEntry& entry) {
        return !entry.isPlaceholder() && entry.strip == this && entry.toBus == G_BUS_SELECTED;
    };

    if (status) {
        talkStatus = true;
        for (TalkEntry& entry : G_TALK_INFO) {
            // An entry that exists gets only the new level and no second copy is added.
            // faderChanged comes this way on each move with talk on and has done its own storing
            // before, so the method returns without another.
            if (isOwnEntry(entry)) {
                entry.faderValue = fader_value;
                return;
            }
        }
        const json toBus = outputBus();
        // The sizes differ when part of the selection is not an output channel. Then no entry is
        // made, though talkStatus stays on for the strip.
        if (!toBus.empty() && toBus.size() == G_BUS_SELECTED.size()) {
            storeTalkInfo(toBus, fader_value);
        }
    } else {
        talkStatus = false;
        // The list may begin with a placeholder that stands for no strip, and switching talk off
        // removes it. If that was the only thing removed, the method ends without storing.
        const bool placeholderFirst = !G_TALK_INFO.empty() && G_TALK_INFO.front().isPlaceholder();
        if (placeholderFirst) {
            G_TALK_INFO.erase(G_TALK_INFO.begin());
        }
        const auto own = std::find_if(G_TALK_INFO.begin(), G_TALK_INFO.end(), isOwnEntry);
        const bool removed = own != G_TALK_INFO.end();
        if (removed) {
            G_TALK_INFO.erase(own);
        }
        if (placeholderFirst && !removed) {
            return;
        }
    }
    if (!recallByBus) {
        storeStripInfo();
    }
}

void ChannelStrip::storeTalkInfo(const json& toBus, double faderValue) {
    brisel::consoleLine(QString::number(reinterpret_cast<quintptr>(&toBus)));
    TalkEntry entry;
    entry.strip = this;
    entry.toBus = toBus;
    entry.faderValue = faderValue;
    G_TALK_INFO.push_back(std::move(entry));
}

// Also clears entries whose strip has gone already and now reads as null. Placeholders have to be
// excluded by name, so that the null test does not sweep them out as well.
void ChannelStrip::forgetTalkEntries() {
    std::erase_if(G_TALK_INFO, [this](const TalkEntry& entry) {
        return !entry.isPlaceholder() && (entry.strip == this || entry.strip.isNull());
    });
}

// Switching on takes over the number in G_MONITOR_CHOICED at that moment, and the button shows it;
// switching off stores 0 and shows "x". A later change of G_MONITOR_CHOICED does not reach a strip
// that is already on.
void ChannelStrip::setMonitor(bool) {
    const bool on = monitorButton->value == 1;
    monitorStatus = on;
    monitorChoiced = on ? G_MONITOR_CHOICED : 0;
    const QString text = on ? QString::number(monitorChoiced) : QStringLiteral("x");
    monitorButton->setText(text);
    // A linked pair shares one monitor state. The hidden half is given it now, so it matches the
    // visible one when the pair is parted.
    if (isStereo && nextChannel && nextChannel->monitorButton) {
        onPartner(*nextChannel, [&] { nextChannel->monitorButton->set_value(on ? 1 : 0); });
        nextChannel->monitorStatus = on;
        nextChannel->monitorChoiced = monitorChoiced;
        nextChannel->monitorButton->setText(text);
    }
    if (!recallByBus) {
        storeStripInfo();
    }
}

void ChannelStrip::setHeadPhone(bool) {
    headphoneStatus = headphoneButton->value == 1;
    if (isStereo && nextChannel && nextChannel->headphoneButton) {
        onPartner(*nextChannel,
                  [&] { nextChannel->headphoneButton->set_value(headphoneStatus ? 1 : 0); });
        nextChannel->headphoneStatus = headphoneStatus;
    }
    if (!recallByBus) {
        storeStripInfo();
    }
}

void ChannelStrip::setCue(bool) {
    cueStatus = cueButton->value == 1;
    if (isStereo && nextChannel && nextChannel->cueButton) {
        onPartner(*nextChannel, [&] { nextChannel->cueButton->set_value(cueStatus ? 1 : 0); });
        nextChannel->cueStatus = cueStatus;
    }
    if (!recallByBus) {
        storeStripInfo();
    }
}

// ---- store and recall ------------------------------------------------------------------

void ChannelStrip::storeFile(const QString& file, const json& data) const {
    // A failed write must not escape into the GUI handler that caused it. The change is still in
    // the map in memory, and since the map is passed whole, the next store of it tries to write
    // this change too.
    try {
        settings.storeLiveMap(file, data);
    } catch (const std::exception& error) {
        brisel::consoleLine(
            QStringLiteral("Failed to store %1: %2").arg(file, QString::fromUtf8(error.what())));
    }
}

// Builds the record from the present state and files it by device. A source has one per bus,
// because its level differs from bus to bus: device, bus and strip lead to it in channels.json. A
// bus strip has a single one, under device and strip in buses.json. Nothing is built or written
// while recordsHeld is set.
void ChannelStrip::storeStripInfo() {
    if (recordsHeld) {
        return;
    }
    json stripInfo = json::object();
    if (isSourceStrip()) {
        stripInfo["pan_value"] = pan ? pan->value : 0;
    } else if (isOutput) {
        stripInfo["monitorStatus"] = monitorStatus;
        stripInfo["monitorChoiced"] = monitorChoiced;
        stripInfo["headphoneStatus"] = headphoneStatus;
        stripInfo["cueStatus"] = cueStatus;
    }
    if (isInput) {
        stripInfo["talkStatus"] = talkStatus;
    }
    stripInfo["soloMakeMuteStatus"] = soloMakeMuteStatus;
    // The position of the control, not the level that was routed: a strip muted with its fader at
    // -12.5 is stored as -12.5 together with isMute, so unmuting after a recall finds the level
    // again.
    stripInfo["fader_value"] = faderPositionDb();
    stripInfo["isStereo"] = isStereo;
    // Inside a muting window a bus keeps the user's mute state on file, not the forced one.
    // So does a strip the settings sequence holds muted.
    const auto userMute = channel_strip::MutingWindow::instance().userMute(this);
    stripInfo["isMute"] = userMute ? *userMute == 1 : heldUserMute.value_or(isMute);
    stripInfo["isSolo"] = isSolo;
    stripInfo["index"] = index;

    const std::string pid = deviceKey();
    const std::string flag = stripFlag.toStdString();
    json& file = isSourceStrip() ? G_STORE_CHANNEL_TO_BUS_INFO : G_BUSES_INFO;
    if (!file.is_object()) {
        brisel::consoleLine(std::string_view("The stored strip records were not a map; "
                                             "starting a new one"));
        file = json::object();
    }
    if (isSourceStrip()) {
        const std::string bus = keyText(G_STORE_BUS_FLAG["SELECTED_BUS_FLAG"]);
        json& device = G_STORE_CHANNEL_TO_BUS_INFO[pid];
        if (!device.is_object() || device.empty()) {
            device = json::object();
        }
        json& busMap = device[bus];
        // Only this strip's record is replaced when the bus already has a map. A bus entry that is
        // null, empty or of another type is started anew with this one record.
        if (busMap.is_object() && !busMap.empty()) {
            busMap[flag] = std::move(stripInfo);
        } else {
            busMap = json{{flag, std::move(stripInfo)}};
        }
        storeFile(QStringLiteral("channels.json"), G_STORE_CHANNEL_TO_BUS_INFO);
    } else {
        json& device = G_BUSES_INFO[pid];
        if (!device.is_object() || device.empty()) {
            device = json::object();
        }
        device[flag] = std::move(stripInfo);
        storeFile(QStringLiteral("buses.json"), G_BUSES_INFO);
    }
}

// Moves the fader without routing. Signals are blocked so that the handler stays out, which is why
// the read-out is written by hand. The caller has to route afterwards, as recallStripInfo does
// with the mute. A value of -24.5 becomes position -245.
void ChannelStrip::applyFaderLevel(double value) {
    const int position = static_cast<int>(std::lround(value * 10.0));
    QSlider* own = slider->slider;
    own->blockSignals(true);
    own->setValue(position);
    // At or below the lowest position the fader reads "-oo", since that end stands for silence and
    // not for a level of its own.
    slider->lable->setText(value * 10.0 <= slider->min_value ? QStringLiteral("-oo")
                                                             : floatText(value));
    own->blockSignals(false);
    if (isStereo && nextChannel) {
        QSlider* partner = nextChannel->slider->slider;
        partner->blockSignals(true);
        partner->setValue(position);
        partner->blockSignals(false);
    }
}

// Applies one stored record. The pan and the fader are set quietly, and the mute comes last
// because its handler does the routing: unmuted it routes the fader just set, muted the lowest
// level. Moving the mute further up would route the values of the bus before.
void ChannelStrip::recallStripInfo(const json& info) {
    recallByBus = true;
    // The destructor lowers the flag on each way out, early return and exception included. If it
    // stayed up, later changes made by the user would be routed but no longer stored.
    struct EndRecall {
        ChannelStrip* strip;
        ~EndRecall() { strip->recallByBus = false; }
    } endRecall{this};
    if (!info.is_object() || !info.contains("index")) {
        return;
    }
    // The hidden half of a pair takes only its mute and its solo note from the record. Its pan and
    // fader follow the left strip, whose applyFaderLevel moves both sliders.
    if (!beLinkedStereo) {
        if (isSourceStrip() && pan) {
            pan->value = static_cast<int>(
                std::lround(storedNumber(stripFlag, info, "pan_value", -90, 90, pan->value)));
            pan->update();
            applyFaderLevel(storedNumber(stripFlag, info, "fader_value", min_value, max_value,
                                         faderPositionDb()));
        } else if (isBusStrip()) {
            if (isOutput) {
                monitorButton->set_value(storedBool(stripFlag, info, "monitorStatus", false) ? 1
                                                                                             : 0);
                // Read after the button is set, because the button's handler has just put the
                // present G_MONITOR_CHOICED into this field and the stored choice must win.
                monitorChoiced =
                    static_cast<int>(storedNumber(stripFlag, info, "monitorChoiced", 0, 3, 1));
                monitorButton->setText(QString::number(monitorChoiced));
                headphoneButton->set_value(
                    storedBool(stripFlag, info, "headphoneStatus", false) ? 1 : 0);
                cueButton->set_value(storedBool(stripFlag, info, "cueStatus", false) ? 1 : 0);
            }
            applyFaderLevel(storedNumber(stripFlag, info, "fader_value", min_value, max_value,
                                         faderPositionDb()));
        }
    }
    soloMakeMuteStatus = storedBool(stripFlag, info, "soloMakeMuteStatus", false);
    muteButton->set_value(storedBool(stripFlag, info, "isMute", false) ? 1 : 0);
}

// Links are restored first, since a link copies the left half's fader and mute to its partner and
// decides how many channels a bus fader writes. Records applied before it would be overwritten or
// would reach one channel only.
void ChannelStrip::restoreBusinfo() {
    try {
        recallStereoInfo();
        const std::string pid = deviceKey();
        const auto device = G_BUSES_INFO.find(pid);
        if (device == G_BUSES_INFO.end() || !device->is_object()) {
            brisel::consoleLine("'" + pid + "'");
            return;
        }
        const json records = *device; // recalls of stereo partners store into the map
        for (const StripList* list : {&G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                                      &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
            for (ChannelStrip* bus : StripList(*list)) {
                const auto record = records.find(bus->stripFlag.toStdString());
                if (record != records.end() && record->is_object() && !record->empty()) {
                    bus->recallStripInfo(*record);
                }
            }
        }
    } catch (const std::exception& error) {
        brisel::consoleLine(std::string("Restore bus info error: ") + error.what());
    }
}

// Stores one flag under the strip that owns the link button, so a pair is on file under its left
// half. The other links of the device stay in the map.
void ChannelStrip::storeSetreoInfo() {
    if (recordsHeld) {
        return;
    }
    if (!G_ALL_CHANNELS_STEREO_INFO.is_object()) {
        brisel::consoleLine(std::string_view("The stored stereo links were not a map; "
                                             "starting a new one"));
        G_ALL_CHANNELS_STEREO_INFO = json::object();
    }
    json& device = G_ALL_CHANNELS_STEREO_INFO[deviceKey()];
    if (!device.is_object() || device.empty()) {
        device = json::object();
    }
    device[stripFlag.toStdString()] = isStereo;
    storeFile(QStringLiteral("stereoSet.json"), G_ALL_CHANNELS_STEREO_INFO);
}

// Sets the link buttons of the strips stored as linked. This runs stButtonToggle but not the
// click's own callback, so the buses are not walked again for each link. Strips without an entry
// or stored as false are left as they are.
void ChannelStrip::recallStereoInfo() {
    const std::string pid = deviceKey();
    const auto device = G_ALL_CHANNELS_STEREO_INFO.find(pid);
    if (device == G_ALL_CHANNELS_STEREO_INFO.end() || !device->is_object()) {
        brisel::consoleLine("'" + pid + "'");
        return;
    }
    const json links = *device; // every link made below stores the map again
    for (const StripList* list : {&G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
                                  &G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                                  &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST, &G_IN_MIXER_STRIP_LIST}) {
        for (ChannelStrip* strip : StripList(*list)) {
            const auto link = links.find(strip->stripFlag.toStdString());
            if (link == links.end()) {
                continue;
            }
            if (!link->is_boolean()) {
                brisel::consoleLine(
                    QStringLiteral("Stored stereo link of %1 is not valid (%2); "
                                   "left unlinked")
                        .arg(strip->stripFlag, QString::fromStdString(link->dump())));
                continue;
            }
            if (!link->get<bool>()) {
                continue;
            }
            if (strip->link_button == nullptr) {
                // Ends the walk, as a stored link for a strip without a link button does.
                brisel::consoleLine(QStringLiteral("%1 has no link button").arg(strip->stripFlag));
                return;
            }
            // The partner's record is applied after the links: the link does not store
            // the partner's state before then.
            const QScopedValueRollback recalling(strip->recallByBus, true);
            strip->link_button->set_value(1);
        }
    }
}

// ---- microphone --------------------------------------------------------------------------

std::vector<int> ChannelStrip::deviceChannels() const {
    // The device requests count microphones from 1 while index starts at 0: index 0 gives channel
    // 1, and linked it gives 1 and 2. Each microphone switch loops over this list, so a linked
    // pair gets two requests.
    if (isStereo) {
        return {index + 1, index + 2};
    }
    return {index + 1};
}

PyPushButton* ChannelStrip::makeMicButton(const QString& text, const QString& colorKey) {
    // The color has to be an entry of the theme under exactly this key; one that the theme lacks
    // makes themeColor throw while the strip is being built.
    const QString color = themeColor(colorKey.toUtf8().constData());
    PyPushButton::Params params;
    params.text = text;
    params.font_size = 10;
    params.radius = 1;
    params.font_color_enable = QStringLiteral("black");
    params.font_color_disable = color;
    params.bg_color_enable = color;
    params.bg_color_disable = themeColor("dark_one");
    params.shadow_color = color;
    params.parent = this;
    auto* button = new PyPushButton(params);
    button->setFixedSize(32, 18);
    return button;
}

// The product id decides which controls exist: a gain knob for three ids, the 20dB and 48V
// switches for two of them, the MIC switch for one. Controls that are not made stay unset, so
// other code must test each before use. Other devices get the caption and the read-out.
void ChannelStrip::buildMicColumn() {
    inputLayout = new QVBoxLayout();
    prepare(inputLayout);
    baseLayout->addLayout(inputLayout);
    const std::string pid = G_DEVICE_PID.is_string() ? G_DEVICE_PID.get<std::string>() : "";
    const QString textStyle = labelStyle.arg(themeColor("strip_title"));

    inputLayout->addSpacing(height_ / 5);
    gainLabel = new QLabel(QStringLiteral("GAIN"), this);
    gainLabel->setObjectName(QStringLiteral("gainLabel"));
    gainLabel->setAlignment(Qt::AlignCenter);
    gainLabel->setStyleSheet(textStyle);
    inputLayout->addWidget(gainLabel);
    inputLayout->addSpacing(4);

    if (pid == "0x0001" || pid == "0x0002" || pid == "0x000f") {
        PyKnob::Params params;
        // The range is in knob steps, not decibels. By the rules in showMicGain, 56 steps end at
        // 65 dB and 84 half-decibel steps at 42.0 dB.
        params.max_value = pid == "0x0002" ? 56 : 84;
        params.min_value = 0;
        params.progress_color = themeColor("mic_gain_knob_progress");
        params.text_color = themeColor("text_title");
        params.bg_color = themeColor("mic_gain_knob_bg");
        params.font_size = 8;
        params.enable_text = false;
        params.parent = this;
        micKnob = new PyKnob(params);
        micKnob->setFixedSize(38, 38);
        micKnob->valueChanged = [this](int value) { micVolchange(value); };
        inputLayout->addWidget(micKnob);
        inputLayout->addSpacing(4);
    }

    line_edit = new QLineEdit(this);
    line_edit->hide();
    line_edit->setStyleSheet(textStyle);
    line_edit->setAlignment(Qt::AlignCenter);
    line_edit->setFixedWidth(38);
    connect(line_edit, &QLineEdit::editingFinished, this, [this] { line_edit_finished(); });
    inputLayout->addWidget(line_edit);

    microphoneLabel = new QLabel(QStringLiteral("-oo"), this);
    microphoneLabel->setObjectName(QStringLiteral("gainValueLabel"));
    microphoneLabel->setAlignment(Qt::AlignCenter);
    microphoneLabel->setStyleSheet(textStyle);
    // A QLabel has no signal for a double click, so the strip watches the label's events itself;
    // eventFilter takes the double click and passes the rest on.
    microphoneLabel->installEventFilter(this);
    inputLayout->addWidget(microphoneLabel);
    inputLayout->addSpacing(16);
    mic_inst_status = false;

    if (pid == "0x0001") {
        mic_inst_button = makeMicButton(QStringLiteral("MIC"), QStringLiteral("green"));
        mic_inst_button->pressed = [this](bool status) { mic_inst_switch(status); };
        inputLayout->addWidget(mic_inst_button);
    }
    inputLayout->addSpacing(4);
    if (pid == "0x0001" || pid == "0x0002") {
        Button_20db = makeMicButton(QStringLiteral("20dB"), QStringLiteral("oringe"));
        Button_20db->pressed = [this](bool status) { set20db(status); };
        inputLayout->addWidget(Button_20db);
    }
    // The AGC switch is kept off the column: the program it starts is not for end users.
    Button_AGC = makeMicButton(QStringLiteral("AGC"), QStringLiteral("green"));
    Button_AGC->hide();
    Button_AGC->pressed = [this](bool status) { setAGC(status); };
    inputLayout->addSpacing(4);
    inputLayout->addSpacing(4);
    inputLayout->addSpacing(12);
    if (pid == "0x0001" || pid == "0x0002") {
        Button_48V = makeMicButton(QStringLiteral("48V"), QStringLiteral("red"));
        Button_48V->pressed = [this](bool status) { set48V(status); };
        inputLayout->addWidget(Button_48V);
    }
    inputLayout->addStretch();
}

bool ChannelStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == microphoneLabel && event->type() == QEvent::MouseButtonDblClick) {
        microphoneLabelDoubleClick(static_cast<QMouseEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// Unlike deviceKey, gives an empty text when the product id is not a string, so comparisons with
// known ids simply fail before a device was found.
std::string pidText() {
    return G_DEVICE_PID.is_string() ? G_DEVICE_PID.get<std::string>() : std::string();
}

// The converter's automatic gain program with the enable writes after it, over one
// connection, on the sender's worker, addressed as the strip stood when it was pressed.
class AgcProgramWork : public DeviceWork {
public:
    AgcProgramWork(bool on, int index, bool stereo) : on_(on), index_(index), stereo_(stereo) {}

    void run() override {
        bool ok = false;
        try {
            BriselIoControl io_control;
            io_control.createDevice();
            // The program routine is static and knows no work unit, so it is handed this unit's
            // own pause to wait with.
            const auto wait = [this](std::chrono::milliseconds d) { pause(d); };
            if (on_) {
                ChannelStrip::agc_program_i2c_send(io_control, channel_strip::agcAddress, wait);
            }
            const int data = on_ ? 1 : 0;
            if (stereo_) {
                ok = io_control.io_send_i2c_2_device(channel_strip::agcAddress,
                                                     channel_strip::agcCh1Cfg0, data);
                pause(std::chrono::milliseconds(2));
                // The write stands before the && so that the second channel is set even if the
                // first one failed. The result is true only when both writes succeeded.
                ok = io_control.io_send_i2c_2_device(channel_strip::agcAddress,
                                                     channel_strip::agcCh2Cfg0, data) &&
                     ok;
            } else {
                // An unlinked strip switches one of the two channel registers, chosen by its side:
                // index 0 uses agcCh1Cfg0 and index 1 agcCh2Cfg0.
                ok = io_control.io_send_i2c_2_device(
                    channel_strip::agcAddress,
                    index_ % 2 == 0 ? channel_strip::agcCh1Cfg0 : channel_strip::agcCh2Cfg0, data);
            }
            io_control.close_handle();
        } catch (const std::exception& error) {
            brisel::consoleLine(std::string("Device request failed: ") + error.what());
        }
        // Reached on success and failure alike. An exception from opening the device or from a
        // write leaves ok false in the one-channel case as well, because it is assigned only when
        // a write returns.
        setResult(ok);
    }
    const char* name() const override { return "AgcProgramWork"; }

private:
    const bool on_;
    const int index_;
    const bool stereo_;
};

// A typed gain in knob steps by the device's rule, clamped to the knob in floating point.
std::optional<int> typedGainSteps(const std::string& pid, double typed, int low, int high) {
    if (!std::isfinite(typed)) {
        return std::nullopt;
    }
    // Turns typed decibels into steps, the reverse of showMicGain. For "0x0002", 40 gives step 31
    // and anything under 10 gives 0; otherwise 20.5 gives step 41. The fraction is cut, so 10.7 on
    // "0x0002" is step 1. The clamp comes before the cast because a huge number would not fit an
    // int.
    double steps = 0;
    if (pid == "0x0002") {
        steps = typed >= 10 ? typed - 9 : 0;
    } else {
        steps = typed > 0 ? typed * 2 : 0;
    }
    return static_cast<int>(std::trunc(std::clamp(steps, double(low), double(high))));
}

} // namespace

namespace channel_strip {

// agc_program_i2c_send sends these rows from top to bottom. Register numbers recur with other
// values, so rows must not be sorted or merged. The array size has to follow the number of rows:
// with fewer rows the array would be filled up with empty ones, and those would be sent too.
const std::array<AgcStep, 69> agcProgram = {{
    {0, 0, 2},     {2, 129, 2},   {2, 129, 20},  {112, 229, 2}, {108, 76, 2},  {0, 5, 2},
    {124, 127, 2}, {125, 181, 2}, {126, 22, 2},  {127, 80, 0},  {0, 6, 2},     {8, 0, 2},
    {9, 74, 2},    {10, 233, 2},  {11, 176, 2},  {12, 80, 2},   {13, 252, 2},  {14, 100, 2},
    {15, 92, 2},   {16, 47, 2},   {17, 3, 2},    {18, 155, 2},  {19, 164, 2},  {24, 0, 2},
    {25, 0, 2},    {26, 2, 2},    {27, 0, 2},    {28, 0, 2},    {29, 4, 2},    {30, 176, 2},
    {31, 0, 2},    {32, 255, 2},  {33, 255, 2},  {34, 171, 2},  {35, 0, 2},    {68, 0, 2},
    {69, 4, 2},    {70, 176, 2},  {71, 0, 2},    {60, 0, 2},    {61, 0, 2},    {62, 1, 2},
    {63, 0, 2},    {52, 0, 2},    {53, 0, 2},    {54, 3, 2},    {55, 0, 2},    {84, 0, 2},
    {85, 0, 2},    {86, 4, 2},    {87, 0, 2},    {120, 127, 2}, {121, 127, 2}, {122, 210, 2},
    {123, 180, 2}, {124, 128, 2}, {125, 128, 2}, {126, 45, 2},  {127, 76, 2},  {0, 7, 2},
    {8, 126, 2},   {9, 255, 2},   {10, 165, 2},  {11, 104, 2},  {0, 0, 2},     {7, 112, 2},
    {11, 0, 2},    {12, 32, 2},   {117, 224, 0},
}};

MutingWindow& MutingWindow::instance() {
    static MutingWindow window;
    return window;
}

// Captures the mute of each bus strip, then forces it on. A call while the window is open does
// nothing; otherwise the forced mutes would be captured as the users' own and the buses would stay
// muted after the close.
void MutingWindow::open(ChannelStrip& requester) {
    if (isOpen()) {
        return;
    }
    std::vector<ChannelStrip*> buses;
    for (const StripList* list : {&G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                                  &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        buses.insert(buses.end(), list->begin(), list->end());
    }
    if (buses.empty()) {
        return; // nothing to hold muted yet (the strips are still being built)
    }
    G_48V_MUTING_STATUS = true;
    requester_ = &requester;
    requester.busMuteStatusDict = json::object();
    brisel::consoleLine(std::string_view("Set All Bus is mute!"));
    for (ChannelStrip* bus : buses) {
        // Captured before the mute is forced, not only to read the old value: the handler that
        // set_value runs stores the bus, and storeStripInfo then asks userMute for this entry to
        // keep the forced state off the file.
        capture_.push_back({bus, bus->muteButton->value});
        requester.busMuteStatusDict[bus->stripFlag.toStdString()] = bus->muteButton->value;
        // Tells noteMuteChange that the coming change is the window's own. Without it the captured
        // value would be replaced by the forced 1.
        forcing_ = true;
        bus->muteButton->set_value(1);
        forcing_ = false;
    }
}

void MutingWindow::restartTimer() {
    if (!isOpen()) {
        return;
    }
    // When armTimer is set it takes the place of the Qt timer, and closing the window is then up
    // to whoever supplied it.
    if (armTimer) {
        armTimer(interval);
        return;
    }
    if (!timer_) {
        // Owned by the application, so it goes before the event loop does.
        timer_ = new QTimer(QCoreApplication::instance());
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, [] { MutingWindow::instance().close(); });
    }
    // Starting over means that several 48V switches in a row share one window, which closes one
    // interval after the last of them.
    timer_->stop();
    timer_->start(interval);
}

void MutingWindow::close() {
    restore(true);
}

void MutingWindow::release() {
    restore(false);
}

// Puts the captured mutes back; store tells close() from release(). On a release each strip is
// marked as recalling during the change, so its level is routed again but its record is not
// rewritten.
void MutingWindow::restore(bool store) {
    if (timer_) {
        timer_->stop();
    }
    if (!isOpen()) {
        return;
    }
    // The entries are moved out before any mute is set back. With capture_ empty, userMute has
    // nothing for these strips and the records stored below hold their real state. The clear() is
    // there because a moved-from vector has no guaranteed content.
    const std::vector<Captured> capture = std::move(capture_);
    capture_.clear();
    for (const Captured& captured : capture) {
        if (captured.strip) {
            const bool recalling = captured.strip->recallByBus;
            captured.strip->recallByBus = recalling || !store;
            forcing_ = true;
            captured.strip->muteButton->set_value(captured.value);
            forcing_ = false;
            captured.strip->recallByBus = recalling;
        }
    }
    // Only the requester's map was filled; it may be gone by now.
    if (requester_) {
        requester_->busMuteStatusDict = json::object();
    }
    requester_ = nullptr;
    G_48V_MUTING_STATUS = false;
    brisel::consoleLine(std::string_view("All Bus is unmute!"));
}

bool MutingWindow::holds(const ChannelStrip* strip) const {
    return std::any_of(capture_.begin(), capture_.end(),
                       [strip](const Captured& c) { return c.strip == strip; });
}

// The optional separates a strip that the window does not hold from one captured as unmuted, which
// is 0. storeStripInfo falls back to the strip's own state only in the first case.
std::optional<int> MutingWindow::userMute(const ChannelStrip* strip) const {
    for (const Captured& captured : capture_) {
        if (captured.strip == strip) {
            return captured.value;
        }
    }
    return std::nullopt;
}

// A mute the user changes while the window is open replaces the captured one, so that the close
// restores the latest choice. A bus captured as muted and then unmuted by hand stays unmuted
// afterwards.
void MutingWindow::noteMuteChange(const ChannelStrip* strip, int value) {
    if (forcing_) {
        return;
    }
    for (Captured& captured : capture_) {
        if (captured.strip == strip) {
            captured.value = value;
        }
    }
}

} // namespace channel_strip

// Queues the gain for each channel of the strip, updates the read-out, brings the linked half into
// line and stores both. The value is in knob steps.
void ChannelStrip::micVolchange(int value) {
    for (const int ch : deviceChannels()) {
        submitWork(std::make_shared<MicIoControlThread>(ch, value));
    }
    showMicGain(value);
    if (ChannelStrip* partner = linkedMicPartner(); partner && partner->micKnob) {
        PyKnob& knob = *partner->micKnob;
        // Written to the member within the partner's own range, so the partner's handler does not
        // run: its channel has already been served by the loop above and would get the same
        // request twice.
        knob.value = std::clamp(value, knob.min_value, knob.max_value);
        knob.update();
        partner->showMicGain(knob.value);
    }
    storeMicInfo();
}

void ChannelStrip::mic_inst_switch(bool status) {
    mic_inst_status = status;
    mic_inst_button->set_text(status ? QStringLiteral("INST") : QStringLiteral("MIC"));
    for (const int ch : deviceChannels()) {
        submitWork(std::make_shared<MicIntrIoControlThread>(ch, status ? 1 : 0));
    }
    // deviceChannels has covered the partner's channel, so the partner needs only its state and
    // its look, and storeMicInfo then finds the right state in it.
    if (ChannelStrip* partner = linkedMicPartner(); partner && partner->mic_inst_button) {
        partner->mic_inst_status = status;
        partner->mic_inst_button->show_value(status ? 1 : 0);
        partner->mic_inst_button->set_text(mic_inst_button->text_);
    }
    storeMicInfo();
}

void ChannelStrip::set20db(bool status) {
    bt20dbStatus = status;
    for (const int ch : deviceChannels()) {
        submitWork(std::make_shared<Mic20dbIoControlThread>(ch, status ? 1 : 0));
    }
    if (ChannelStrip* partner = linkedMicPartner(); partner && partner->Button_20db) {
        partner->bt20dbStatus = status;
        partner->Button_20db->show_value(status ? 1 : 0);
    }
    storeMicInfo();
}

void ChannelStrip::set48V(bool status) {
    // Switching phantom power can cause a loud thump, so the bus mutes are queued ahead of the 48V
    // requests. The timer that ends the muting is restarted at the end, after those requests have
    // been handed over.
    muteAllBus();
    bt48vStatus = status;
    for (const int ch : deviceChannels()) {
        submitWork(std::make_shared<Mic48vIoControlThread>(ch, status ? 1 : 0));
    }
    if (ChannelStrip* partner = linkedMicPartner(); partner && partner->Button_48V) {
        partner->bt48vStatus = status;
        partner->Button_48V->show_value(status ? 1 : 0);
    }
    storeMicInfo();
    brisel::consoleLine(std::string_view(status ? "48V Status: True" : "48V Status: False"));
    channel_strip::MutingWindow::instance().restartTimer();
}

void ChannelStrip::setAGC(bool status) {
    brisel::consoleLine(QString::number(index));
    submitWork(std::make_shared<AgcProgramWork>(status, index, isStereo));
    storeMicInfo();
}

void ChannelStrip::agc_program_i2c_send(
    BriselIoControl& io_control, int address,
    const std::function<void(std::chrono::milliseconds)>& pause) {
    // Sends the steps in table order over a connection the caller has opened, and waits through
    // the caller's function. A step with a pause of 0 goes straight on to the next.
    for (const channel_strip::AgcStep& step : channel_strip::agcProgram) {
        io_control.io_send_i2c_2_device(address, step.reg, step.value);
        if (step.pauseMs > 0) {
            pause(std::chrono::milliseconds(step.pauseMs));
        }
    }
}

void ChannelStrip::microphoneLabelDoubleClick(QMouseEvent*) {
    microphoneLabel->hide();
    line_edit->show();
    QString text = microphoneLabel->text();
    // Cuts the three characters " dB" that showMicGain appends, so "20.5 dB" is offered as "20.5".
    // The start text "-oo" is three characters long too and leaves the edit empty, which
    // line_edit_finished rejects as no number.
    text.chop(3);
    line_edit->setText(text);
    line_edit->selectAll();
    line_edit->setFocus();
}

void ChannelStrip::line_edit_finished() {
    if (line_edit->isHidden()) {
        return; // hiding the edit moved the focus and finished it a second time
    }
    microphoneLabel->show();
    {
        const QSignalBlocker blocker(line_edit);
        line_edit->hide();
    }
    bool ok = false;
    const double typed = line_edit->text().trimmed().toDouble(&ok);
    // Text that is not a number, or a device without a gain knob, changes nothing. The label is
    // visible again by now and still shows the old gain.
    if (!ok || micKnob == nullptr) {
        return;
    }
    if (const auto steps =
            typedGainSteps(pidText(), typed, micKnob->min_value, micKnob->max_value)) {
        // Goes through the knob and not straight to the device, so that a typed gain takes the
        // same path as a turned one: sending, read-out, partner and storing.
        micKnob->set_value(*steps);
    }
}

json ChannelStrip::micRecord() const {
    json record = json::object();
    if (micKnob) {
        // Stored in knob steps, the unit recallMicInfo hands back to the knob. Without a knob the
        // key is left out.
        record["micGain"] = micKnob->value;
    }
    record["20dbStatus"] = bt20dbStatus;
    record["48vStatus"] = bt48vStatus;
    record["micIntrStatus"] = mic_inst_status;
    return record;
}

ChannelStrip* ChannelStrip::linkedMicPartner() const {
    // nextChannel stays set after a pair is parted, so it alone does not prove a link. isStereo
    // here and beLinkedStereo on the other strip must both hold.
    ChannelStrip* partner = nextChannel;
    return isStereo && partner && partner->beLinkedStereo && partner->isMic ? partner : nullptr;
}

void ChannelStrip::showMicGain(int value) {
    // On "0x0002" step 0 reads 0 and each other step reads 9 more than its number, so step 1 is
    // "10 dB". Elsewhere a step is half a decibel, and step 41 reads "20.5 dB".
    const QString text = pidText() == "0x0002" ? QString::number(value == 0 ? 0 : value + 9)
                                               : QString::number(value * 0.5, 'f', 1);
    microphoneLabel->setText(text + QStringLiteral(" dB"));
}

// Each half of a linked pair is filed under its own flag, so both come back with the right gain
// even if they are unlinked later. One write covers the two.
void ChannelStrip::storeMicInfo() {
    if (!isMic) {
        return;
    }
    if (!G_MIC_INFO.is_object()) {
        G_MIC_INFO = json::object();
    }
    json& device = G_MIC_INFO[deviceKey()];
    if (!device.is_object() || device.empty()) {
        device = json::object();
    }
    device[stripFlag.toStdString()] = micRecord();
    // The handlers gave the partner the state they sent to its channel.
    if (const ChannelStrip* partner = linkedMicPartner()) {
        device[partner->stripFlag.toStdString()] = partner->micRecord();
    }
    storeFile(QStringLiteral("micSettings.json"), G_MIC_INFO);
}

// Reads the file, replaces G_MIC_INFO with its content and sets this strip's controls to the
// stored state; their handlers queue the requests that bring the device into the same state. With
// no file, or no record for this device and strip, the controls stay as they were built.
void ChannelStrip::recallMicInfo() {
    if (!isMic) {
        return;
    }
    const std::optional<json> content = settings.readFromJson(QStringLiteral("micSettings.json"));
    if (!content) {
        return;
    }
    G_MIC_INFO = *content;
    if (!G_MIC_INFO.is_object()) {
        brisel::consoleLine(
            std::string_view("micSettings.json does not hold a map; nothing restored"));
        return;
    }
    const auto device = G_MIC_INFO.find(deviceKey());
    if (device == G_MIC_INFO.end() || !device->is_object() || device->empty()) {
        return;
    }
    const auto found = device->find(stripFlag.toStdString());
    if (found == device->end() || !found->is_object() || found->empty()) {
        return;
    }
    const json record = *found; // each restore step below stores the map again
    const auto flag = [&](const char* key) {
        const auto it = record.find(key);
        if (it == record.end()) {
            return 0; // a missing switch counts as off
        }
        if (!it->is_boolean()) {
            invalidLine(stripFlag, key, record, QStringLiteral("false"));
            return 0;
        }
        return it->get<bool>() ? 1 : 0;
    };
    // The spacing of the restored requests is kept by pauses in the sender's queue, so the
    // GUI thread goes on; every request is addressed now, as the strip stands while built.
    const auto spacing = [] {
        deviceSender().submit(std::make_shared<PauseWork>(std::chrono::milliseconds(100)));
    };
    spacing();
    // The switch is set for a stored off as well as for on, and a missing entry counts as off.
    // Each control is tested first because the device may not have it.
    if (Button_48V) {
        Button_48V->set_value(flag("48vStatus"));
    }
    spacing();
    if (Button_20db) {
        Button_20db->set_value(flag("20dbStatus"));
    }
    spacing();
    if (mic_inst_button) {
        mic_inst_button->set_value(flag("micIntrStatus"));
    }
    spacing();
    if (micKnob) {
        const auto gain = record.find("micGain");
        if (gain != record.end() && gain->is_number() && std::isfinite(gain->get<double>())) {
            // An out-of-range gain is moved to the nearest end, unlike the fader values, which
            // fall back: a stored 90 on a knob that ends at 84 gives 84. Clamping as a double
            // keeps the cast to int within range.
            const double clamped = std::clamp(gain->get<double>(), double(micKnob->min_value),
                                              double(micKnob->max_value));
            micKnob->set_value(static_cast<int>(std::trunc(clamped)));
        } else {
            invalidLine(stripFlag, "micGain", record, QStringLiteral("the knob as it is"));
        }
    }
    spacing();
}

// Makes this strip the requester, whose busMuteStatusDict the window fills with the captured mutes
// and empties again at the end.
void ChannelStrip::muteAllBus() {
    channel_strip::MutingWindow::instance().open(*this);
}

void ChannelStrip::unmuteAllBus() {
    channel_strip::MutingWindow::instance().close();
}

void ChannelStrip::cleanMonitorMute() {
    channel_strip::MutingWindow::instance().close();
}

void ChannelStrip::closeMutingWindow() {
    channel_strip::MutingWindow::instance().close();
}

// Unlike closeMutingWindow, sets the mutes back without writing the bus records again.
void ChannelStrip::releaseMutingWindow() {
    channel_strip::MutingWindow::instance().release();
}
