#pragma once
// The device-settings dialog: sample rate, ASIO buffer, USB buffer, clock source, slow-USB
// mode and the number of WDM devices. OK applies a change to the device in a fixed order of
// requests, stores it in "deviceSetting.json" and asks the ASIO driver to reset its host.
//
// Everything runs on the GUI thread. The apply sequence waits between its request groups
// and holds the event loop meanwhile, as the device needs; `wait` is the hook it waits
// through, so tests can record the waits instead of sleeping.

#include "gui/core/Settings.h"
#include "gui/widgets/py_title_bar/py_title_bar.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class BriselIoControl;
class DeviceStall;
class Pipe_ASIO;
class PyComboBox;
class PyPushButton;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QThread;
class QTimer;
class QVBoxLayout;

namespace audio_setting {

// The ASIO trademark notice shown at the foot of the dialog.
extern const QString asio_notice;

// The option lists the rate and ASIO selections offer.
struct AsioRow {
    QStringList entries;
    QString selected;
};
// The ASIO sizes offered at a rate, or no value for a rate the table does not know.
std::optional<AsioRow> asio_row(const QString& rate);
// The USB sizes offered for an ASIO size at a rate (the last one is selected); no value
// for an unknown rate or a size above 2048.
std::optional<QStringList> usb_list(const QString& rate, long long asioSize);

// Latency in ms rounded to two decimals as the label shows it. `offset` is 4 for the
// constructor's first label and 2.5 afterwards; slow USB mode adds 2 after rounding.
double latency_ms(long long asioSize, long long rate, double offset, bool slowUsb = false);
// The shortest decimal text that reads back as `value`, with at least one digit after the
// point ("5.4", "13.0").
QString latency_text(double value);

// The unsigned 32-bit whole number a stored setting means: a JSON number without fraction
// or a text of decimal digits. No value for anything else or out of range.
std::optional<uint32_t> whole_u32(const nlohmann::ordered_json& value);
// Whether the value is a whole number at all, in range or not.
bool is_whole(const nlohmann::ordered_json& value);

// The keys of the device settings record, in file order, with their initial values.
const nlohmann::ordered_json& initial_device_settings();

} // namespace audio_setting

class AudioSetting : public QDialog, public py_title_bar::Host {
    Q_OBJECT

public:
    struct Params {
        QString background_color = QStringLiteral("#1e2229");
        int width = 266;  // fixed width
        int height = 400; // maximum height
    };

    // Builds the dialog hidden; sends nothing to the device. Throws when settings.json or
    // the theme lacks a member the dialog needs.
    explicit AudioSetting(const Params& params);
    AudioSetting() : AudioSetting(Params{}) {}
    ~AudioSetting() override;

    // ---- opening ---------------------------------------------------------------------
    // One status message of the driver: refreshes the dialog, records the streaming flag,
    // and shows the dialog with every option enabled when the driver asks for the panel.
    void asio_call(Pipe_ASIO* asioPipe, uint32_t usb_buffer = 0, uint32_t asio_buffer = 0,
                   uint32_t sampleRate = 0, uint32_t asioStatus = 0, uint32_t openPannel = 1);
    // The user's own way in: refreshes and shows; while the driver streams the options are
    // locked, but every fourth opening unlocks them.
    void pannelCall();

    // ---- option lists ----------------------------------------------------------------
    void sampleRateChangeBuffer();
    void changeBufferSize();
    void changeUsbBufferSize();
    void choiced();
    void wmdSelected();

    // ---- applying --------------------------------------------------------------------
    void okClicked(bool checked);
    void getInitData();
    void deviceIoSetting(bool isFirst = false);
    void turn_off_otg();
    // A refused "on" is tried again, otgOnTries times in all; a chip still off after that
    // is turned on by the next apply, which a reconnection runs.
    void turn_on_otg();
    // Sends the "on" of a power cycle that has not ended, once, now (a quit, a reload).
    void endOtgPowerCycle();
    // The chip was asked off and no "on" has landed since.
    bool otgChipLeftOff() const { return otgChipLeftOff_; }
    void cleanMute();
    // Runs a pending unmute now (a quit must not leave the monitor muted).
    void endMonitorMute();
    // Forgets a pending unmute, for a window that is being replaced.
    void dropMonitorMute();
    // Hides the dialog; it and its members stay for the next opening.
    void close() override;

    // ---- device requests and the driver reset request ----------------------------------
    // Setters take a combo text or a stored number; one that is not a whole number the
    // request can carry throws std::invalid_argument before anything is sent.
    void setSampleRate(const nlohmann::ordered_json& sampleRate);
    void setWdmNumbers(const nlohmann::ordered_json& wdmNumbers);
    void setBufferSize(const nlohmann::ordered_json& bufferSize);
    void setUsbBufferSize(const nlohmann::ordered_json& usbBufferSize);
    std::optional<uint32_t> getSampleRate();
    std::optional<uint32_t> getWdmNumbers();
    std::optional<uint32_t> getBufferSize();
    std::optional<uint32_t> getUsbBufferSize();
    void sendPipeToAsio();

    // ---- operations no control reaches ----------------------------------------------
    void cancelClicked(bool checked);
    void ioThreadFinished();
    // Firmware-update triggers: deliberately bound to nothing in the user interface.
    void otg_ota(bool checked);
    void master_mcu_ota(bool checked);

