#pragma once
// The panel's main window and the owner of the application shell: the single-instance guard,
// the widget tree and its setup, the tray, the settings dialog, the device connection with
// its retry, the start-up recall, the three worker threads and shut-down.

#include "gui/widgets/py_title_bar/py_title_bar.h"

#include <nlohmann/json.hpp>

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QParallelAnimationGroup;
class QPropertyAnimation;
class QVBoxLayout;
class Mixer;
class PyBlank;
class PyGrips;
class PyKnob;
class PyPushButton;
class UI_MainWindow;
class AudioSetting;
class MixerMeterThread;
class PipeThread;
class Pipe_ASIO;
class ReadMasterVolumeThread;
class SingleInstanceGuard;
class TrayIcon;
class BriselIoControl;
class ChannelStrip;
class MainWindow;

// Every panel window of the process (a preset reload makes a new one beside the old).
std::vector<MainWindow*> panelWindows();

// The end of the panel process once its event loop has ended: every panel window goes,
// stopping its threads. When nothing of theirs runs any more the status comes back, for the
// entry point to return; otherwise the process ends here with it, at once: threads a window
// dropped, held up by the device, must not meet the process's static destruction.
int endPanelProcess(int status);

class MainWindow : public QMainWindow, public py_title_bar::Host {
    Q_OBJECT
public:
    // Ends the process with exit status 0 when another panel runs; otherwise builds the
    // window, its tray and dialog and makes the first connection attempt. Without a system
    // tray the window is shown at once (nothing else could show it).
    MainWindow();
    // Stops the worker threads and waits for them before anything else goes.
    ~MainWindow() override;

    // The device connection cycle: once from the constructor, then on every retry tick.
    void handle_meter_thread();
    void meterDataCallBack(bool data);
    static int convert_to_signed_16bit(qint64 value);
    void masterVolumeThreadCallBack(const QList<qint64>& data);
    void pipe_data(const QList<quint32>& data);
    void aduio_setting();
    // Hides the window: the title bar's close button and the program's own callers.
    void close() override;
    void traySetting();
    void trayShow();
    void reloadWindow();
    void trayExit();
    static QString resource_path(const QString& relative_path);
    void app_quit();
    // Copies the window and monitor state into G_PANEL_INFO and writes "pannel.json". Until
    // the recall has restored the monitor section, the stored record is written with only
    // the members changed since the window was built, and not at all while none is.
    void storePannelData();
    void restorePannelData();

    std::optional<py_title_bar::FrameUi> frame_ui() const override;

    // Stops the worker threads (the pipe wait cancelled): those the device still holds up
    // after stopPatience are dropped, to end on their own.
    void stopThreads();
    // Asks them all to stop and waits at most `within` for those the device may hold up;
    // true when every one has ended.
    bool stopThreadsWithin(std::chrono::milliseconds within);
    // How long the GUI thread waits for a worker thread to end before it drops it: a
    // thread that polls a device that answers ends within a request.
    static constexpr std::chrono::milliseconds stopPatience{200};
    // Ends the device's temporary mutes now (the 48 V window, the settings sequence's
    // monitor mute), as their timers would, and turns on an OTG chip that the sequence left
    // off: a quit must not leave the device silent.
    void endTemporaryMutes();
    // How long a quit waits for the device: threads, then the restores still being sent.
    static constexpr std::chrono::milliseconds quitPatience{500};
    // Meter threads of this process that have been started and not yet ended.
    static int meterThreadCount();
    // Counts the meter threads this window has made; each connection attempt makes one.
    unsigned meterGeneration() const { return meterGeneration_; }

    // Ends the process at once (Quit, a second instance); tests put a recorder here.
    std::function<void(int status)> endProcess;
    // Test hook: each new meter thread, before it starts.
    std::function<void(MixerMeterThread&)> meterThreadMade = [](MixerMeterThread&) {};

    std::unique_ptr<SingleInstanceGuard> singleInstance; // the single-instance lock
    std::unique_ptr<UI_MainWindow> ui;
    std::unique_ptr<TrayIcon> tray_icon;
    int clickSetupButtonCount = 0;
    uint32_t asioStatus = 0;
    QIcon icon;
    nlohmann::ordered_json settings;
    nlohmann::ordered_json themes;
    std::optional<nlohmann::ordered_json> pannelSettings;
    std::optional<nlohmann::ordered_json> channelsSettings;
    std::optional<nlohmann::ordered_json> busSettings;
    std::optional<nlohmann::ordered_json> stereoSettings;
    std::optional<nlohmann::ordered_json> deviceSettings;
    bool hide_grips = true;

