#pragma once
// One mixer channel strip of one of the six kinds: its controls, the routing of its fader,
// pan and mute into the mix matrix for the selected bus, solo, stereo link, talk/monitor
// buttons, the microphone column, and the storing and recalling of its state.

#include "gui/core/Settings.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/GLOBAL.h"

#include <QPointer>
#include <QString>
#include <QStyleOption>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class BriselIoControl;
class PyKnob;
class PyMeter;
class PyPan;
class PyPushButton;
class PySlider;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace channel_strip {

// The two looks of a strip's own frame (the selector reaches no child widget).
extern const QString style;
extern const QString styleSelected;

// One write of the converter's automatic gain program and the pause after it.
struct AgcStep {
    int reg;
    int value;
    int pauseMs;
};
extern const std::array<AgcStep, 69> agcProgram;
inline constexpr int agcAddress = 78;
inline constexpr int agcCh1Cfg0 = 60;
inline constexpr int agcCh2Cfg0 = 65;

// The one window during which every bus is held muted around a 48 V switch. The first
// press that finds bus strips captures their mute states and mutes them; every press
// restarts the one timer; its end restores the capture once and clears it. While a capture
// is held, the bus records keep the user's mute state, not the forced one.
class MutingWindow {
public:
    static MutingWindow& instance();

    void open(ChannelStrip& requester);
    void restartTimer();
    // Restores the capture (if any) and closes the window.
    void close();
    // Closes the window before a teardown or quit: the device gets the buses' states back,
    // the files stay as they are (they hold the user's states, or what a newer load put
    // there).
    void release();

    bool isOpen() const { return !capture_.empty(); }
    bool holds(const ChannelStrip* strip) const;
    // The user's mute state of a captured bus strip.
    std::optional<int> userMute(const ChannelStrip* strip) const;
    // A mute change of a captured bus strip that the window did not make.
    void noteMuteChange(const ChannelStrip* strip, int value);

    // From the last 48 V press to the restore.
    std::chrono::milliseconds interval{4000};
    // Test hook: called instead of starting the real timer.
    std::function<void(std::chrono::milliseconds)> armTimer;

private:
    MutingWindow() = default;
    void restore(bool store);
    struct Captured {
        QPointer<ChannelStrip> strip;
        int value;
    };
    std::vector<Captured> capture_;
    QPointer<ChannelStrip> requester_;
    bool forcing_ = false;
    QPointer<QTimer> timer_;
};

} // namespace channel_strip

class ChannelStrip : public QWidget {
public:
    // Constructor parameters in their documented order; fader_png must be given.
    struct Params {
        QString fader_png{};
        QString bg_color_enable = QStringLiteral("black");
        QString bg_color_disable = QStringLiteral("grey");
        QString bg_color_hover = QStringLiteral("#555555");
        int width = 68;
        int height = 240;
        QString trackName = QStringLiteral("CH 1");
        QString basicName = QStringLiteral("CH");
        QString busName = QStringLiteral("Bus 1");
        bool isMic = false;
        bool isOutput = false;
        bool isInput = false;
        bool isWdmIn = false;
        bool isWdmOut = false;
        bool isAsioLoopBackIn = false;
        bool isAsioOut = false;
        int index = 0;
        int listIndex = 0;
        const SharedMixRecord* mixData = nullptr; // never given; kept for the signature
        MeterDbLevels* meterData = nullptr;
        int max_value = 6;
        int min_value = -80;
        QWidget* parent = nullptr;
        // A builder of many strips reads these files once; a strip not given them reads
        // its own.
        const nlohmann::ordered_json* themes = nullptr;
        const Settings* settings = nullptr;
    };

    // Throws when fader_png is empty, when the theme lacks a colour the strip reads, or when
    // the theme file or settings.json cannot be read.
    explicit ChannelStrip(const Params& params);
    ~ChannelStrip() override;
    ChannelStrip(const ChannelStrip&) = delete;
    ChannelStrip& operator=(const ChannelStrip&) = delete;

