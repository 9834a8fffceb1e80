/*
 * Runs the audio settings dialog and applies its choices to the device. Combo changes only refresh
 * dependent lists and the latency figure; OK copies the choices into G_DEVICE_SET_INFO and calls
 * deviceIoSetting(). That compares them with what getInitData() read, mutes the monitor, stops the
 * audio, sends the settings and starts the audio again. Single-shot timers then power cycle the
 * OTG chip, signal the ASIO driver and give the mute state back. Requests run on the connection
 * openConnection() makes, and closing it records whether the device still answers; a stall or a
 * quit ends the sequence early.
 */
#include "gui/uis/windows/main_window/AudioSetting.h"

#include "gui/core/Console.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/DeviceStall.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/Pipe_ASIO.h"
#include "gui/uis/windows/main_window/QuitSignals.h"
#include "gui/uis/windows/main_window/RegEditSpMicName.h"
#include "gui/widgets/py_combo_box/py_combo_box.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_title_bar/py_title_button.h"

#include <windows.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace audio_setting {

const QString asio_notice = QStringLiteral(
    "This software makes use of the ASIO technology by Steinberg Media Technologies GmbH.\n"
    " ASIO is a trademark of Steinberg Media Technologies GmbH.\n"
    " Use of the ASIO technology in this software has been licensed by Steinberg.");

namespace {

bool isRate(const QString& rate, const char* a, const char* b) {
    return rate == QLatin1String(a) || rate == QLatin1String(b);
}

QStringList numbers(std::initializer_list<int> values) {
    QStringList out;
    for (int value : values) {
        out << QString::number(value);
    }
    return out;
}

// Python-style round(value, 2): the exact binary value rounded half to even.
double round2(double value) {
    // 2.675 is stored slightly below its decimal value, so it becomes 2.67, not 2.68. Both calls
    // follow the same C locale, so whatever decimal sign one writes the other can read.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return std::strtod(text, nullptr);
}

} // namespace

// Gives the ASIO sizes offered at a rate and the one to preselect: "96000" offers 64 to 2048 and
// selects 512. An unknown rate gives no row, and callers then leave their lists alone.
std::optional<AsioRow> asio_row(const QString& rate) {
    if (isRate(rate, "44100", "48000")) {
        return AsioRow{numbers({32, 48, 64, 96, 128, 192, 256, 512, 1024}), QStringLiteral("192")};
    }
    if (isRate(rate, "88200", "96000")) {
        return AsioRow{numbers({64, 96, 128, 192, 256, 512, 1024, 2048}), QStringLiteral("512")};
    }
    if (isRate(rate, "176400", "192000")) {
        return AsioRow{numbers({192, 256, 512, 1024, 2048}), QStringLiteral("1024")};
    }
    return std::nullopt;
}

// limits[i] is the largest ASIO size at which the first i + 1 USB sizes are offered. At 48000,
// size 192 stops at i = 1 and gives 8 and 16, while 256 stops at i = 2 and adds 24. A size above
// 2048, or an unknown rate, gives no list.
std::optional<QStringList> usb_list(const QString& rate, long long asioSize) {
    std::array<long long, 4> limits{};
    if (isRate(rate, "44100", "48000")) {
        limits = {64, 192, 512, 2048};
    } else if (isRate(rate, "88200", "96000")) {
        limits = {128, 256, 1024, 2048};
    } else if (isRate(rate, "176400", "192000")) {
        limits = {256, 512, 1024, 2048};
    } else {
        return std::nullopt;
    }
    static const QStringList all = numbers({8, 16, 24, 32});
    for (std::size_t i = 0; i < limits.size(); ++i) {
        if (asioSize <= limits[i]) {
            return all.mid(0, static_cast<int>(i) + 1);
        }
    }
    return std::nullopt;
}

// Takes the time of two buffers in milliseconds, adds the offset, rounds to two decimals and adds
// 2 for slow USB. With 192 samples at 48000, offset 2.5 and slow USB: 4 * 2 + 2.5 = 10.5, then
// 12.5. A rate of 0 divides in floating point and gives infinity instead of a crash.
double latency_ms(long long asioSize, long long rate, double offset, bool slowUsb) {
    const double value =
        round2(static_cast<double>(asioSize) * 1000.0 / static_cast<double>(rate) * 2 + offset);
    return slowUsb ? value + 2 : value;
}

QString latency_text(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    // to_chars() writes the shortest form, so 8 comes out as "8" and becomes "8.0", while 10.5
    // stays as it is. Exponent forms, infinity and NaN get no suffix.
    if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return QString::fromStdString(out);
}

// Accepts a whole number from 0 to 4294967295, held either as a JSON number or as decimal text,
// and returns nothing for the rest. So 48000, 48000.0 and "48000" all give 48000, but 48000.5, -1
// and "48k" give nothing.
std::optional<uint32_t> whole_u32(const json& value) {
    constexpr double kMax = std::numeric_limits<uint32_t>::max();
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        return v <= kMax ? std::optional<uint32_t>(static_cast<uint32_t>(v)) : std::nullopt;
    }
    // Integers written as int in code, such as the 48 in initial_device_settings(), are stored
    // signed and arrive here; the parser stores non-negative ones unsigned, which the branch above
    // takes.
    if (value.is_number_integer()) {
        const auto v = value.get<int64_t>();
        return v >= 0 && v <= static_cast<int64_t>(kMax)
                   ? std::optional<uint32_t>(static_cast<uint32_t>(v))
                   : std::nullopt;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // The range test has to come before the cast, because converting an out-of-range double to
        // uint32_t is undefined.
        return std::isfinite(v) && v == std::floor(v) && v >= 0 && v <= kMax
                   ? std::optional<uint32_t>(static_cast<uint32_t>(v))
                   : std::nullopt;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        uint32_t v = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
        // from_chars() stops at the first foreign character and still reports success, so "48k" is
        // caught only by checking that the end was reached. Spaces, signs and values such as
        // "4294967296" fail as well.
        if (!text.empty() && error == std::errc{} && end == text.data() + text.size()) {
            return v;
        }
    }
    return std::nullopt;
}

