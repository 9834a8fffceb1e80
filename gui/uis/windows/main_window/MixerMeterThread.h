#pragma once
// Polls the device's meters every 120 ms on a connection of its own. Each complete cycle is
// kept as one whole set of levels; the GUI thread takes a copy of it after meterSignal(true),
// so a refresh never sees half of one cycle and half of the next.

#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/PollPause.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class MixerMeterThread : public QThread {
    Q_OBJECT

public:
    static constexpr int pauseMs = 120;

    explicit MixerMeterThread(QObject* parent = nullptr);
    // Stops and waits: a running thread is never destroyed.
    ~MixerMeterThread() override;

    // One raw level in tenths of dB: -1250 for silence.
    static double PCM_to_DB(int32_t PCM);

    // Sets isQuit and cuts the pause in progress short; the cycle under way still finishes.
    void requestStop();
    // requestStop() and wait until run() has returned.
    void stopAndWait();

    // How many meter threads are inside run() at this moment, in the whole process.
    static int running();

    // The levels of the last complete cycle.
    MIXER_METER_DB_DATA_STRUCT levels() const;

    std::atomic<bool> isQuit{false};

    // Test hook: runs on the worker thread at the start of every pause.
    std::function<void()> onPause;
    // How long the latest pause was asked to last.
    std::chrono::milliseconds lastPause() const { return pause_.lastPause(); }

signals:
    void meterSignal(bool ok);

protected:
    void run() override;

private:
    bool pause();

    MIXER_METER_DATA_STRUCT mixer_meter_get{};
    MIXER_METER_DB_DATA_STRUCT cycle_{};
    std::unique_ptr<BriselIoControl> io_control;
    bool io_status = false;

    mutable std::mutex levelsMutex_;
    MIXER_METER_DB_DATA_STRUCT levels_{};

    PollPause pause_{isQuit};
};