    std::unique_ptr<AudioSetting> audio_set_windows;
    QTimer timerForFreshDevice;
    std::unique_ptr<QTimer> timerForRecall;
    std::shared_ptr<Pipe_ASIO> pipe;
    // Declared after everything they signal into, so they are stopped first.
    std::unique_ptr<PipeThread> pipe_thread;
    std::unique_ptr<MixerMeterThread> mixer_meter_thread;
    std::unique_ptr<ReadMasterVolumeThread> masterVolumeThread;
    int old_monitor_volume = -80;
    int old_monitor_mute = 0;
    qint64 old_usb_error_count = 0;

    // Made by the window setup.
    PyGrips* left_grip = nullptr;
    PyGrips* right_grip = nullptr;
    PyGrips* top_grip = nullptr;
    PyGrips* bottom_grip = nullptr;
    PyGrips* top_left_grip = nullptr;
    PyGrips* top_right_grip = nullptr;
    PyGrips* bottom_left_grip = nullptr;
    PyGrips* bottom_right_grip = nullptr;

    Mixer* mixer_input = nullptr;
    Mixer* mixer_playback = nullptr;
    Mixer* mixer_output = nullptr;

    QLabel* format_label = nullptr;
    QLabel* monitor_label = nullptr;
    QLabel* monitor_choice_label = nullptr;
    QLabel* headphoneLabel = nullptr;
    QLabel* cueLabel = nullptr;
    QLabel* usb_error_label = nullptr;
    PyBlank* blank_speaker = nullptr;

    QHBoxLayout* spkearkerChoiceLayout = nullptr;
    QHBoxLayout* formatLayout = nullptr;
    QHBoxLayout* speakerLayout = nullptr;
    QVBoxLayout* monitorLinkLayout = nullptr;
    QHBoxLayout* mute_DIM_layout = nullptr;
    QHBoxLayout* headphoneAndCueLayout = nullptr;
    QVBoxLayout* headphoneLayout = nullptr;
    QVBoxLayout* cueLayout = nullptr;

    PyPushButton* speakr1_choice = nullptr;
    PyPushButton* speaker2_choice = nullptr;
    PyPushButton* speaker3_choice = nullptr;
    PyPushButton* StButton = nullptr;
    PyPushButton* Button_5_1 = nullptr;
    PyPushButton* Button_7_1 = nullptr;
    PyPushButton* Button_All = nullptr;
    PyKnob* speaker_knob = nullptr;
    PyPushButton* monitorLinkButton = nullptr;
    PyPushButton* mute_button = nullptr;
    PyPushButton* DIM_button = nullptr;
    PyKnob* hp_knob = nullptr;
    PyPushButton* headphoneMuteButton = nullptr;
    PyKnob* cue_knob = nullptr;
    PyPushButton* cueButton = nullptr;

    bool muteStatus = false;
    bool headphoneMuteStatus = false;
    // The output strips the settings sequence holds muted, while it does; the user's MUTE
    // state stays in muteStatus meanwhile.
    std::optional<std::vector<QPointer<ChannelStrip>>> heldMonitorStrips;
    // How far the last DIM on lowered the speaker knob, so DIM off raises it by as much.
    int dimLowered = 0;

    // The latest column animation; the group owns both animations.
    std::unique_ptr<QParallelAnimationGroup> group;
    QPropertyAnimation* left_box = nullptr;
    QPropertyAnimation* right_box = nullptr;

public slots:
    void btn_clicked();
    void btn_released();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // No value when this panel may run; else the status its process ends with.
    std::optional<int> guardSingleInstance();
    void startMeterThread();
    void startListedProduct(BriselIoControl& io, uint32_t productId);
    // Hides the window while the device is missing, unless no tray could show it again.
    void hideWhileWaiting();
    // Whether the strip lists name strips of this window (after a reload they name the
    // next window's).
    bool listsOwnStrips() const;

    // Signals of replaced threads may still be queued; only the current ones count.
    unsigned meterGeneration_ = 0;
    unsigned volumeGeneration_ = 0;
    unsigned pipeGeneration_ = 0;
    // Set once a recall of this window has restored the monitor section.
    bool monitorRecalled_ = false;
    // Before that recall: the panel record the widgets held at the last store (at first, as
    // the window was built), and the members that have changed since the window was built.
    nlohmann::ordered_json panelBeforeRecall_;
    std::set<std::string> changedBeforeRecall_;
    // Set by a preset reload: the state files are the next window's from then on.
    bool retired_ = false;

    // Puts the stored record with the members changed before the recall into G_PANEL_INFO;
    // false when there is nothing of the user's to write yet.
    bool keepUnrecalledMembers();
};
