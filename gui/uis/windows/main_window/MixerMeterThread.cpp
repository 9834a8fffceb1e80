/*
 * The worker thread opens its own device connection, then loops: read the raw meters, convert them
 * into cycle_, copy cycle_ to levels_ under the mutex, signal, pause. A failed open or read
 * releases the connection, signals false and ends the thread, while leaving through the stop flag
 * sends no false. Only the worker touches the raw data and cycle_, so levels_ is the one set of
 * levels that needs the lock.
 */
#include "gui/uis/windows/main_window/MixerMeterThread.h"

#include "gui/core/Console.h"
#include "gui/uis/windows/main_window/DeviceStall.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

std::atomic<int>& runningThreads() {
    static std::atomic<int> count{0};
    return count;
}

// Counts a thread in run() for as long as it lives.
struct RunningMark {
    RunningMark() { ++runningThreads(); }
    ~RunningMark() { --runningThreads(); }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
};

} // namespace

MixerMeterThread::MixerMeterThread(QObject* parent) : QThread(parent) {}

int MixerMeterThread::running() {
    return runningThreads().load();
}

MixerMeterThread::~MixerMeterThread() {
    // Has to happen in this body: the mutex, pause_ and the connection that run() uses are
    // destroyed right after it.
    stopAndWait();
}

double MixerMeterThread::PCM_to_DB(int32_t PCM) {
    const int32_t v = PCM >> 8; // arithmetic shift: the 24-bit level keeps its sign
    // The logarithm of 0 is minus infinity, so a zero level gets the silence value. Raw 0 to 255
    // shift to 0, but raw -1 shifts to -1 and goes on to the logarithm.
    if (v == 0) {
        return METER_SILENCE_DB;
    }
    // The last factor turns dB into tenths: half of full scale gives about -60.2, which is -6.02
    // dB.
    return 20 * std::log10(std::abs(static_cast<double>(v)) / METER_FULL_SCALE) * 10;
}

void MixerMeterThread::requestStop() {
    pause_.stop();
}

void MixerMeterThread::stopAndWait() {
    requestStop();
    wait();
}

MIXER_METER_DB_DATA_STRUCT MixerMeterThread::levels() const {
    const std::lock_guard lock(levelsMutex_);
    return levels_;
}

// The 120 ms pause between cycles; false when the stop flag ended it.
bool MixerMeterThread::pause() {
    if (onPause) {
        onPause();
    }
    return pause_.wait(std::chrono::milliseconds(pauseMs));
}

namespace {

void convert(const MeterLevels& raw, MeterDbLevels& db, std::size_t i) {
    db[i] = static_cast<float>(MixerMeterThread::PCM_to_DB(raw[i]));
}

} // namespace

void MixerMeterThread::run() {
    // Declared first and so destroyed last, on every return path: the count drops only after the
    // connection is released.
    const RunningMark mark;
    io_control = std::make_unique<BriselIoControl>();
    io_status = io_control->createDevice();
    if (!io_status) {
        io_control->close_handle();
        // Needs the connection object, so it comes before reset() destroys it.
        DeviceStall::noteTimedOutOffThread(*io_control);
        io_control.reset();
        emit meterSignal(false);
        return;
    }
    while (!isQuit) {
        if (!io_control->io_get_meter_data(mixer_meter_get)) {
            brisel::consoleLine(std::string_view("meter thread error"));
            io_control->close_handle();
            DeviceStall::noteTimedOutOffThread(*io_control);
            io_control.reset();
            emit meterSignal(false);
            return;
        }
        for (std::size_t i = 0; i < MAX_CHANNELS; ++i) {
            convert(mixer_meter_get.INPUT_METER, cycle_.INPUT_METER, i);
            convert(mixer_meter_get.OUTPUT_METER, cycle_.OUTPUT_METER, i);
            convert(mixer_meter_get.ASIO_OUT_METER, cycle_.ASIO_OUT_METER, i);
            convert(mixer_meter_get.WDM_IN_METER, cycle_.WDM_IN_METER, i);
            convert(mixer_meter_get.WDM_OUT_METER, cycle_.WDM_OUT_METER, i);
            convert(mixer_meter_get.ASIO_LOOP_IN_METER, cycle_.ASIO_LOOP_IN_METER, i);
        }
        {
            const std::lock_guard lock(levelsMutex_);
            levels_ = cycle_;
        }
        // Emitted after the lock is released, so a directly connected slot can call levels()
        // without deadlocking on the mutex.
        emit meterSignal(true);
        if (!pause()) {
            break;
        }
    }
    io_control->close_handle();
    io_control.reset();
}