    // ---- kind and configuration ----------------------------------------------------------
    bool isOutput;
    bool isInput;
    bool isWdmIn;
    bool isWdmOut;
    bool isAsioLoopBackIn;
    bool isAsioOut;
    bool isMic;
    int index;
    int listIndex;
    QString trackName;
    QString basicName;
    QString busName;
    QString stripFlag;
    MeterDbLevels* meterData;
    const SharedMixRecord* mixData;
    int max_value;
    int min_value;
    int width_;  // `width` would hide QWidget::width()
    int height_; // `height` would hide QWidget::height()
    QString fader_png;
    QString bg_color_enable;
    QString bg_color_disable;
    QString bg_color_hover;
    nlohmann::ordered_json themes; // the theme's items, read at construction
    Settings settings;

    bool isBusStrip() const { return isOutput || isWdmIn || isAsioLoopBackIn; }
    bool isSourceStrip() const { return !isBusStrip(); }

    // ---- child widgets (null where the kind or the device has none) ----------------------
    QLabel* label = nullptr;
    PyPan* pan = nullptr;
    PyMeter* meter = nullptr;
    PySlider* slider = nullptr;
    PyPushButton* soloButton = nullptr;
    PyPushButton* muteButton = nullptr;
    PyPushButton* talkButton = nullptr;
    PyPushButton* monitorButton = nullptr;
    PyPushButton* headphoneButton = nullptr;
    PyPushButton* cueButton = nullptr;
    PyPushButton* link_button = nullptr;
    QLabel* busLabel = nullptr;

    QLabel* gainLabel = nullptr;
    PyKnob* micKnob = nullptr;
    QLineEdit* line_edit = nullptr;
    QLabel* microphoneLabel = nullptr;
    PyPushButton* mic_inst_button = nullptr;
    PyPushButton* Button_20db = nullptr;
    // Built and hooked but placed in no layout; owned by the strip all the same.
    PyPushButton* Button_AGC = nullptr;
    PyPushButton* Button_48V = nullptr;

    QHBoxLayout* baseLayout = nullptr;
    QVBoxLayout* outLayout = nullptr;
    QVBoxLayout* knobLayout = nullptr;
    QHBoxLayout* layoutMeterAndSlider = nullptr;
    QVBoxLayout* buttonLayout = nullptr;
    QVBoxLayout* inputLayout = nullptr;

    // ---- state -------------------------------------------------------------------------
    double pan_value = 0;
    double fader_value = 0;
    bool isMute = false;
    bool isSolo = false;
    bool soloMakeMuteStatus = false;
    bool isStereo = false;
    bool beLinkedStereo = false;
    QPointer<ChannelStrip> nextChannel;
    bool talkStatus = false;
    bool monitorStatus = false;
    int monitorChoiced = 1;
    bool headphoneStatus = false;
    bool cueStatus = false;
    bool recallByBus = false;
    // From the strip's build to its window's recall: the bus and stereo maps it would store
    // are not loaded yet (the recall replaces them), so a store would write them over the
    // files with records the user never set.
    bool recordsHeld = false;
    bool bt20dbStatus = false;
    bool bt48vStatus = false;
    bool mic_inst_status = false;
    // Device requests of this strip handed to the sender and not yet finished.
    std::vector<std::shared_ptr<DeviceWork>> ioControlThreadsList;
    nlohmann::ordered_json busMuteStatusDict = nlohmann::ordered_json::object();
    // While the settings sequence holds this strip muted: the user's own mute state, which
    // is what its record keeps.
    std::optional<bool> heldUserMute;
    QTimer* muteCleanTimer = nullptr;
    QStyleOption opt;

    // ---- look and meter ------------------------------------------------------------------
    void setWidthAndHeight(int width, int height);
    void unSelected();
    void setSlected();
    void updateMeter();

    // ---- bus selection ---------------------------------------------------------------------
    void selected(const QString& text = {});
    void busRecallStripInfo();