    // How the apply sequence waits on the GUI thread: until the pause is over or a quit signal
    // is pending, unless replaced. A pending quit ends the apply after the pause.
    std::function<void(std::chrono::milliseconds)> wait;
    // Told when the sequence's monitor mute begins (true) and ends (false): that mute is the
    // device's, not the user's, and the window keeps the user's state on file meanwhile.
    std::function<void(bool hold)> holdMonitorMute;
    // Ends that hold at the unmute with the user's MUTE state; without it the MUTE button
    // is set to that state.
    std::function<void(int userMute)> endMonitorHold;
    // From the end of the sequence to the monitor unmute.
    std::chrono::milliseconds unmuteDelay{1000};
    // Shared with the window: once a request finds the device not answering, the dialog's
    // requests fail at once until it answers again, and an apply under way ends there.
    std::shared_ptr<DeviceStall> deviceStall;
    // How often, and how far apart, the OTG chip's "on" is tried.
    static constexpr int otgOnTries = 10;
    std::chrono::milliseconds otgOnRetryDelay{500};

    // ---- state -------------------------------------------------------------------------
    bool firstCall = true;
    uint32_t asioStatus = 0;
    int openWindowRequestCount = 0;
    // What the device and the file report; texts ("None" for a failed read), compared
    // strictly with G_DEVICE_SET_INFO's values.
    nlohmann::ordered_json bufferSizeInit = "256";
    nlohmann::ordered_json usbBufferSizeInit = "16";
    nlohmann::ordered_json sampleRateInit = "48000";
    nlohmann::ordered_json clockInit = "INTERNAL";
    nlohmann::ordered_json safemodeInit = "ON";
    nlohmann::ordered_json wdmNumbersInit = "1";
    double latency = 5.45;
    // The texts the option handlers and OK keep.
    QString sampleRate = QStringLiteral("44100");
    QString bufferSize;
    QString usbBufferSize;
    QString clock;
    std::optional<QString> safemode; // chosen only by OK
    int wdmNumbers = 1;
    Pipe_ASIO* asioPipe = nullptr;
    QList<QThread*> IoThreadList;
    nlohmann::ordered_json settings;
    nlohmann::ordered_json themes;
    std::unique_ptr<Settings> setJson;
    std::optional<nlohmann::ordered_json> deviceSettings;
    std::unique_ptr<BriselIoControl> IoControl;
    PyPushButton* muteButton = nullptr;
    QPointer<QTimer> otg_turn_off_timer;
    QPointer<QTimer> otg_turn_on_timer;
    QPointer<QTimer> muteCleanTimer;

    // ---- widgets -----------------------------------------------------------------------
    QVBoxLayout* bigLayout = nullptr;
    QFrame* title_bar_frame = nullptr;
    QVBoxLayout* title_bar_layout = nullptr;
    PyTitleBar* title_bar = nullptr;
    QLabel* title = nullptr;
    QHBoxLayout* Hlayout = nullptr;
    QVBoxLayout* BufferLayout = nullptr;
    QLabel* usbLatencyLabel = nullptr;
    QHBoxLayout* bufferSelecLayou = nullptr;
    PyComboBox* usbBufferSelect = nullptr;
    QHBoxLayout* asioSelectLayout = nullptr;
    PyComboBox* asioBufferSelect = nullptr;
    QLabel* sampleRateLabel = nullptr;
    QHBoxLayout* sampleRateSelectLayout = nullptr;
    PyComboBox* sampleRateSelect = nullptr;
    QVBoxLayout* hardwareLayout = nullptr;
    QHBoxLayout* clockSelectLayout = nullptr;
    PyComboBox* clockSelect = nullptr;
    QHBoxLayout* safemodeayout = nullptr;
    PyComboBox* safemodeselect = nullptr;
    QLabel* wmdNumbers = nullptr;
    QHBoxLayout* wdmSelectLayout = nullptr;
    PyComboBox* wdmSelect = nullptr;
    QLabel* asioLatencyLabel = nullptr;
    QHBoxLayout* comfirmButtonLayout = nullptr;
    PyPushButton* okButton = nullptr;
    QLabel* firmwareLabel = nullptr;
    QLabel* driverVersionLabel = nullptr;
    QLabel* infoLabel = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void buildTitleBar();
    void buildOptionColumns();
    void buildFooter();
    QLabel* captionLabel(const QString& text);
    PyComboBox* comboRow(QVBoxLayout* column, QHBoxLayout*& row, const QStringList& items);
    void connectHandlers();

    // A new connection in IoControl with its device opened (or not: requests then fail).
    BriselIoControl& openConnection();
    void closeConnection();
    void selectStoredValues();
    void readVersions(BriselIoControl& connection);
    void setCombosEnabled(bool enabled);
    void bringUp();
    // Replaces what the sequence cannot use with the key's initial value.
    void repairDeviceSettings();
    bool nothingToChange() const;
    // Ends an apply once the device has stopped answering (true): the monitor gets its
    // state back, an OK's choice is stored, and the rest is left to the apply of the next
    // connection, which runs whole when this one had begun sending.
    bool leftToTheNextConnection(bool begun);
    // Ends an apply at one of its pauses when a quit signal is pending (true), as a stall
    // would, without waiting on the device.
    bool endedByAQuit();
    // Stores what an OK chose, which the start's apply does not need to.
    void storeChoiceOfAnOk();
    bool deviceStopped() const;
    // Gives the monitor MUTE the state the apply's mute took from it.
    void restoreMonitorMute();
    void muteMonitor();
    QTimer* restartTimer(QPointer<QTimer>& timer, void (AudioSetting::*handler)(),
                         std::chrono::milliseconds interval);
    void restartWindowsShell();

    // The MUTE state to restore once the apply's deferred unmute runs; kept across an
    // apply that starts before the previous one's unmute.
    std::optional<int> muteStateToRestore_;
    bool otgChipLeftOff_ = false;
    bool applyLeftUnfinished_ = false;
    int otgOnTriesMade_ = 0;

    bool sendOtgChipOn();
};