// Tests for a whole number of any size or sign, unlike whole_u32(). setWdmNumbers() uses the
// difference to tell a value that is no number from one that is merely out of range, such as "-1".
bool is_whole(const json& value) {
    if (value.is_number_integer()) {
        return true;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        return std::isfinite(v) && v == std::floor(v);
    }
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    // Skips one leading minus; the size test below then rejects a lone "-" as well as empty text.
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > digits &&
           text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// Fallback values for repairDeviceSettings(), which also takes its list of required keys from
// here. A new setting needs an entry here to be checked and repaired. The ordered JSON type keeps
// the keys in this order.
const json& initial_device_settings() {
    static const json initial = {
        {"usb_buffer", 48},    {"audio_buffer", 512}, {"sampleRate", 48000},
        {"clock", "INTERNAL"}, {"safemode", "ON"},    {"wdmNumbers", "1"},
    };
    return initial;
}

} // namespace audio_setting

namespace {

using audio_setting::whole_u32;

void say(const std::string& line) {
    brisel::consoleLine(line);
}
void say(const QString& line) {
    brisel::consoleLine(line);
}
// A string literal converts to both std::string and QString, so without this overload such a call
// could be ambiguous.
void say(const char* line) {
    brisel::consoleLine(std::string_view(line));
}

// The text of a value as a console line shows it.
std::string shown(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// What a device read becomes in the comparison: its decimal text, or "None".
json readText(const std::optional<uint32_t>& value) {
    // Device values become text because okClicked() stores the combo choices as text too, and JSON
    // equality tells "48000" from 48000. A failed read becomes "None", which matches no valid
    // number and so counts as a difference.
    return value ? json(std::to_string(*value)) : json("None");
}

// Text is used without JSON quotes, so both 48000 and "48000" select the entry 48000.
QString comboText(const json& value) {
    return QString::fromStdString(shown(value));
}

// The whole number a setter sends, or the error that ends the caller.
uint32_t requestValue(const json& value, const char* what) {
    if (const auto number = whole_u32(value)) {
        return *number;
    }
    throw std::invalid_argument(std::string(what) + " is not a whole number from 0 to " +
                                "4294967295: " + shown(value));
}

// The firmware text as the label shows it: the NUL padding of the device's answer is kept
// in G_FIRMWARE_VERSION but would be drawn as boxes.
QString shownFirmware() {
    return QString::fromStdString(G_FIRMWARE_VERSION).remove(QChar(u'\0'));
}

// A value that is not a string is never equal, and asking does not throw.
bool isTextEqual(const json& value, const char* text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

} // namespace

// ---- construction --------------------------------------------------------------------

AudioSetting::AudioSetting(const Params& params)
    : QDialog(nullptr), deviceStall(std::make_shared<DeviceStall>()) {
    firstCall = true;
    setMinimumWidth(params.width);
    setMaximumWidth(params.width);
    setMaximumHeight(params.height);

    setWindowTitle(QStringLiteral("Settings"));
    setWindowIcon(QIcon(QStringLiteral("brisel.png")));
    setStyleSheet(QStringLiteral("background-color: ") + params.background_color +
                  QStringLiteral(";"));

    // The build steps below read colours, fonts and the title bar flag from these copies, so both
    // must be loaded first.
    settings = Settings().items;
    setJson = std::make_unique<Settings>();
    themes = Themes().items;

    if (settings.at("custom_title_bar").get<bool>()) {
        setWindowFlag(Qt::FramelessWindowHint);
    }

    bigLayout = new QVBoxLayout(this);
    bigLayout->setContentsMargins(0, 0, 0, 0);
    bigLayout->setSpacing(20);
    // Order matters: buildFooter() reads the combos that buildOptionColumns() makes. The handlers
    // are connected last because choiced() writes to the latency label, which does not exist until
    // the footer is built.
    buildTitleBar();
    buildOptionColumns();
    buildFooter();
    connectHandlers();

    // Kept as a replaceable function. deviceIoSetting() does not depend on how a wait ended: it
    // asks endedByAQuit() after each one.
    wait = [](std::chrono::milliseconds duration) { waitForQuitSignal(duration); };
}

AudioSetting::~AudioSetting() = default;

namespace {

// Throws if the theme lacks the colour or holds something other than text, which ends the
// construction of the dialog.
QString themeColor(const json& themes, const char* name) {
    return QString::fromStdString(themes.at("app_color").at(name).get<std::string>());
}

} // namespace

void AudioSetting::buildTitleBar() {
    const auto color = [this](const char* name) { return themeColor(themes, name); };
    title_bar_frame = new QFrame();
    title_bar_frame->setFixedHeight(40);
    title_bar_layout = new QVBoxLayout(title_bar_frame);
    title_bar_layout->setContentsMargins(0, 0, 0, 0);
    const json& font = settings.at("font");
    title_bar = new PyTitleBar({
        .parent = this,
        .app_parent = this,
        .logo_image = QStringLiteral("logo_top_100x22.svg"),
        .logo_width = 38,
        .dark_one = color("dark_one"),
        .bg_color = color("bg_two"),
        .div_color = color("bg_three"),
        .btn_bg_color = color("bg_two"),
        .btn_bg_color_hover = color("bg_three"),
        .btn_bg_color_pressed = color("bg_one"),
        .icon_color = color("icon_color"),
        .icon_color_hover = color("icon_hover"),
        .icon_color_pressed = color("icon_pressed"),
        .icon_color_active = color("icon_active"),
        .context_color = color("context_color"),
        .text_foreground = color("text_foreground"),
        .radius = 0,
        .font_family = QString::fromStdString(font.at("family").get<std::string>()),
        .title_size = font.at("title_size").get<int>(),
        .is_custom_title_bar = settings.at("custom_title_bar").get<bool>(),
    });
    // The minimum and maximum width are equal and the height is capped, so there is nothing to
    // maximize to.
    title_bar->maximize_restore_button->hide();
    title_bar_layout->addWidget(title_bar);
    bigLayout->addWidget(title_bar_frame);

    title = new QLabel(QStringLiteral("AUDIO SETTINGS"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: ") + color("text_title") +
                         QStringLiteral(";font-size: 12px; font-weight: bold;"));
    bigLayout->addWidget(title);
}

QLabel* AudioSetting::captionLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color:  ") + themeColor(themes, "text_description") +
                         QStringLiteral("; font-size: 12px; font-weight: bold;"));
    return label;
}

// Adds a centred combo of fixed size to the column. The new row layout goes back through the
// reference and belongs to the column from addLayout() on.
PyComboBox* AudioSetting::comboRow(QVBoxLayout* column, QHBoxLayout*& row,
                                   const QStringList& items) {
    auto* combo = new PyComboBox({
        .bg_color = themeColor(themes, "dark_three"),
        .font_size = 10,
        .font_color = themeColor(themes, "text_active"),
        .items = items,
    });
    combo->setFixedHeight(30);
    combo->setFixedWidth(100);
    row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(combo);
    row->addStretch();
    column->addLayout(row);
    return combo;
}

void AudioSetting::buildOptionColumns() {
    using audio_setting::AsioRow;
    Hlayout = new QHBoxLayout();
    Hlayout->setContentsMargins(0, 0, 0, 0);
    Hlayout->setSpacing(0);

    // Creates a column in the member passed by reference, so BufferLayout and hardwareLayout are
    // set by these calls and must not be used before them.
    const auto column = [](QVBoxLayout*& layout) {
        layout = new QVBoxLayout();
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->setAlignment(Qt::AlignCenter);
        layout->addSpacing(20);
    };
    const auto caption = [this](QVBoxLayout* layout, QLabel* label) {
        layout->addWidget(label);
        layout->addSpacing(10);
    };

    column(BufferLayout);
    usbLatencyLabel = captionLabel(QStringLiteral("USB Latency Size"));
    caption(BufferLayout, usbLatencyLabel);
    usbBufferSelect = comboRow(BufferLayout, bufferSelecLayou, {"8", "16", "24", "32"});
    BufferLayout->addSpacing(10);
    caption(BufferLayout, captionLabel(QStringLiteral("ASIO Buffer Size")));
    // This full list lasts until a rate is picked: sampleRateChangeBuffer() then replaces it, at
    // 48000 with the nine sizes from 32 to 1024.
    asioBufferSelect =
        comboRow(BufferLayout, asioSelectLayout,
                 {"32", "48", "64", "96", "128", "192", "256", "512", "1024", "2048"});
    BufferLayout->addSpacing(10);
    sampleRateLabel = captionLabel(QStringLiteral("Samplerates"));
    caption(BufferLayout, sampleRateLabel);
    sampleRateSelect = comboRow(BufferLayout, sampleRateSelectLayout,
                                {"44100", "48000", "88200", "96000", "176400", "192000"});

    column(hardwareLayout);
    caption(hardwareLayout, captionLabel(QStringLiteral("Clock Source")));
    clockSelect = comboRow(hardwareLayout, clockSelectLayout, {"INTERNAL", "EXTERNAL"});
    hardwareLayout->addSpacing(10);
    caption(hardwareLayout, captionLabel(QStringLiteral("Slow USB Mode")));
    safemodeselect = comboRow(hardwareLayout, safemodeayout, {"OFF", "ON"});
    hardwareLayout->addSpacing(10);
    wmdNumbers = captionLabel(QStringLiteral("WDM Devices"));
    caption(hardwareLayout, wmdNumbers);
    wdmSelect = comboRow(hardwareLayout, wdmSelectLayout, {"1", "2", "3", "4"});

    Hlayout->addLayout(BufferLayout);
    Hlayout->addLayout(hardwareLayout);
    // The captions and combos were made without a parent. Joining the dialog's own layout gives
    // them the dialog as parent, and with it their owner.
    bigLayout->addLayout(Hlayout);
}

void AudioSetting::buildFooter() {
    const auto color = [this](const char* name) { return themeColor(themes, name); };
    // Computed directly from the combos, since no handler is connected yet. choiced() replaces the
    // figure on later changes.
    latency = audio_setting::latency_ms(asioBufferSelect->currentText().toLongLong(),
                                        sampleRateSelect->currentText().toLongLong(), 4);
    asioLatencyLabel = new QLabel(QStringLiteral("TOTAL ASIO LATENCY: ") +
                                  audio_setting::latency_text(latency) + QStringLiteral("ms"));
    asioLatencyLabel->setAlignment(Qt::AlignCenter);
    asioLatencyLabel->setStyleSheet(QStringLiteral("color:  ") + color("text_description") +
                                    QStringLiteral("; font-size: 12px;font-weight: bold;"));
    bigLayout->addWidget(asioLatencyLabel);

    comfirmButtonLayout = new QHBoxLayout();
    comfirmButtonLayout->setContentsMargins(0, 0, 0, 0);
    comfirmButtonLayout->setSpacing(0);
    okButton = new PyPushButton({
        .text = QStringLiteral("OK"),
        .font_size = 12,
        .radius = 5,
        .font_color_enable = color("text_active"),
        .font_color_disable = color("text_active"),
        .bg_color_enable = color("dark_four"),
        .bg_color_disable = color("dark_one"),
        .bg_color_hover = color("dark_two"),
        .bg_color_pressed = color("dark_three"),
    });
    okButton->setFixedHeight(30);
    okButton->setFixedWidth(100);
    okButton->on_clicked = [this](bool checked) { okClicked(checked); };
    comfirmButtonLayout->addWidget(okButton);
    bigLayout->addLayout(comfirmButtonLayout);
    bigLayout->addSpacing(20);

    const QString versionStyle =
        QStringLiteral("color:") + color("text_description") + QStringLiteral("; font-size: 12px;");
    // Device texts are shown as they are, never as rich text.
    firmwareLabel = new QLabel();
    firmwareLabel->setTextFormat(Qt::PlainText);
    firmwareLabel->setText(QStringLiteral("Firmware Version:") + shownFirmware());
    firmwareLabel->setAlignment(Qt::AlignLeft);
    firmwareLabel->setStyleSheet(versionStyle);
    bigLayout->addWidget(firmwareLabel);
    driverVersionLabel = new QLabel();
    driverVersionLabel->setTextFormat(Qt::PlainText);
    driverVersionLabel->setText(QStringLiteral("Driver Version:") +
                                QString::fromStdString(G_DRIVER_VERSION));
    driverVersionLabel->setAlignment(Qt::AlignLeft);
    driverVersionLabel->setStyleSheet(versionStyle);
    bigLayout->addWidget(driverVersionLabel);

    infoLabel = new QLabel(audio_setting::asio_notice);
    infoLabel->setWordWrap(true);
    infoLabel->setAlignment(Qt::AlignCenter);
    infoLabel->setStyleSheet(QStringLiteral("color:") + color("text_description") +
                             QStringLiteral("; font-size: 9px;"));
    bigLayout->addWidget(infoLabel);
    bigLayout->addStretch();
}

void AudioSetting::connectHandlers() {
    // None of these handlers talks to the device; choices are sent from okClicked(). The clock
    // combo needs no handler, as nothing else in the dialog depends on it and OK reads it
    // directly.
    connect(usbBufferSelect, &QComboBox::currentIndexChanged, this,
            [this](int) { changeUsbBufferSize(); });
    connect(asioBufferSelect, &QComboBox::currentIndexChanged, this,
            [this](int) { changeBufferSize(); });
    connect(sampleRateSelect, &QComboBox::currentIndexChanged, this,
            [this](int) { sampleRateChangeBuffer(); });
    connect(safemodeselect, &QComboBox::currentIndexChanged, this, [this](int) { choiced(); });
    connect(wdmSelect, &QComboBox::currentIndexChanged, this, [this](int) { wmdSelected(); });
}

// ---- option lists --------------------------------------------------------------------

void AudioSetting::sampleRateChangeBuffer() {
    sampleRate = sampleRateSelect->currentText();
    if (const auto row = audio_setting::asio_row(sampleRate)) {
        // clear() moves the index to -1, so changeBufferSize() briefly sees an empty text here.
        // addItems() then selects the first entry, and the next line the preferred one.
        asioBufferSelect->clear();
        asioBufferSelect->addItems(row->entries);
        asioBufferSelect->setCurrentText(row->selected);
    }
    bufferSize = asioBufferSelect->currentText();
    choiced();
}

// Narrows the USB list to what the ASIO size allows and selects its largest entry. At 48000, an
// ASIO size of 192 leaves 8 and 16 and selects 16. With a rate asio_row() does not know, the USB
// list stays as it is.
void AudioSetting::changeBufferSize() {
    bufferSize = asioBufferSelect->currentText();
    say(QStringLiteral("bufferSize:  ") + bufferSize);
    const bool knownRate = audio_setting::asio_row(sampleRate).has_value();
    if (knownRate) {
        // Covers the moment when the ASIO list has been cleared but not refilled. At the higher
        // rates the empty text fails the number test below and the handler returns, to be called
        // again by the refill.
        if (bufferSize.isEmpty() && (sampleRate == u"44100" || sampleRate == u"48000")) {
            bufferSize = QStringLiteral("256");
        }
        bool whole = false;
        const long long size = bufferSize.toLongLong(&whole);
        if (!whole) {
            say(QStringLiteral("bufferSize is not a whole number: \"") + bufferSize +
                QStringLiteral("\""));
            return;
        }
        // No list means the size is above the largest limit; the USB combo then keeps its entries.
        if (const auto list = audio_setting::usb_list(sampleRate, size)) {
            usbBufferSelect->clear();
            usbBufferSelect->addItems(*list);
            usbBufferSelect->setCurrentText(list->last());
        }
    }
    usbBufferSize = usbBufferSelect->currentText();
    choiced();
}

void AudioSetting::changeUsbBufferSize() {
    usbBufferSize = usbBufferSelect->currentText();
}

void AudioSetting::choiced() {
    const QString asio = asioBufferSelect->currentText();
    // While the ASIO list is being refilled there is no size to compute with, so the old figure
    // stays for that moment.
    if (asio.isEmpty()) {
        return;
    }
    // With 192 at 48000 and slow USB on this is 8 + 2.5 + 2, shown as 12.5ms.
    latency =
        audio_setting::latency_ms(asio.toLongLong(), sampleRateSelect->currentText().toLongLong(),
                                  2.5, safemodeselect->currentText() == u"ON");
    asioLatencyLabel->setText(QStringLiteral("Total ASIO Latency: ") +
                              audio_setting::latency_text(latency) + QStringLiteral("ms"));
}

void AudioSetting::wmdSelected() {
    wdmNumbers = wdmSelect->currentText().toInt();
    say("wdmNumbers:  " + std::to_string(wdmNumbers));
}

// ---- opening -------------------------------------------------------------------------

void AudioSetting::selectStoredValues() {
    // The rate must come first and the USB size after the ASIO size: a rate change refills the
    // ASIO list and an ASIO change refills the USB list, each replacing the selection below it. In
    // another order the stored sizes would be overwritten.
    sampleRateSelect->setCurrentText(comboText(sampleRateInit));
    asioBufferSelect->setCurrentText(comboText(bufferSizeInit));
    usbBufferSelect->setCurrentText(comboText(usbBufferSizeInit));
    clockSelect->setCurrentText(comboText(clockInit));
    safemodeselect->setCurrentText(comboText(safemodeInit));
    wdmSelect->setCurrentText(comboText(wdmNumbersInit));
}

// Reads both versions into the globals and refreshes the labels. A failed read leaves the earlier
// text in place, and the label shows that. The connection is closed on return, so callers must
// make their other requests before this one.
void AudioSetting::readVersions(BriselIoControl& connection) {
    if (const auto firmware = connection.io_get_firmware_version()) {
        // Invalid UTF-8 shows as replacement characters; NULs are kept.
        G_FIRMWARE_VERSION =
            QString::fromUtf8(reinterpret_cast<const char*>(firmware->data()), 10).toStdString();
        say("Firmware Version: " + G_FIRMWARE_VERSION);
    } else {
        say("Error: Could not get firmware version");
    }
    const auto driver = connection.io_get_driver_version();
    if (const auto* version = std::get_if<uint32_t>(&driver)) {
        char text[16];
        // Eight hexadecimal digits with leading zeros, so 0x01020304 reads 01020304; with the
        // terminator that fits the 16 characters.
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(*version));
        G_DRIVER_VERSION = text;
        say("Driver Version: " + G_DRIVER_VERSION);
    } else {
        say("Error: Could not get driver version");
    }
    connection.close_handle();
    // Recorded here because this method closes the handle itself instead of going through
    // closeConnection().
    deviceStall->note(connection);
    firmwareLabel->setText(QStringLiteral("Firmware Version: ") + shownFirmware());
    driverVersionLabel->setText(QStringLiteral("Driver Version: ") +
                                QString::fromStdString(G_DRIVER_VERSION));
}

