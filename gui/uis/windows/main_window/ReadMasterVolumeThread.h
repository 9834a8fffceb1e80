#pragma once
// Reads the device's master volume, mute and USB error count every 200 ms on a connection
// opened by the constructor (on the constructing thread) and signals each reading that
// differs from the last one signalled.

#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/PollPause.h"

#include <QList>
#include <QThread>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class ReadMasterVolumeThread : public QThread {
    Q_OBJECT

public:
    static constexpr int pauseMs = 200;

    explicit ReadMasterVolumeThread(QObject* parent = nullptr);
    // Stops and waits: a running thread is never destroyed.
    ~ReadMasterVolumeThread() override;

    void requestStop();
    void stopAndWait();

    std::atomic<bool> isQuit{false};
    bool io_status = false;
    // The constructor's open ran out of the device's time limit.
    bool openTimedOut() const { return openTimedOut_; }

    // Test hook: runs on the worker thread at the start of every pause.
    std::function<void()> onPause;
    // How long the latest pause was asked to last.
    std::chrono::milliseconds lastPause() const { return pause_.lastPause(); }

signals:
    // [volume word, mute byte, USB error count]
    void volumeSignal(QList<qint64> data);

protected:
    void run() override;

private:
    bool pause();

    std::unique_ptr<BriselIoControl> io_control;
    bool openTimedOut_ = false;
    std::array<qint64, 3> volume{0, 0, 0};
    std::array<qint64, 3> previous_volume{0, 0, 0};

    PollPause pause_{isQuit};
};
