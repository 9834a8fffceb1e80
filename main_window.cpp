#include "main_window.h"

#include "gui/core/Console.h"
#include "gui/core/Settings.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/DeviceStall.h"
#include "gui/uis/windows/main_window/DroppedThreads.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/MixerMeterThread.h"
#include "gui/uis/windows/main_window/PipeThread.h"
#include "gui/uis/windows/main_window/ReadMasterVolumeThread.h"
#include "gui/uis/windows/main_window/RegEditSpMicName.h"
#include "gui/uis/windows/main_window/SingleInstance.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/functions_main_window.h"
#include "gui/uis/windows/main_window/setup_main_window.h"
#include "gui/uis/windows/main_window/startup.h"
#include "gui/uis/windows/main_window/trayIcon.h"
#include "gui/uis/windows/main_window/ui_main.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_left_menu/py_left_menu.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_title_bar/py_title_button.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

using brisel::consoleLine;
using json = nlohmann::ordered_json;

namespace {

constexpr int retryIntervalMs = 100;
constexpr int recallDelayMs = 200;

void endProcessNow(int status) {
    std::fflush(nullptr);
    std::_Exit(status); // no destructors: nothing of the window may run after Quit
}

// Output channels set to full volume per product id.
std::vector<int> outputVolumeChannels(uint32_t productId) {
    if (productId == 2) {
        return {1, 2, 5, 6};
    }
    return {1, 2};
}

bool present(const std::optional<json>& value) {
    return value && !value->is_null() && !value->empty();
}

void mergeInto(json& target, const json& stored) {
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        target[it.key()] = it.value();
    }
}

void storeBusRecords() {
    try {
        Settings().storeLiveMap(QStringLiteral("buses.json"), G_BUSES_INFO);
    } catch (const std::exception& error) {
        consoleLine(std::string("Failed to store buses.json: ") + error.what());
    }
}

// The monitor section, then the stored bus records. The section moves output faders, and
// each of their stores writes the whole bus map: it holds the stored records meanwhile, so
// no write leaves them out. The second merge replaces what those stores put there, and the
// file follows it.
void restorePanelThenBuses(MainWindow& window, const std::optional<json>& panel,
                           const std::optional<json>& buses) {
    bool busesStored = false;
    if (present(panel)) {
        if (present(buses)) {
            mergeInto(G_BUSES_INFO, *buses);
        }
        const json before = G_BUSES_INFO;
        SetupMainWindow::restorePannelData(window, *panel);
        busesStored = G_BUSES_INFO != before;
    }
    if (present(buses)) {
        mergeInto(G_BUSES_INFO, *buses);
    }
    if (busesStored) {
        storeBusRecords();
    }
}

} // namespace

std::vector<MainWindow*> panelWindows() {
    std::vector<MainWindow*> panels;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<MainWindow*>(widget)) {
            panels.push_back(panel);
        }
    }
    return panels;
}

int endPanelProcess(int status) {
    std::chrono::milliseconds patience = MainWindow::quitPatience;
    for (MainWindow* panel : panelWindows()) {
        patience = std::min(patience, panel->patienceWithTheDevice(MainWindow::quitPatience));
        delete panel; // stops its threads before the application goes
    }
    Settings::writePendingFiles();
    // The restores a window sent on its way out get a moment to reach the device. Threads
    // a window dropped are held up by the device: they end with the process, as do the
    // restores of a device that does not answer.
    if (!deviceSender().waitForIdle(patience) || droppedThreads().reap() != 0) {
        endProcessNow(status);
    }
    return status;
}