void AudioSetting::setCombosEnabled(bool enabled) {
    for (PyComboBox* combo : {usbBufferSelect, asioBufferSelect, sampleRateSelect, clockSelect,
                              wdmSelect, safemodeselect}) {
        combo->setEnabled(enabled);
    }
}

void AudioSetting::bringUp() {
    show();
    activateWindow();
    // Also brings the dialog back if it was minimized.
    showNormal();
}

// Handles a call from the ASIO side. The sizes and rate passed in are ignored in favour of what
// the device reports. The status is kept, because pannelCall() uses it to decide whether the
// combos are enabled. The dialog is shown only when openPannel is not 0, but its values are
// refreshed either way.
void AudioSetting::asio_call(Pipe_ASIO* pipe, uint32_t /*usb_buffer*/, uint32_t /*asio_buffer*/,
                             uint32_t /*sampleRate*/, uint32_t status, uint32_t openPannel) {
    getInitData();
    asioPipe = pipe;
    say("asioStatus is:  " + std::to_string(status));
    asioStatus = status;
    selectStoredValues();

    BriselIoControl& connection = openConnection();
    const auto driverBuffer = connection.io_get_buffer_size();
    bufferSizeInit = readText(driverBuffer);
    // Runs after selectStoredValues(), so the ASIO list already fits the stored rate when the size
    // is looked up. A failed read or a 0 keeps the stored selection.
    if (driverBuffer && *driverBuffer != 0) {
        say("get driver bufferSize:  " + std::to_string(*driverBuffer));
        asioBufferSelect->setCurrentText(QString::number(*driverBuffer));
    }
    readVersions(connection);

    if (openPannel != 0) {
        setCombosEnabled(true);
        bringUp();
    }
}

