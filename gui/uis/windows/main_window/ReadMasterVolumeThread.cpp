/*
 * The constructor opens the connection and run() polls it until a stop request or a failed read,
 * closing the handle either way. A failed open makes run() return at once. Readings are compared
 * with previous_volume, which starts as three zeros, so a first reading of 0, 0, 0 emits nothing.
 */
#include "gui/uis/windows/main_window/ReadMasterVolumeThread.h"

#include "gui/uis/windows/main_window/DeviceStall.h"

#include <chrono>

ReadMasterVolumeThread::ReadMasterVolumeThread(QObject* parent)
    : QThread(parent), io_control(std::make_unique<BriselIoControl>()) {
    io_status = io_control->createDevice();
    openTimedOut_ = io_control->timedOut();
}

ReadMasterVolumeThread::~ReadMasterVolumeThread() {
    stopAndWait();
}

void ReadMasterVolumeThread::requestStop() {
    pause_.stop();
}

void ReadMasterVolumeThread::stopAndWait() {
    requestStop();
    wait();
}

bool ReadMasterVolumeThread::pause() {
    if (onPause) {
        onPause();
    }
    return pause_.wait(std::chrono::milliseconds(pauseMs));
}

void ReadMasterVolumeThread::run() {
    if (!io_status) {
        return; // the connection is released with the thread object, after it ended
    }
    while (!isQuit) {
        const auto reading = io_control->io_get_vol_mute_error();
        // Ruled out before std::get, which throws when the reading holds no HardwareStatus. The
        // thread then ends without a signal of its own; QThread's finished() is what an owner can
        // observe.
        if (is_none(reading)) {
            io_control->close_handle();
            DeviceStall::noteTimedOutOffThread(*io_control);
            return;
        }
        const auto& status = std::get<HardwareStatus>(reading);
        volume = {status.volume, status.mute, status.usb_error_count};
        if (volume != previous_volume) {
            previous_volume = volume;
            emit volumeSignal(QList<qint64>(volume.begin(), volume.end()));
        }
        if (!pause()) {
            break;
        }
    }
    if (io_control) {
        io_control->close_handle();
    }
}