MainWindow::MainWindow() : QMainWindow(nullptr), endProcess(endProcessNow) {
    if (const std::optional<int> status = guardSingleInstance()) {
        endProcess(*status);
        return; // only where endProcess returns (tests)
    }
    ui = std::make_unique<UI_MainWindow>();
    ui->setup_ui(this);
    pipe.reset();
    clickSetupButtonCount = 0;
    asioStatus = 0;
    RegEditSpMicName().briselChangeSpMicName();

    tray_icon = std::make_unique<TrayIcon>();
    tray_icon->trayShow = [this] { trayShow(); };
    tray_icon->trayExit = [this] { trayExit(); };
    tray_icon->traySetting = [this] { traySetting(); };
    tray_icon->windowReload = [this] { reloadWindow(); };

    icon.addPixmap(QPixmap(resource_path(QStringLiteral("icon.png"))), QIcon::Normal, QIcon::Off);
    setWindowIcon(icon);

    const Settings store;
    settings = store.items;
    pannelSettings = store.readFromJson(QStringLiteral("pannel.json"));
    hide_grips = true;
    SetupMainWindow::setup_gui(*this);
    MainFunctions::toggle_right_column(*this);
    panelBeforeRecall_ = SetupMainWindow::pannelRecord(*this);
    themes = Themes().items;

    AudioSetting::Params dialog;
    dialog.background_color =
        QString::fromStdString(themes.at("app_color").at("dark_four").get<std::string>());
    audio_set_windows = std::make_unique<AudioSetting>(dialog);
    audio_set_windows->holdMonitorMute = [this](bool hold) {
        SetupMainWindow::holdMonitorMute(*this, hold);
    };
    deviceStall = std::make_shared<DeviceStall>();
    deviceStall->stopped = [this] { reconnectWhenAnswered(); };
    audio_set_windows->deviceStall = deviceStall;
    audio_set_windows->endMonitorHold = [this](int userMute) {
        SetupMainWindow::endMonitorHold(*this, userMute);
    };

    // Every window of the process stores its record at the end of the event loop, a window
    // a preset reload made as well as the first.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::app_quit);

    timerForFreshDevice.setSingleShot(false);
    connect(&timerForFreshDevice, &QTimer::timeout, this, &MainWindow::handle_meter_thread);
    pipe_thread.reset();
    handle_meter_thread();
    old_monitor_volume = -80;
    old_monitor_mute = 0;
    old_usb_error_count = 0;

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        show();
    }
}

MainWindow::~MainWindow() {
    timerForFreshDevice.stop();
    timerForRecall.reset();
    // The strips go with this window's children: nothing may name them afterwards, and what
    // they hold muted for the moment is given back to the device first.
    if (listsOwnStrips()) {
        endTemporaryMutes();
        SetupMainWindow::deleteAllChannels(*this);
    }
    stopThreads();
    // The animations drive frames of this window; stop them before the frames go.
    if (group) {
        group->stop();
    }
}

std::optional<int> MainWindow::guardSingleInstance() {
    singleInstance = std::make_unique<SingleInstanceGuard>();
    switch (singleInstance->acquire()) {
    case SingleInstanceGuard::Outcome::acquired:
        return std::nullopt;
    case SingleInstanceGuard::Outcome::anotherRuns:
        consoleLine(std::string_view("Brisel Mixer is already running."));
        return 0;
    case SingleInstanceGuard::Outcome::cannotBeMade:
        break;
    }
    // Without the guard a second panel would run beside the first on the same files.
    consoleLine("Brisel Mixer cannot tell whether it already runs, so it does not start: " +
                singleInstance->error().toStdString());
    return 1;
}

void MainWindow::stopThreads() {
    // The pipe wait is cancelled at once; the pollers get one deadline between them.
    if (pipe_thread) {
        pipe_thread->stopAndWait();
    }
    stopThreadsWithin(stopPatience);
    dropUnlessEnded(mixer_meter_thread);
    dropUnlessEnded(masterVolumeThread);
}

bool MainWindow::stopThreadsWithin(std::chrono::milliseconds within) {
    if (pipe_thread) {
        pipe_thread->stopAndWait(); // a pipe wait, cancelled at once
    }
    if (mixer_meter_thread) {
        mixer_meter_thread->requestStop();
    }
    if (masterVolumeThread) {
        masterVolumeThread->requestStop();
    }
    const QDeadlineTimer deadline(patienceWithTheDevice(within));
    const bool meterEnded = !mixer_meter_thread || mixer_meter_thread->wait(deadline);
    const bool volumeEnded = !masterVolumeThread || masterVolumeThread->wait(deadline);
    return meterEnded && volumeEnded;
}

void MainWindow::endTemporaryMutes() {
    ChannelStrip::releaseMutingWindow();
    if (audio_set_windows) {
        audio_set_windows->endMonitorMute();
        audio_set_windows->endOtgPowerCycle();
    }
}