// Opens the dialog at the user's request. The combos are enabled while asioStatus is 0. Counting
// from 0, the first three requests follow that rule, and the fourth enables the combos regardless,
// clears the status and starts the count again.
void AudioSetting::pannelCall() {
    ++openWindowRequestCount;
    getInitData();
    selectStoredValues();
    readVersions(openConnection());
    setCombosEnabled(asioStatus == 0);
    if (openWindowRequestCount > 3) {
        setCombosEnabled(true);
        openWindowRequestCount = 0;
        asioStatus = 0;
    }
    bringUp();
}

void AudioSetting::mousePressEvent(QMouseEvent* event) {
    dragPos = event->globalPosition().toPoint();
}

// ---- applying ------------------------------------------------------------------------

void AudioSetting::okClicked(bool /*checked*/) {
    // Reads the combos afresh rather than relying on the change handlers, which do not run for a
    // choice that was never changed.
    sampleRate = sampleRateSelect->currentText();
    bufferSize = asioBufferSelect->currentText();
    usbBufferSize = usbBufferSelect->currentText();
    clock = clockSelect->currentText();
    safemode = safemodeselect->currentText();
    const QString wdm = wdmSelect->currentText();
    wdmNumbers = wdm.toInt();
    // Stored as text, the form readText() gives device values, so nothingToChange() can compare
    // the two directly.
    G_DEVICE_SET_INFO["sampleRate"] = sampleRate.toStdString();
    G_DEVICE_SET_INFO["audio_buffer"] = bufferSize.toStdString();
    G_DEVICE_SET_INFO["usb_buffer"] = usbBufferSize.toStdString();
    G_DEVICE_SET_INFO["clock"] = clock.toStdString();
    G_DEVICE_SET_INFO["safemode"] = safemode->toStdString();
    G_DEVICE_SET_INFO["wdmNumbers"] = wdm.toStdString();
    deviceIoSetting(false);
    close();
}