    // ---- routing ---------------------------------------------------------------------------
    void faderChanged(double value);
    void panChanged(int value);
    std::pair<double, double> calculate_gain(double pan, double volume) const;
    void setPanFaderValue(double left_value, double right_value);
    void sendValueToDriver();
    void ioControlThreadFinished(const std::shared_ptr<DeviceWork>& work);

    // ---- mute, solo, link, talk and monitor ------------------------------------------------
    void setMute(bool status);
    void makeMuteStatus(bool status);
    void setSolo(bool status);
    void stButtonToggle(bool status);
    // After a click on the link button: the strip and every bus's sources are routed again
    // from their records, as the next start routes them.
    void rerouteEveryBus();
    void setTalk(bool status);
    void storeTalkInfo(const nlohmann::ordered_json& toBus, double faderValue);
    void setMonitor(bool sataus);
    void setHeadPhone(bool status);
    void setCue(bool status);

    // ---- store and recall ------------------------------------------------------------------
    void storeStripInfo();
    void recallStripInfo(const nlohmann::ordered_json& info);
    void restoreBusinfo();
    void storeSetreoInfo();
    void recallStereoInfo();

    // ---- microphone ------------------------------------------------------------------------
    void micVolchange(int value);
    void mic_inst_switch(bool status);
    void set20db(bool status);
    void set48V(bool status);
    void setAGC(bool status);
    void microphoneLabelDoubleClick(QMouseEvent* event = nullptr);
    void line_edit_finished();
    // Runs the converter's register program over an open connection (on the sender's worker).
    static void agc_program_i2c_send(BriselIoControl& io_control, int address,
                                     const std::function<void(std::chrono::milliseconds)>& pause);
    void storeMicInfo();
    nlohmann::ordered_json micRecord() const;
    // The hidden partner of a linked microphone strip: the strip's requests reach its
    // channel too, so the handlers give it the state sent and store its record as well.
    ChannelStrip* linkedMicPartner() const;
    void recallMicInfo();
    void muteAllBus();
    void unmuteAllBus();
    void cleanMonitorMute();
    // Ends a muting window now, restoring the buses.
    static void closeMutingWindow();
    // Ends it before a teardown or quit: the device is restored, the files are left alone.
    static void releaseMutingWindow();

    // The fader position in dB: the inner slider's value / 10.
    double faderPositionDb() const;
    // The device channels (from 1) this strip's microphone requests address.
    std::vector<int> deviceChannels() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The gain label's double-click opens the typed entry instead of the label's own handling.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMainColumn();
    void buildPan();
    void buildMeter();
    void buildSlider();
    void buildButtons();
    void buildMicColumn();
    PyPushButton* makeButton(const QString& text, int fontSize, const QString& fontColorEnable,
                             const QString& fontColorDisable, const QString& bgColorEnable);
    PyPushButton* makeMicButton(const QString& text, const QString& colorKey);
    QString themeColor(const char* key) const;
    double themeNumber(const char* key) const;

    // Hands one unit to the ordered sender and keeps it listed until it finished.
    void submitWork(std::shared_ptr<DeviceWork> work);
    // Writes a user state file; a failure is a console line, never an exception.
    void storeFile(const QString& file, const nlohmann::ordered_json& data) const;
    StripList* ownList() const;
    std::vector<StripList*> soloGroup() const;
    void applyFaderLevel(double value);
    void routeOwnCellsAgain();
    void routeRecalledMuteAgain();
    void showMicGain(int value);
    void resetToDefaults(const ChannelStrip& bus);
    // Runs `change` on the stereo partner; while this strip is recalled, with the partner's
    // stores held.
    void onPartner(ChannelStrip& partner, const std::function<void()>& change);
    // The pans a link or unlink gave the pair's controls, into the pair's records of every
    // bus.
    void storeLinkPansOnEveryBus();
    void forgetTalkEntries();

    bool sendsHeld_ = false;    // the routing writes cells; the caller decides on the send
    bool soloSelfOnly_ = false; // a solo switched by a recall's defaults touches no other strip
};