bool MainWindow::listsOwnStrips() const {
    for (const StripList* list :
         {&G_IN_MIXER_STRIP_LIST, &G_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
          &G_WDM_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
          &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        for (const ChannelStrip* strip : *list) {
            if (isAncestorOf(strip)) {
                return true;
            }
        }
    }
    return false;
}

std::chrono::milliseconds
MainWindow::patienceWithTheDevice(std::chrono::milliseconds patience) const {
    return deviceStall && deviceStall->stalled() ? std::chrono::milliseconds(0) : patience;
}

void MainWindow::reconnectWhenAnswered() {
    consoleLine(std::string_view("The device does not answer; waiting for it to answer again"));
    ++meterGeneration_; // the current meter thread's reports are of the lost connection
    meterDataCallBack(false);
}

int MainWindow::meterThreadCount() {
    return MixerMeterThread::running();
}

void MainWindow::hideWhileWaiting() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    }
}

// ---- device connection ---------------------------------------------------------------

void MainWindow::handle_meter_thread() {
    // The previous meter thread has normally ended with its failure. One still running is
    // dropped without a wait: it ends on its own within a request, and the GUI thread holds
    // only this attempt's own open.
    if (mixer_meter_thread) {
        mixer_meter_thread->requestStop();
        dropUnlessEnded(mixer_meter_thread);
    }
    BriselIoControl io;
    // While the device does not answer, the new meter thread alone looks for it, on its own
    // thread: the window waits on it once per stall.
    const bool opened = !deviceStall->stalled() && io.createDevice();
    deviceStall->note(io);
    mixer_meter_thread = std::make_unique<MixerMeterThread>();
    const unsigned generation = ++meterGeneration_;
    // A device that comes back between a failed open and the thread's first poll is not
    // connected yet: the retry goes on, and its next attempt rebuilds and recalls.
    connect(mixer_meter_thread.get(), &MixerMeterThread::meterSignal, this,
            [this, generation, opened](bool ok) {
                if (generation != meterGeneration_) {
                    return;
                }
                // What a stall that only a thread found left undone (an apply ends at the
                // stall) is done by a reconnection, as after the window's own stall: without
                // it a poll that answers would end the stall and leave the device as it was.
                if (ok && deviceStall->foundOffThreadOnly()) {
                    deviceStall->noteTimedOut();
                    return;
                }
                if (ok) {
                    deviceStall->noteAnswered();
                }
                meterDataCallBack(ok && opened);
            });

    if (!opened) {
        hideWhileWaiting();
        startMeterThread();
        return;
    }
    const bool checked = io.io_close_feedback();
    deviceStall->note(io);
    if (!checked) {
        consoleLine(std::string_view("device check fail"));
        meterDataCallBack(false);
        hideWhileWaiting();
        return;
    }
    consoleLine(std::string_view("device check success"));
    // The new meter thread's first report decides whether to retry; a tick due while a slow
    // rebuild runs would otherwise stop that thread before it reports, again and again.
    timerForFreshDevice.stop();
    const std::optional<uint32_t> productId = io.io_get_device_pid();
    deviceStall->note(io);
    if (!productId) {
        // No id, no section to build: handled like a failed check, so the retry goes on.
        meterDataCallBack(false);
        hideWhileWaiting();
        return;
    }
    const std::string pidText = device_pid_text(*productId);
    consoleLine(pidText);
    G_DEVICE_PID = pidText;

    const auto section = settings.find(pidText);
    if (section != settings.end() && !section->is_null() && !section->empty()) {
        startListedProduct(io, *productId);
    }
    io.close_handle();
    startMeterThread();
}