void AudioSetting::getInitData() {
    // Emptied first, so a failed read leaves no settings from an earlier call behind.
    deviceSettings.reset();
    try {
        deviceSettings = Settings().readFromJson(QStringLiteral("deviceSetting.json"));
    } catch (const std::exception& error) {
        say(std::string("Could not read deviceSetting.json: ") + error.what());
    }
    // The reads run in this order and stop at the first missing piece, as the device sees.
    const auto fileEntry = [this](const char* key) -> std::optional<json> {
        if (!deviceSettings || !deviceSettings->is_object() || !deviceSettings->contains(key)) {
            return std::nullopt;
        }
        return deviceSettings->at(key);
    };
    bool complete = false;
    bufferSizeInit = readText(getBufferSize());
    usbBufferSizeInit = readText(getUsbBufferSize());
    sampleRateInit = readText(getSampleRate());
    if (const auto clockEntry = fileEntry("clock")) {
        clockInit = *clockEntry;
        if (const auto safemodeEntry = fileEntry("safemode")) {
            safemodeInit = *safemodeEntry;
            wdmNumbersInit = readText(getWdmNumbers());
            complete = true;
        }
    }
    // Without a clock or safemode entry all six values are replaced, including those the device
    // did report: a buffer read as "512" becomes "256". A failed device read alone does not lead
    // here; it stays "None".
    if (!complete) {
        bufferSizeInit = "256";
        usbBufferSizeInit = "16";
        sampleRateInit = "48000";
        clockInit = "INTERNAL";
        safemodeInit = "ON";
        wdmNumbersInit = "1";
    }
}

// Puts a usable value under each required key before an apply. A usb_buffer of "abc" becomes 48,
// while the text "96" passes. Afterwards the at() calls in nothingToChange() find their keys, and
// requestValue() accepts the numbers.
void AudioSetting::repairDeviceSettings() {
    const json& initial = audio_setting::initial_device_settings();
    for (const auto& [key, start] : initial.items()) {
        const bool present = G_DEVICE_SET_INFO.is_object() && G_DEVICE_SET_INFO.contains(key);
        const json value = present ? G_DEVICE_SET_INFO.at(key) : json();
        const bool numeric = key != "clock" && key != "safemode";
        const bool usable =
            numeric ? whole_u32(value).has_value() : value.is_string() || value.is_number();
        if (!usable) {
            say("deviceSetting.json: " + key + " " + (present ? value.dump() : "is missing") +
                " cannot be applied; using " + start.dump());
            G_DEVICE_SET_INFO[key] = start;
        }
    }
}

