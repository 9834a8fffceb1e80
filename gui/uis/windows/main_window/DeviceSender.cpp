/*
 * Takes device requests from the submitting thread, runs them one at a time on a worker thread and
 * hands the outcome back. submit() queues a unit; workerLoop() pops it and calls run(), which
 * opens a connection through withConnection() and stores the result. reportFinished() then parks
 * the unit in finished_, and deliverFinished() calls its callback from the sender's event loop.
 * The queues, flags and counters share mutex_, which is free during device requests, hooks and
 * callbacks. The hooks are read without the lock, so they have to be set before the first
 * submit().
 */
#include "gui/uis/windows/main_window/DeviceSender.h"

#include "gui/core/Console.h"
#include "gui/uis/windows/main_window/DeviceStall.h"
#include "gui/uis/windows/main_window/IoControl.h"

#include <QMetaObject>

#include <cmath>
#include <exception>
#include <string>
#include <utility>

namespace {

// One connection per request, as every device user of the panel does.
template <class Request> bool withConnection(Request&& request) {
    try {
        BriselIoControl io_control;
        // The result can be ignored: with no device open, the request itself fails and ok becomes
        // false.
        io_control.createDevice();
        const bool ok = request(io_control);
        io_control.close_handle();
        DeviceStall::noteTimedOutOffThread(io_control);
        return ok;
    } catch (const std::exception& error) {
        // Only the connection's transaction can throw; the request is then lost.
        brisel::consoleLine(std::string("Device request failed: ") + error.what());
        return false;
    }
}

// Drops the fraction toward zero, so 12.9 becomes 12 and -12.9 becomes -12. NaN and the infinities
// have no integer value and become 0.
int toInteger(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<int>(std::trunc(value));
}

} // namespace

FaderIoControlThread::FaderIoControlThread(const SharedMixRecord& record)
    : data_(std::make_unique_for_overwrite<MIXER_MIX_DATA_STRUCT>()) {
    record.copy_to(*data_);
}

FaderIoControlThread::FaderIoControlThread(const MIXER_MIX_DATA_STRUCT& record)
    : data_(std::make_unique<MIXER_MIX_DATA_STRUCT>(record)) {}

void FaderIoControlThread::run() {
    setResult(withConnection([&](BriselIoControl& io) { return io.io_set_mixer(*data_); }));
}

MicIoControlThread::MicIoControlThread(int channel, double gain)
    : ch(channel), value(toInteger(gain)) {}

void MicIoControlThread::run() {
    setResult(withConnection([&](BriselIoControl& io) { return io.io_set_mic_volume(ch, value); }));
}

Mic20dbIoControlThread::Mic20dbIoControlThread(int channel, int enable)
    : ch(channel), value(enable) {}

void Mic20dbIoControlThread::run() {
    setResult(withConnection([&](BriselIoControl& io) { return io.io_set_mic_20db(ch, value); }));
}

Mic48vIoControlThread::Mic48vIoControlThread(int channel, int enable)
    : ch(channel), value(enable) {}

void Mic48vIoControlThread::run() {
    setResult(withConnection([&](BriselIoControl& io) { return io.io_set_mic_48v(ch, value); }));
}

MicIntrIoControlThread::MicIntrIoControlThread(int channel, int enable)
    : ch(channel), value(enable) {}

void MicIntrIoControlThread::run() {
    setResult(
        withConnection([&](BriselIoControl& io) { return io.io_mic_instr_switch(ch, value); }));
}

void AdcResetThread::run() {
    setResult(withConnection([](BriselIoControl& io) { return io.io_adc_tlv320_reset(); }));
}

void DeviceWork::pause(std::chrono::milliseconds duration) const {
    // pacer_ is null until the worker takes the unit, and the hook it points to may be empty; both
    // cases fall back to a real sleep.
    if (pacer_ != nullptr && *pacer_) {
        (*pacer_)(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

void PauseWork::run() {
    pause(duration);
    setResult(true);
}

// worker_ is the last member declared, so the mutex, conditions and queues exist before the thread
// starts to use them.
DeviceSender::DeviceSender() : worker_([this] { workerLoop(); }) {}

DeviceSender::~DeviceSender() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock, so the worker cannot miss it between testing its wait condition and
        // going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void DeviceSender::submit(std::shared_ptr<DeviceWork> work, Finished onFinished) {
    if (!work) {
        return;
    }
    if (onSubmit) {
        onSubmit(*work);
    }
    Pending replaced;
    {
        const std::lock_guard lock(mutex_);
        ++counts_.submitted;
        // Only the newest waiting unit may be replaced, so no request changes place
        // relative to a different kind of request.
        if (work->isMixerSend() && !queue_.empty() && queue_.back().work->isMixerSend()) {
            // Taken out under the lock, so the worker cannot pick it up as well. With mix sends A
            // and B waiting back to back, A is folded and only B runs; with a microphone request
            // waiting between them, both run.
            replaced = std::move(queue_.back());
            queue_.pop_back();
            replaced.work->folded_.store(true, std::memory_order_release);
            replaced.work->dropPayload();
            ++counts_.folded;
        }
        queue_.push_back({std::move(work), std::move(onFinished)});
    }
    wake_.notify_one();
    // reportFinished() locks mutex_ itself, so it may only be called once the block above has
    // released it.
    if (replaced.work) {
        reportFinished(std::move(replaced));
    }
}

bool DeviceSender::waitForIdle(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    const auto idle = [this] { return queue_.empty() && !running_; };
    if (!idle() && deadline > std::chrono::milliseconds(0)) {
        ++waitedWhileBusy_;
    }
    return idle_.wait_for(lock, deadline, idle);
}

DeviceSender::Counts DeviceSender::counts() const {
    const std::lock_guard lock(mutex_);
    Counts counts = counts_;
    counts.waitedWhileBusy = waitedWhileBusy_;
    return counts;
}

void DeviceSender::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopping, and everything submitted has run
        }
        Pending pending = std::move(queue_.front());
        queue_.pop_front();
        // From here the unit is no longer in queue_, so this flag keeps waitForIdle() from taking
        // an empty queue for an idle sender.
        running_ = true;
        lock.unlock();

        if (beforeRun) {
            beforeRun(*pending.work);
        }
        pending.work->pacer_ = &pause;
        pending.work->run();
        if (afterRun) {
            afterRun(*pending.work);
        }
        pending.work->dropPayload();
        // Reported before running_ is cleared, so when waitForIdle() returns true this unit's
        // callback is already queued.
        reportFinished(std::move(pending));

        lock.lock();
        running_ = false;
        ++counts_.executed;
        if (queue_.empty()) {
            idle_.notify_all();
        }
    }
}

void DeviceSender::reportFinished(Pending pending) {
    if (!pending.onFinished) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        finished_.push_back(std::move(pending));
    }
    // The callback touches GUI-thread objects, so it runs there, from the event loop.
    QMetaObject::invokeMethod(this, "deliverFinished", Qt::QueuedConnection);
}

void DeviceSender::deliverFinished() {
    std::deque<Pending> ready;
    {
        const std::lock_guard lock(mutex_);
        // Swapped out so that the callbacks run without the lock and may call submit(). One call
        // takes all waiting reports, so a later queued call can find none.
        ready.swap(finished_);
    }
    for (const Pending& pending : ready) {
        try {
            pending.onFinished(pending.work);
        } catch (const std::exception& error) {
            brisel::consoleLine(std::string(error.what()));
        }
    }
}

DeviceSender& deviceSender() {
    static DeviceSender sender;
    return sender;
}