void MainWindow::startListedProduct(BriselIoControl& io, uint32_t productId) {
    const std::string pidText = G_DEVICE_PID.get<std::string>();
    const Settings store;
    channelsSettings = store.readFromJson(QStringLiteral("channels.json"));
    busSettings = store.readFromJson(QStringLiteral("buses.json"));
    stereoSettings = store.readFromJson(QStringLiteral("stereoSet.json"));
    deviceSettings = store.readFromJson(QStringLiteral("deviceSetting.json"));

    // A section the builders cannot build whole leaves the mixer as it was (with a line).
    if (!SetupMainWindow::rebuildChannels(*this, settings.at(pidText))) {
        return;
    }
    SetupMainWindow::holdStripRecords(true);

    timerForRecall = std::make_unique<QTimer>();
    connect(timerForRecall.get(), &QTimer::timeout, this, &MainWindow::restorePannelData);
    timerForRecall->start(recallDelayMs);

    // Threads of an earlier connection end here, or are dropped while the device holds
    // them up.
    stopWithin(masterVolumeThread, stopPatience);
    // A device that stopped answering meanwhile is not waited on again; the reconnection
    // starts the volume thread.
    if (!deviceStall->stalled()) {
        masterVolumeThread = std::make_unique<ReadMasterVolumeThread>();
        const unsigned volume = ++volumeGeneration_;
        connect(masterVolumeThread.get(), &ReadMasterVolumeThread::volumeSignal, this,
                [this, volume](const QList<qint64>& data) {
                    if (volume == volumeGeneration_) {
                        masterVolumeThreadCallBack(data);
                    }
                });
        if (masterVolumeThread->openTimedOut()) {
            deviceStall->noteTimedOut();
        }
        masterVolumeThread->start();
    }

    if (pipe_thread) {
        pipe_thread->stopAndWait();
        pipe_thread.reset();
    }
    try {
        pipe = std::make_shared<Pipe_ASIO>();
    } catch (const std::exception& error) {
        // Without the pipe the panel runs on; driver messages are not heard until the next
        // connection makes a new one.
        consoleLine(std::string("The driver pipe could not be created: ") + error.what());
        pipe.reset();
    }
    if (pipe) {
        pipe_thread = std::make_unique<PipeThread>(pipe);
        const unsigned reader = ++pipeGeneration_;
        connect(pipe_thread.get(), &PipeThread::pipe_signal, this,
                [this, reader](const QList<quint32>& data) {
                    if (reader == pipeGeneration_) {
                        pipe_data(data);
                    }
                });
        pipe_thread->start();
    }

    if (!deviceStall->stalled()) {
        for (const int channel : outputVolumeChannels(productId)) {
            io.io_set_out_volume(channel, 100);
        }
        deviceStall->note(io);
    }
    io.close_handle();
    notify_device_change();
}

void MainWindow::startMeterThread() {
    meterThreadMade(*mixer_meter_thread);
    mixer_meter_thread->start();
}

void MainWindow::meterDataCallBack(bool data) {
    if (data) {
        timerForFreshDevice.stop();
        if (mixer_meter_thread) {
            const auto levels = mixer_meter_thread->levels();
            const std::lock_guard lock(G_METER_DATA_LOCK);
            G_METER_DATA = levels;
        }
        SetupMainWindow::meterFresh(*this);
        return;
    }
    if (pipe) {
        if (pipe_thread) {
            pipe_thread->isQuit = true;
        }
        pipe.reset();
    }
    timerForFreshDevice.start(retryIntervalMs);
}

// ---- master volume ---------------------------------------------------------------------

int MainWindow::convert_to_signed_16bit(qint64 value) {
    const int word = static_cast<int>(value & 0xFFFF);
    const int result = (word & 0x8000) ? word - 65536 : word;
    consoleLine("convert to signed 16bit: " + std::to_string(result));
    return result;
}

void MainWindow::masterVolumeThreadCallBack(const QList<qint64>& data) {
    if (data.size() < 3) {
        return;
    }
    const bool linked = monitorLinkButton && monitorLinkButton->value != 0;
    if (data[1] != old_monitor_mute) {
        old_monitor_mute = static_cast<int>(data[1]);
        if (linked && mute_button) {
            mute_button->driver_mute_control(static_cast<int>(data[1]));
        }
    }

    const int volume = convert_to_signed_16bit(data[0]);
    consoleLine("master volume: " + std::to_string(volume));
    if (volume != old_monitor_volume) {
        old_monitor_volume = volume;
        if (linked && speaker_knob) {
            speaker_knob->driver_set_value(volume + 1);
        }
    }

    if (data[2] != old_usb_error_count) {
        old_usb_error_count = data[2];
        if (usb_error_label) {
            usb_error_label->setTextFormat(Qt::PlainText);
            usb_error_label->setText(QStringLiteral("Usb Errors Count:  ") +
                                     QString::number(data[2]));
            usb_error_label->setStyleSheet(QStringLiteral("color: gray"));
        }
        if (data[2] >= 100) {
            if (usb_error_label) {
                usb_error_label->setStyleSheet(QStringLiteral("color: red"));
            }
            BriselIoControl io;
            if (io.createDevice()) {
                io.io_restart_audio();
                io.close_handle();
            }
        }
    }
}