// Equality includes the JSON type: the number 48000 differs from the text "48000", so a fallback
// number put in by repairDeviceSettings() counts as a change. So does a device read that failed
// and became "None".
bool AudioSetting::nothingToChange() const {
    return G_DEVICE_SET_INFO.at("sampleRate") == sampleRateInit &&
           G_DEVICE_SET_INFO.at("audio_buffer") == bufferSizeInit &&
           G_DEVICE_SET_INFO.at("usb_buffer") == usbBufferSizeInit &&
           G_DEVICE_SET_INFO.at("clock") == clockInit &&
           G_DEVICE_SET_INFO.at("safemode") == safemodeInit &&
           G_DEVICE_SET_INFO.at("wdmNumbers") == wdmNumbersInit;
}

// Remembers the user's mute state and mutes the monitor for the length of the apply. If the user
// had 0 and a second OK comes before the unmute, the button already reads 1; saving that would
// leave the monitor muted for good, so the first saved value stays.
void AudioSetting::muteMonitor() {
    PyPushButton* const* cell = std::get_if<PyPushButton*>(&G_MONITOR_MUTE_BUTTON[0]);
    muteButton = cell ? *cell : nullptr;
    if (muteButton == nullptr) {
        say("No monitor MUTE button to mute while the settings are applied");
        return;
    }
    // A previous apply's unmute still pending holds the user's state; keep it.
    if (!muteStateToRestore_) {
        muteStateToRestore_ = muteButton->value;
    }
    // The hold has to begin before the button changes, so that this mute is not taken for the
    // user's own choice.
    if (holdMonitorMute) {
        holdMonitorMute(true);
    }
    muteButton->set_value(1);
}

// Replaces a pending timer with a fresh single-shot one, so a repeated apply restarts the delay
// instead of adding a second timeout.
QTimer* AudioSetting::restartTimer(QPointer<QTimer>& timer, void (AudioSetting::*handler)(),
                                   std::chrono::milliseconds interval) {
    if (timer) {
        timer->stop();
        // turn_on_otg() restarts the very timer whose timeout is calling it, so the old object
        // must outlive this call.
        timer->deleteLater();
    }
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, handler);
    timer->start(interval);
    return timer;
}

void AudioSetting::restartWindowsShell() {
    // Two programs with argument lists: no command interpreter is involved.
    brisel::shell::run("taskkill", {"/f", "/im", "explorer.exe"});
    brisel::shell::run("explorer.exe", {});
}

// Applies G_DEVICE_SET_INFO to the device; isFirst marks the call at start-up. The sequence is
// repair, compare, mute, stop, send, start again, set timers and store. After closing a connection
// it checks for a stall, and after a wait for a quit. Either one returns early, having noted the
// unfinished apply so that the next call does not stop at the comparison.
void AudioSetting::deviceIoSetting(bool isFirst) {
    firstCall = isFirst;
    repairDeviceSettings();
    if (leftToTheNextConnection(/*begun=*/false)) {
        return;
    }
    getInitData();
    // Asked again because the reads in getInitData() may be what reveals the stall. Nothing has
    // been sent yet, hence begun is still false.
    if (leftToTheNextConnection(/*begun=*/false)) {
        return;
    }
    // An apply the device stopped answering may have sent the settings but not the rest.
    if (nothingToChange() && !applyLeftUnfinished_) {
        say("no need to change");
        // The settings match, but a power cycle that never ended left the chip off.
        if (otgChipLeftOff_) {
            say("The OTG chip was left off; turning it on");
            // turn_on_otg() counts on from this value, so a count used up by an earlier cycle
            // would end the retries at once.
            otgOnTriesMade_ = 0;
            turn_on_otg();
        }
        return;
    }
    const json& wanted = G_DEVICE_SET_INFO;
    muteMonitor();

    openConnection().io_stop_all_audio();
    // Closing is what records a stall, so the check below must come after it.
    closeConnection();
    if (leftToTheNextConnection(/*begun=*/true)) {
        return;
    }
    wait(800ms);
    if (endedByAQuit()) {
        return;
    }

    // Only sizes that differ are sent: with "512" on the device and "192" wanted, the request goes
    // out. A read that failed as "None" leads to a request too.
    if (bufferSizeInit != wanted.at("audio_buffer")) {
        setBufferSize(wanted.at("audio_buffer"));
    }
    if (usbBufferSizeInit != wanted.at("usb_buffer")) {
        setUsbBufferSize(wanted.at("usb_buffer"));
    }

    // The stored texts, which equal the combos' after an OK; at start-up they are what
    // "deviceSetting.json" holds, so the device gets the user's clock and slow-USB mode.
    BriselIoControl& hardware = openConnection();
    // Clock and slow USB mode are sent on each full apply, without comparing. Any clock other than
    // the text "INTERNAL" selects external, and any safemode other than "ON" turns it off.
    if (isTextEqual(wanted.at("clock"), "INTERNAL")) {
        hardware.io_set_clock_internal();
    } else {
        hardware.io_set_clock_external();
    }
    if (isTextEqual(wanted.at("safemode"), "ON")) {
        hardware.io_set_safe_mode_on();
    } else {
        hardware.io_set_safe_mode_off();
    }
    closeConnection();

    // A change of either value sends both, then waits longer and initialises the audio anew, where
    // the other branch just restarts it.
    if (wanted.at("sampleRate") != sampleRateInit || wanted.at("wdmNumbers") != wdmNumbersInit) {
        setSampleRate(wanted.at("sampleRate"));
        setWdmNumbers(wanted.at("wdmNumbers"));
        if (leftToTheNextConnection(/*begun=*/true)) {
            return;
        }
        wait(700ms);
        if (endedByAQuit()) {
            return;
        }
        openConnection().io_audio_init();
        closeConnection();
        // The shell is restarted only for a change made by an OK, not during start-up.
        if (!firstCall) {
            restartWindowsShell();
        }
    } else {
        if (leftToTheNextConnection(/*begun=*/true)) {
            return;
        }
        wait(100ms);
        if (endedByAQuit()) {
            return;
        }
        if (firstCall) {
            // The start-up call stops and initialises instead of restarting.
            say("first call");
            firstCall = false;
            BriselIoControl& audio = openConnection();
            audio.io_stop_all_audio();
            audio.io_audio_init();
            closeConnection();
        } else {
            openConnection().io_restart_audio();
            closeConnection();
        }
    }
    if (leftToTheNextConnection(/*begun=*/true)) {
        return;
    }

    // Timers, not waits, so the dialog can close meanwhile. The chip goes off after 200 ms and on
    // again 100 ms later; the mute ends after unmuteDelay.
    restartTimer(otg_turn_off_timer, &AudioSetting::turn_off_otg, 200ms);
    restartTimer(muteCleanTimer, &AudioSetting::cleanMute, unmuteDelay);

    try {
        setJson->storeToJson(QStringLiteral("deviceSetting.json"), G_DEVICE_SET_INFO);
    } catch (const std::exception& error) {
        say(std::string("Could not store deviceSetting.json: ") + error.what());
        // The timers are already running, so the power cycle and the unmute still happen. The
        // flags below keep their values, and an apply marked as unfinished stays marked.
        return;
    }
    firstCall = false;
    applyLeftUnfinished_ = false;
    say("Driver is need reset!, the asio status is:  " + std::to_string(asioStatus));
}

