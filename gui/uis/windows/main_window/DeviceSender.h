#pragma once
// The strips' device requests, in the order the user made them.
//
// Every change of a strip becomes one unit of work: a whole mix matrix to send, or one
// microphone request. Units go into one process-wide FIFO that a single worker thread
// empties, so a request never overtakes an older one and the device always ends up holding
// the newest mix. A mix send that is still waiting when a newer one arrives right behind it
// is folded into the newer one: the matrix is the whole state, so only the newest copy
// matters. The GUI thread only takes short locks here and never waits on the device.

#include "gui/uis/windows/main_window/GLOBAL.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One device request made over a connection of its own. run() is called once, on the
// sender's worker thread.
class DeviceWork {
public:
    virtual ~DeviceWork() = default;
    DeviceWork(const DeviceWork&) = delete;
    DeviceWork& operator=(const DeviceWork&) = delete;

    virtual void run() = 0;
    // A whole-matrix send, which a newer one may replace while both wait.
    virtual bool isMixerSend() const { return false; }
    // For console lines and tests: the class name of the unit.
    virtual const char* name() const = 0;

    // What the request reported (true: the device took it). Written by run(), read once
    // the unit has finished.
    bool succeeded() const { return result_.load(std::memory_order_acquire); }
    // True when a newer mix send took this one's place before it ran.
    bool folded() const { return folded_.load(std::memory_order_acquire); }

protected:
    DeviceWork() = default;
    void setResult(bool ok) { result_.store(ok, std::memory_order_release); }
    // Waits between requests through the sender's pause hook (a real sleep by default).
    void pause(std::chrono::milliseconds duration) const;

private:
    friend class DeviceSender;
    // Frees what only the request itself needed, once it was sent or folded: the unit may
    // wait a while longer for its report to be delivered.
    virtual void dropPayload() {}
    std::atomic<bool> result_{false};
    std::atomic<bool> folded_{false};
    const std::function<void(std::chrono::milliseconds)>* pacer_ = nullptr;
};

// Keeps the spacing between two requests without holding the GUI thread.
class PauseWork : public DeviceWork {
public:
    explicit PauseWork(std::chrono::milliseconds duration) : duration(duration) {}
    void run() override;
    const char* name() const override { return "PauseWork"; }
    const std::chrono::milliseconds duration;
};

// Sends the whole mix matrix. The copy is taken when the unit is made, on the GUI thread,
// under the record's lock, so it is one consistent image of G_FADER_DATA.
class FaderIoControlThread : public DeviceWork {
public:
    explicit FaderIoControlThread(const SharedMixRecord& record);
    explicit FaderIoControlThread(const MIXER_MIX_DATA_STRUCT& record);

    void run() override;
    bool isMixerSend() const override { return true; }
    const char* name() const override { return "FaderIoControlThread"; }

    // The matrix copy, until the unit has been sent or folded.
    const MIXER_MIX_DATA_STRUCT& data() const { return *data_; }
    bool holdsPayload() const { return data_ != nullptr; }

private:
    void dropPayload() override { data_.reset(); }
    std::unique_ptr<MIXER_MIX_DATA_STRUCT> data_;
};

// The microphone requests: device channel (from 1) and value, converted to an integer.
class MicIoControlThread : public DeviceWork {
public:
    MicIoControlThread(int ch, double value);
    void run() override;
    const char* name() const override { return "MicIoControlThread"; }
    const int ch;
    const int value;
};

class Mic20dbIoControlThread : public DeviceWork {
public:
    Mic20dbIoControlThread(int ch, int value);
    void run() override;
    const char* name() const override { return "Mic20dbIoControlThread"; }
    const int ch;
    const int value;
};

class Mic48vIoControlThread : public DeviceWork {
public:
    Mic48vIoControlThread(int ch, int value);
    void run() override;
    const char* name() const override { return "Mic48vIoControlThread"; }
    const int ch;
    const int value;
};

class MicIntrIoControlThread : public DeviceWork {
public:
    MicIntrIoControlThread(int ch, int value);
    void run() override;
    const char* name() const override { return "MicIntrIoControlThread"; }
    const int ch;
    const int value;
};

// Resets the converter chip.
class AdcResetThread : public DeviceWork {
public:
    void run() override;
    const char* name() const override { return "AdcResetThread"; }
};

class DeviceSender : public QObject {
    Q_OBJECT

public:
    // Runs on the thread the sender lives on (the GUI thread), once the unit has run or was
    // folded into a newer mix send.
    using Finished = std::function<void(const std::shared_ptr<DeviceWork>&)>;

    struct Counts {
        uint64_t submitted = 0; // units handed to submit()
        uint64_t folded = 0;    // mix sends replaced by a newer one before they ran
        uint64_t executed = 0;  // units whose run() ended
        // waitForIdle calls that found units still to run and waited for them: a quit while
        // the device does not answer must not be one of them.
        uint64_t waitedWhileBusy = 0;
    };

    DeviceSender();
    // Finishes the units still waiting, then ends the worker.
    ~DeviceSender() override;

    void submit(std::shared_ptr<DeviceWork> work, Finished onFinished = {});

    // Waits, up to the deadline, until every submitted unit has run or been folded. The
    // finished callbacks are queued to this object's thread and run later, from its loop.
    bool waitForIdle(std::chrono::milliseconds deadline) const;

    Counts counts() const;

    // Test hooks, called on the worker thread right before and after a unit runs (no lock
    // held), and on the submitting thread for every submission.
    std::function<void(const DeviceWork&)> beforeRun;
    std::function<void(const DeviceWork&)> afterRun;
    std::function<void(const DeviceWork&)> onSubmit;
    // Replaces the sleep of the units' pauses (a test clock); called on the worker thread.
    std::function<void(std::chrono::milliseconds)> pause;

private:
    struct Pending {
        std::shared_ptr<DeviceWork> work;
        Finished onFinished;
    };

    void workerLoop();
    void reportFinished(Pending pending);
    // Runs the finished callbacks waiting in finished_, on the sender's own thread. Queued
    // by name, so the hand-over itself goes through the sender's lock.
    Q_INVOKABLE void deliverFinished();

    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    mutable std::condition_variable idle_;
    std::deque<Pending> queue_;
    std::deque<Pending> finished_; // reports waiting for the sender's thread
    bool running_ = false;         // a unit is between pop and finish
    bool stopping_ = false;
    Counts counts_;
    mutable uint64_t waitedWhileBusy_ = 0; // kept apart from counts_: waitForIdle is const
    std::thread worker_;
};

// The panel's one sender, made on first use on the GUI thread.
DeviceSender& deviceSender();