// ---- driver messages and the settings dialog ----------------------------------------

void MainWindow::pipe_data(const QList<quint32>& data) {
    if (data.size() < 5) {
        return;
    }
    audio_set_windows->setWindowFlags(audio_set_windows->windowFlags() | Qt::WindowStaysOnTopHint);
    audio_set_windows->asio_call(pipe.get(), /*usb_buffer=*/data[0], /*asio_buffer=*/data[1],
                                 /*sampleRate=*/data[2], /*asioStatus=*/data[3],
                                 /*openPannel=*/data[4]);
    consoleLine("pipe data asio status " + std::to_string(data[3]));
    asioStatus = data[3];
    clickSetupButtonCount = 0;
}

void MainWindow::aduio_setting() {
    ++clickSetupButtonCount;
    consoleLine("audio setting status " + std::to_string(asioStatus) + " " +
                std::to_string(clickSetupButtonCount));
    if (asioStatus == 0 || clickSetupButtonCount > 3) {
        audio_set_windows->pannelCall();
    }
}

void MainWindow::traySetting() {
    audio_set_windows->pannelCall();
}

// ---- start-up recall -------------------------------------------------------------------

void MainWindow::restorePannelData() {
    if (timerForRecall) {
        timerForRecall->stop();
    }
    // The monitor section comes back as the user last left it (a pending store included):
    // a change made before the first recall, or since the last one, is on file.
    pannelSettings = Settings().readFromJson(QStringLiteral("pannel.json"));
    G_BUSES_INFO = json::object();
    G_STORE_CHANNEL_TO_BUS_INFO = json::object();
    G_ALL_CHANNELS_STEREO_INFO = json::object();
    // As at the first connection, no bus is selected until the recall selects one: the
    // links it makes store their partners' records, which must not replace the records
    // the files hold for the bus an earlier connection left selected.
    G_STORE_BUS_FLAG["SELECTED_BUS_FLAG"] = nullptr;
    SetupMainWindow::holdStripRecords(false);
    try {
        if (present(stereoSettings)) {
            mergeInto(G_ALL_CHANNELS_STEREO_INFO, *stereoSettings);
        }
        if (present(channelsSettings)) {
            mergeInto(G_STORE_CHANNEL_TO_BUS_INFO, *channelsSettings);
        }
        if (G_OUT_MIXER_STRIP_LIST.empty()) {
            throw std::runtime_error("there is no output strip");
        }
        ChannelStrip* firstBus = G_OUT_MIXER_STRIP_LIST.front();
        // The restore's own stores write whole records: the widgets take the stored state.
        monitorRecalled_ = true;
        restorePanelThenBuses(*this, pannelSettings, busSettings);
        firstBus->restoreBusinfo();
        for (const StripList* buses : {&G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                                       &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
            const StripList strips = *buses; // selecting may not change the list, but be safe
            for (ChannelStrip* strip : strips) {
                if (!strip->beLinkedStereo) {
                    strip->selected();
                }
            }
        }
        ChannelStrip* first = G_OUT_MIXER_STRIP_LIST.front();
        first->selected();
        first->setSlected();
        if (present(deviceSettings)) {
            mergeInto(G_DEVICE_SET_INFO, *deviceSettings);
        }
        audio_set_windows->deviceIoSetting(true);
    } catch (const std::exception& error) {
        consoleLine(std::string("The recall stopped: ") + error.what());
    }
}

// ---- window handlers -------------------------------------------------------------------

void MainWindow::close() {
    hide();
}

std::optional<py_title_bar::FrameUi> MainWindow::frame_ui() const {
    return py_title_bar::FrameUi{ui->central_widget_layout, ui->window};
}

QString MainWindow::resource_path(const QString& relative_path) {
    return QDir::current().absoluteFilePath(relative_path);
}

void MainWindow::btn_clicked() {
    QPushButton* btn = SetupMainWindow::setup_btns(*this);
    if (btn == nullptr) {
        return;
    }
    ui->left_menu->deselect_all_tab();
    if (auto* settingsButton = qobject_cast<PyTitleButton*>(
            MainFunctions::get_title_bar_btn(*this, QStringLiteral("btn_top_settings")))) {
        settingsButton->set_active(false);
    }
    const QString name = btn->objectName();
    if (name == QLatin1String("btn_close_left_column")) {
        if (MainFunctions::left_column_is_visible(*this)) {
            ui->left_menu->deselect_all_tab();
        }
        MainFunctions::toggle_left_column(*this);
        ui->left_menu->select_only_one_tab(name);
    }
    if (name == QLatin1String("btn_top_settings")) {
        aduio_setting();
        if (auto* titleButton = qobject_cast<PyTitleButton*>(btn)) {
            titleButton->set_active(!MainFunctions::right_column_is_visible(*this));
        }
    }
    consoleLine(QStringLiteral("Button ") + name + QStringLiteral(", clicked!"));
}

void MainWindow::btn_released() {
    if (QPushButton* btn = SetupMainWindow::setup_btns(*this)) {
        consoleLine(QStringLiteral("Button ") + btn->objectName() + QStringLiteral(", released!"));
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    SetupMainWindow::resize_grips(*this);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    dragPos = event->globalPosition().toPoint();
}

// ---- tray ------------------------------------------------------------------------------

void MainWindow::trayShow() {
    RegEditSpMicName().briselChangeSpMicName();
    show();
    activateWindow();
    showNormal();
}

void MainWindow::reloadWindow() {
    // The files are the loaded preset's now: nothing of this window stores over them.
    retired_ = true;
    disconnect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::app_quit);
    Settings::writePendingFiles();
    // Let go of the single-instance lock, or the new window would take itself for a
    // second panel.
    singleInstance.reset();

    if (tray_icon) {
        tray_icon->setVisible(false);
        tray_icon->hide();
        tray_icon->close();
        tray_icon.release()->deleteLater();
    }

    // Nothing of this window may run on: its timers, its threads and its strips go now; the
    // strip lists and talk entries must not point into a window that is being deleted. The
    // files are the new window's now: the device gets the buses back, the files are left
    // alone, and the settings sequence's pending unmute is dropped (the new window sends its
    // own mix).
    timerForFreshDevice.stop();
    timerForRecall.reset();
    stopThreads();
    audio_set_windows->dropMonitorMute();
    audio_set_windows->endOtgPowerCycle(); // the next window cannot know the chip is off
    SetupMainWindow::deleteAllChannels(*this);
    close();
    destroy();
    deleteLater();

    auto* next = new MainWindow();
    next->show();
}

// ---- shut-down ----------------------------------------------------------------------------

void MainWindow::trayExit() {
    // The threads are asked to stop and awaited for a moment only: one the device holds up
    // ends with the process. The temporary mutes end as their timers would end them, and
    // their requests get the same moment to reach the device.
    stopThreadsWithin(quitPatience);
    endTemporaryMutes();
    notify_device_change();
    storePannelData();
    Settings::writePendingFiles();
    deviceSender().waitForIdle(patienceWithTheDevice(quitPatience));
    endProcess(0);
}

void MainWindow::app_quit() {
    storePannelData();
    consoleLine(std::string_view("app quit"));
}

void MainWindow::storePannelData() {
    if (retired_) {
        return;
    }
    SetupMainWindow::storePannelData(*this);
    if (!keepUnrecalledMembers()) {
        return;
    }
    try {
        Settings().storeLiveMap(QStringLiteral("pannel.json"), G_PANEL_INFO);
    } catch (const std::exception& error) {
        // The old file stays as it was; the next change writes again.
        consoleLine(std::string("Failed to store pannel.json: ") + error.what());
    }
}

bool MainWindow::keepUnrecalledMembers() {
    if (monitorRecalled_ || !present(pannelSettings) || !pannelSettings->is_object()) {
        return true;
    }
    if (panelBeforeRecall_.is_null()) {
        return false; // the window is still being built
    }
    const json now = SetupMainWindow::pannelRecord(*this);
    for (const auto& [key, value] : now.items()) {
        if (!panelBeforeRecall_.contains(key) || panelBeforeRecall_.at(key) != value) {
            changedBeforeRecall_.insert(key);
        }
    }
    panelBeforeRecall_ = now;
    if (changedBeforeRecall_.empty()) {
        return false;
    }
    json kept = *pannelSettings;
    for (const std::string& key : changedBeforeRecall_) {
        kept[key] = now.at(key);
    }
    G_PANEL_INFO = std::move(kept);
    return true;
}