// Answers from the shared DeviceStall, which closeConnection() and readVersions() update once a
// connection has been closed.
bool AudioSetting::deviceStopped() const {
    return deviceStall && deviceStall->stalled();
}

// Returns true when the caller must stop at once. The apply is then marked unfinished, so a later
// call runs in full even if the device already reports the wanted values.
bool AudioSetting::endedByAQuit() {
    if (!quitSignalPending()) {
        return false;
    }
    say("A quit is due: the settings are applied by the next start");
    applyLeftUnfinished_ = true;
    // Giving the monitor MUTE back would wait on a device that may have stopped answering;
    // the window's hold keeps the user's state on file, and the next start recalls it.
    if (deviceStopped() && muteStateToRestore_) {
        restoreMonitorMute();
    }
    storeChoiceOfAnOk();
    return true;
}

// Saves the choice on the early exits, which never reach the store at the end of
// deviceIoSetting(). A failed write is reported and otherwise ignored.
void AudioSetting::storeChoiceOfAnOk() {
    if (firstCall) {
        return; // the start's settings are on file already
    }
    try {
        setJson->storeToJson(QStringLiteral("deviceSetting.json"), G_DEVICE_SET_INFO);
    } catch (const std::exception& error) {
        say(std::string("Could not store deviceSetting.json: ") + error.what());
    }
}

// Returns true when the device has stalled and the caller must give up. begun tells whether
// requests have already been sent. It can set the unfinished mark but not clear it, so a stall
// before the first request keeps the mark of an earlier apply.
bool AudioSetting::leftToTheNextConnection(bool begun) {
    if (!deviceStopped()) {
        return false;
    }
    say("The device does not answer: the settings are applied when it answers again");
    // The device may hold the new settings already, without the rest of the sequence.
    applyLeftUnfinished_ = applyLeftUnfinished_ || begun;
    // The endpoints are renamed by the apply that ends: the registry's writers may be held
    // by the same stall.
    if (muteStateToRestore_) {
        restoreMonitorMute();
    }
    storeChoiceOfAnOk();
    return true;
}

// First half of the power cycle. The "on" step is scheduled whether or not "off" succeeded. Its
// timer cannot fire before this method returns to the event loop, so the ASIO driver is signalled
// before the chip is turned on.
void AudioSetting::turn_off_otg() {
    if (otg_turn_off_timer) {
        otg_turn_off_timer->stop();
    }
    // Off until an "on" lands, also when the "off" seemed to fail: it may have reached the chip.
    otgChipLeftOff_ = true;
    otgOnTriesMade_ = 0;
    if (!openConnection().io_set_otg_chip_off()) {
        say("OTG chip off failed");
    }
    closeConnection();
    restartTimer(otg_turn_on_timer, &AudioSetting::turn_on_otg, 100ms);
    sendPipeToAsio();
}

bool AudioSetting::sendOtgChipOn() {
    const bool on = openConnection().io_set_otg_chip_on();
    closeConnection();
    // The flag is cleared by success alone; while it is set, deviceIoSetting() and
    // endOtgPowerCycle() know the chip still needs turning on.
    if (on) {
        otgChipLeftOff_ = false;
    }
    return on;
}

// Second half of the power cycle, repeated by its own timer until it succeeds or the tries run
// out. With otgOnTries at 3, for example, the first two failures schedule another try and the
// third ends it, leaving otgChipLeftOff_ set.
void AudioSetting::turn_on_otg() {
    if (otg_turn_on_timer) {
        otg_turn_on_timer->stop();
    }
    if (deviceStopped()) {
        say("OTG chip on waits: the device does not answer; the next connection turns it on");
        // Returns before the try is counted, as nothing was sent.
        return;
    }
    ++otgOnTriesMade_;
    if (sendOtgChipOn()) {
        if (otgOnTriesMade_ > 1) {
            say("OTG chip on at try " + std::to_string(otgOnTriesMade_));
        }
        return;
    }
    const std::string tries = std::to_string(otgOnTries);
    if (otgOnTriesMade_ >= otgOnTries) {
        say("OTG chip on failed " + tries + " times; the next connection turns it on");
        return;
    }
    say("OTG chip on failed (try " + std::to_string(otgOnTriesMade_) + " of " + tries +
        "); trying again in " + std::to_string(otgOnRetryDelay.count()) + " ms");
    restartTimer(otg_turn_on_timer, &AudioSetting::turn_on_otg, otgOnRetryDelay);
}

// Finishes a power cycle at once instead of waiting for its timer. It does nothing unless the chip
// is marked as off, and makes a single try, without scheduling another.
void AudioSetting::endOtgPowerCycle() {
    if (!otgChipLeftOff_) {
        return;
    }
    if (otg_turn_on_timer) {
        otg_turn_on_timer->stop();
    }
    if (!sendOtgChipOn()) {
        say("OTG chip on failed; the chip stays off until the next apply");
    }
}

// Normal end of the mute. The early exits call restoreMonitorMute() directly, which leaves out the
// renaming done here.
void AudioSetting::cleanMute() {
    restoreMonitorMute();
    RegEditSpMicName().briselChangeSpMicName();
}

// Ends the hold and gives back the saved state, or 0 if none was saved. The saved value is cleared
// first, so the next muteMonitor() records the button afresh. When endMonitorHold is set it takes
// over both steps; otherwise the hold is released before the button changes.
void AudioSetting::restoreMonitorMute() {
    if (muteCleanTimer) {
        muteCleanTimer->stop();
    }
    const int userMute = muteStateToRestore_.value_or(0);
    muteStateToRestore_.reset();
    if (endMonitorHold) {
        endMonitorHold(userMute);
    } else {
        // The user's state is stored again by the unmute itself.
        if (holdMonitorMute) {
            holdMonitorMute(false);
        }
        if (muteButton != nullptr) {
            muteButton->set_value(userMute);
        }
    }
}

// Ends a running mute ahead of time. Without an active timer there is nothing to end, so calling
// it again has no effect.
void AudioSetting::endMonitorMute() {
    if (muteCleanTimer && muteCleanTimer->isActive()) {
        cleanMute();
    }
}

// Forgets the mute without giving the state back: the timer stops and the hold is released, but
// the button keeps the value it has.
void AudioSetting::dropMonitorMute() {
    if (muteCleanTimer) {
        muteCleanTimer->stop();
    }
    if (holdMonitorMute) {
        holdMonitorMute(false);
    }
    muteStateToRestore_.reset();
}

void AudioSetting::close() {
    // Hiding keeps the dialog and its child timers alive, so the power cycle and unmute begun by
    // an OK still run.
    hide();
}

// ---- device requests -----------------------------------------------------------------

BriselIoControl& AudioSetting::openConnection() {
    IoControl = std::make_unique<BriselIoControl>();
    // A device that does not answer is not waited on again: the requests fail at once.
    if (!deviceStopped()) {
        IoControl->createDevice();
    }
    return *IoControl;
}

// Closes the handle but keeps the object, so references to it remain valid until the next
// openConnection().
void AudioSetting::closeConnection() {
    if (IoControl) {
        IoControl->close_handle();
        if (deviceStall) {
            deviceStall->note(*IoControl);
        }
    }
}

void AudioSetting::setSampleRate(const json& value) {
    // Converted before the connection opens, so a value that throws leaves no open handle behind.
    // The two buffer size setters do the same.
    const uint32_t rate = requestValue(value, "sampleRate");
    openConnection().io_set_sample_rate(rate);
    closeConnection();
}

void AudioSetting::setWdmNumbers(const json& value) {
    if (!audio_setting::is_whole(value)) {
        // Called for its exception alone: a value that is not whole cannot pass whole_u32()
        // either.
        requestValue(value, "wdmNumbers"); // throws
    }
    BriselIoControl& connection = openConnection();
    if (const auto count = whole_u32(value)) {
        connection.io_set_wdm_num(*count);
    } else {
        // A count the request cannot carry is refused like any other failure.
        say("we need change wdm numbers, wdm set num: " + shown(value));
    }
    closeConnection();
}

void AudioSetting::setBufferSize(const json& value) {
    const uint32_t size = requestValue(value, "bufferSize");
    openConnection().io_set_buffer_size(size);
    closeConnection();
}

void AudioSetting::setUsbBufferSize(const json& value) {
    const uint32_t size = requestValue(value, "usbBufferSize");
    openConnection().io_set_usb_buffer_size(size);
    closeConnection();
}

// Like the other getters, opens a connection for a single request and copies the answer out before
// closing. An empty result means the read failed.
std::optional<uint32_t> AudioSetting::getSampleRate() {
    const auto rate = openConnection().io_get_current_sample_rate();
    closeConnection();
    return rate;
}

std::optional<uint32_t> AudioSetting::getWdmNumbers() {
    const auto count = openConnection().io_get_wdm_numbers();
    closeConnection();
    say("wdmNumbers:  " + (count ? std::to_string(*count) : std::string("None")));
    return count;
}

std::optional<uint32_t> AudioSetting::getBufferSize() {
    const auto size = openConnection().io_get_buffer_size();
    closeConnection();
    return size;
}

std::optional<uint32_t> AudioSetting::getUsbBufferSize() {
    const auto size = openConnection().io_get_usb_buffer_size();
    closeConnection();
    return size;
}

// Sends the one-byte reset request to the ASIO driver's pipe. With OPEN_EXISTING the open fails
// when nobody serves the pipe; that is logged and has no further effect.
void AudioSetting::sendPipeToAsio() {
    // The pipe lives in this user's private runtime folder, so only a driver run by the
    // same user can be reached.
    HANDLE pipe = CreateFileA(R"(\\.\pipe\BriselPannelToASIO)", GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    bool sent = false;
    if (pipe != INVALID_HANDLE_VALUE) {
        const char AsioResetRequest = '1';
        DWORD written = 0;
        sent = WriteFile(pipe, &AsioResetRequest, 1, &written, nullptr) && written == 1;
        // CloseHandle() stands first in the condition, so the handle is closed even when the write
        // failed.
        sent = CloseHandle(pipe) && sent;
    }
    say(sent ? "send asio reset signal" : "send asio reset signal failed");
}

// ---- operations no control reaches ---------------------------------------------------

void AudioSetting::cancelClicked(bool /*checked*/) {
    close();
}

// Must run as a slot, since sender() is null on a direct call. Removing the thread from the list
// first ensures that only a listed thread is deleted, and only once.
void AudioSetting::ioThreadFinished() {
    auto* thread = qobject_cast<QThread*>(sender());
    if (thread == nullptr || !IoThreadList.removeOne(thread)) {
        say("ioThreadFinished: the sender is not one of the dialog's threads");
        return;
    }
    // Deferred, because the thread object is still emitting the signal that led here.
    thread->deleteLater();
}

// The logged result is that of this one request; the method does not follow what the device does
// afterwards.
void AudioSetting::otg_ota(bool /*checked*/) {
    const bool started = openConnection().io_send_i2c_2_device(117, 5, 1);
    say(started ? "OTG OTA success" : "OTG OTA failed");
    closeConnection();
}

void AudioSetting::master_mcu_ota(bool /*checked*/) {
    const bool started = openConnection().io_send_ota_start();
    say(started ? "Master MCU OTA success" : "Master MCU OTA failed");
    closeConnection();
}
