// The ordered device sender: one worker, submission order kept, waiting mix sends folded
// into the newest, reports delivered on the owner's thread, nothing lost at shutdown.

#include "gui/uis/windows/main_window/DeviceSender.h"

#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "brisel/wait_until.h"
#include "gui/uis/windows/main_window/IoControl.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls `pred` while running this thread's Qt events for up to 10 ms at a time. Reports are queued
// to this thread, so a plain sleep would never let them arrive.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 5000ms) {
    return brisel::testing::waitUntil(
        pred, deadline, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}

// What ran, in order, shared between the worker and the test.
struct RunLog {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string entry) {
        const std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so a test can walk the entries without holding up the
    // worker.
    std::vector<std::string> copy() {
        const std::lock_guard lock(mutex);
        return entries;
    }
};

// A unit of work that touches no device: it logs its label and succeeds. It keeps a reference to
// the log, so the log must outlive the sender that runs it; the tests declare the log first for
// that reason. With `mix` set, it takes part in folding like a real mix send.
class Probe : public DeviceWork {
public:
    Probe(RunLog& log, std::string label, bool mix = false)
        : log_(log), label_(std::move(label)), mix_(mix) {}
    void run() override {
        log_.add(label_);
        setResult(true);
    }
    bool isMixerSend() const override { return mix_; }
    // The pointer is into `label_` and is valid only while the probe lives, so the reports copy it
    // into a string.
    const char* name() const override { return label_.c_str(); }

private:
    RunLog& log_;
    std::string label_;
    bool mix_;
};

// Holds the worker inside the first unit until released, so later submissions wait.
class Gate {
public:
    // Must be called before the first submit, so that the first unit is the one held. The hook
    // runs on the worker and captures `this`, so the gate has to outlive the sender. Once opened,
    // the gate stays open and later units pass straight through.
    void arm(DeviceSender& sender) {
        sender.beforeRun = [this](const DeviceWork&) {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            // Waiting releases the mutex, which lets `waitEntered()` and `open()` take it while
            // the worker is held here.
            changed_.wait(lock, [this] { return open_; });
        };
    }
    // Gives up after 5 seconds and returns false, so a worker that never starts fails the test
    // instead of hanging it.
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return entered_; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

TEST(DeviceSender, runsUnitsInSubmissionOrderAndFoldsOnlyTheWaitingTail) {
    RunLog log;
    Gate gate;
    // Needs no lock: the reports that append to it run on this thread, inside `waitUntil`.
    std::vector<std::string> reported;
    {
        DeviceSender sender;
        gate.arm(sender);
        const auto report = [&](const std::shared_ptr<DeviceWork>& work) {
            reported.push_back(std::string(work->name()) + (work->folded() ? " folded" : ""));
        };
        sender.submit(std::make_shared<Probe>(log, "mix1", true), report);
        // Without this wait mix1 might still be in the queue, and mix2 could fold it.
        ASSERT_TRUE(gate.waitEntered()); // mix1 is running, the rest waits behind it
        sender.submit(std::make_shared<Probe>(log, "mix2", true), report);
        sender.submit(std::make_shared<Probe>(log, "mix3", true), report);
        // A unit of another kind ends the run of mix sends. mix3 replaces mix2, but mix4 cannot
        // replace mix3 because gain now stands between them; in the same way pad protects mix4,
        // and mix6 replaces mix5.
        sender.submit(std::make_shared<Probe>(log, "gain", false), report);
        sender.submit(std::make_shared<Probe>(log, "mix4", true), report);
        sender.submit(std::make_shared<Probe>(log, "pad", false), report);
        sender.submit(std::make_shared<Probe>(log, "mix5", true), report);
        sender.submit(std::make_shared<Probe>(log, "mix6", true), report);
        gate.open();
        ASSERT_TRUE(sender.waitForIdle(5s));
        // An idle worker does not mean delivered reports: they still sit in this thread's event
        // queue until it is run.
        ASSERT_TRUE(waitUntil([&] { return reported.size() == 8; }));

        const auto counts = sender.counts();
        EXPECT_EQ(counts.submitted, 8u);
        // Folded and executed units add up to the submitted ones: 2 + 6 = 8.
        EXPECT_EQ(counts.folded, 2u);
        EXPECT_EQ(counts.executed, 6u);
    }
    EXPECT_EQ(log.copy(),
              (std::vector<std::string>{"mix1", "mix3", "gain", "mix4", "pad", "mix6"}));
    // mix2 and mix5 are reported as soon as a newer send takes their place.
    EXPECT_EQ(reported, (std::vector<std::string>{"mix2 folded", "mix5 folded", "mix1", "mix3",
                                                  "gain", "mix4", "pad", "mix6"}));
}

// A mix send's matrix copy is 66 KB: it goes as soon as the unit was sent or folded, not
// when the GUI loop later delivers the unit's report.
TEST(DeviceSender, aMixSendLetsGoOfItsMatrixOnceSentOrFolded) {
    // No device is started in this runtime. The test checks when the matrix is released, not
    // whether the send succeeded.
    const brisel::testing::TempRuntime noDevice;
    RunLog log;
    Gate gate;
    DeviceSender sender;
    gate.arm(sender);
    const auto ignore = [](const std::shared_ptr<DeviceWork>&) {};
    // This unit occupies the worker, so both mix sends below stay in the queue while their
    // payloads are inspected.
    sender.submit(std::make_shared<Probe>(log, "first"), ignore);
    ASSERT_TRUE(gate.waitEntered());

    const MIXER_MIX_DATA_STRUCT record{};
    const auto older = std::make_shared<FaderIoControlThread>(record);
    const auto newer = std::make_shared<FaderIoControlThread>(record);
    sender.submit(older, ignore);
    EXPECT_TRUE(older->holdsPayload()) << "waiting to be sent";
    sender.submit(newer, ignore);
    // Folding happens inside `submit()`, so its effect shows at once, with the worker still held
    // and no events processed.
    EXPECT_TRUE(older->folded());
    EXPECT_FALSE(older->holdsPayload()) << "folded into the newer send";
    EXPECT_TRUE(newer->holdsPayload()) << "waiting to be sent";

    gate.open();
    // This waits for the worker without running the event loop, so the report is still queued when
    // the payload is checked.
    ASSERT_TRUE(sender.waitForIdle(5s));
    EXPECT_FALSE(newer->holdsPayload()) << "sent, its report not yet delivered";
}

TEST(DeviceSender, reportsRunOnTheOwnersThreadNotTheWorkers) {
    RunLog log;
    DeviceSender sender;
    std::thread::id workerThread;
    sender.afterRun = [&](const DeviceWork&) { workerThread = std::this_thread::get_id(); };
    std::thread::id reportThread;
    bool reported = false;
    // The callback runs during `waitUntil`, on this same thread, so `reported` and `reportThread`
    // need no lock.
    sender.submit(std::make_shared<Probe>(log, "one"), [&](const auto&) {
        reportThread = std::this_thread::get_id();
        reported = true;
    });
    ASSERT_TRUE(waitUntil([&] { return reported; }));
    EXPECT_EQ(reportThread, std::this_thread::get_id());
    EXPECT_NE(workerThread, std::this_thread::get_id());
}

TEST(DeviceSender, shutdownRunsEverythingStillWaiting) {
    RunLog log;
    Gate gate;
    {
        DeviceSender sender;
        gate.arm(sender);
        sender.submit(std::make_shared<Probe>(log, "first"));
        ASSERT_TRUE(gate.waitEntered());
        sender.submit(std::make_shared<Probe>(log, "second"));
        sender.submit(std::make_shared<Probe>(log, "third", true));
        // The gate has to open before the scope ends, or the destructor would wait for a worker
        // that is still held.
        gate.open();
    } // the destructor waits for the worker
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(DeviceSender, submittersOnSeveralThreadsLoseNothing) {
    RunLog log;
    DeviceSender sender;
    constexpr int perThread = 200;
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it; the sender and log are captured by
        // reference and outlive the threads, which are joined below.
        submitters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                sender.submit(
                    std::make_shared<Probe>(log, std::to_string(t) + ":" + std::to_string(i)));
            }
        });
    }
    for (auto& s : submitters) {
        s.join();
    }
    ASSERT_TRUE(sender.waitForIdle(10s));
    const auto ran = log.copy();
    // 4 threads with 200 units make 800 entries. Units from different threads may interleave
    // freely, so only the total and the order within a thread are checked.
    ASSERT_EQ(ran.size(), 4u * perThread);
    // Each submitter's own units keep their order.
    std::vector<int> next(4, 0);
    for (const auto& entry : ran) {
        // An entry such as `2:17` is unit 17 of thread 2. One digit is enough for four threads,
        // and `substr(2)` skips the digit and the colon. A lost, repeated or swapped unit breaks
        // the count expected for that thread.
        const int t = entry[0] - '0';
        EXPECT_EQ(entry.substr(2), std::to_string(next[t]++));
    }
}

class SenderOnDevice : public ::testing::Test {
protected:
    void SetUp() override { device_.start(); }

    // Picks the mixer writes out of the device log and keeps their order, so `back()` is the
    // latest one to arrive.
    std::vector<brisel::busdriver::LogEntry> mixerRequests() const {
        std::vector<brisel::busdriver::LogEntry> out;
        for (auto& entry : device_.log()) {
            if (entry.code == IOCTL_SET_MIXER) {
                out.push_back(entry);
            }
        }
        return out;
    }

    // Declared before the device, so the runtime is set up first and removed last.
    brisel::testing::TempRuntime runtime_;
    brisel::busdriver::Device device_;
};

TEST_F(SenderOnDevice, deviceEndsWithTheNewestMatrixWhileTheRecordIsWrittenConcurrently) {
    SharedMixRecord record;
    DeviceSender sender;
    // A writer thread changes cells while sends copy the record: every copy must be whole.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int step = 0; !stop; ++step) {
            record.write([step](MIXER_MIX_DATA_STRUCT& r) {
                // Each write fills the whole matrix with one number. A copy taken halfway through
                // a write would therefore hold two different values, which the cell check below
                // detects.
                for (auto& row : r.OutFromIn) {
                    row.fill(step);
                }
            });
        }
    });
    for (int i = 0; i < 100; ++i) {
        // Waiting mix sends fold, so these 100 units may reach the device as far fewer requests.
        // That is why the test asks only for a log that is not empty.
        sender.submit(std::make_shared<FaderIoControlThread>(record));
    }
    stop = true;
    // The writer must be finished before the last unit is built; otherwise the record could change
    // between that unit's copy and the one kept in `newest`.
    writer.join();
    const auto last = std::make_shared<FaderIoControlThread>(record);
    // The writer has stopped: this is what the last unit copied (a sent unit keeps no copy).
    MIXER_MIX_DATA_STRUCT newest;
    record.copy_to(newest);
    sender.submit(last);
    ASSERT_TRUE(sender.waitForIdle(20s));

    const auto sent = mixerRequests();
    ASSERT_FALSE(sent.empty());
    for (const auto& entry : sent) {
        MIXER_MIX_DATA_STRUCT got;
        // The size is checked first so that the `memcpy` cannot read past the logged input.
        ASSERT_EQ(entry.input.size(), sizeof got);
        std::memcpy(&got, entry.input.data(), sizeof got);
        const double first = got.OutFromIn[0][0];
        for (const auto& row : got.OutFromIn) {
            for (double cell : row) {
                ASSERT_EQ(cell, first) << "a send carried a half-written matrix";
            }
        }
    }
    // Nothing is submitted after `last`, so it cannot be folded, and the final request must carry
    // its matrix.
    EXPECT_EQ(std::memcmp(sent.back().input.data(), &newest, sizeof(MIXER_MIX_DATA_STRUCT)), 0);
    EXPECT_TRUE(last->succeeded());
}

TEST_F(SenderOnDevice, microphoneUnitsReportTheWriteResult) {
    DeviceSender sender;
    // The test keeps its own pointer to the unit so it can read the result after the sender has
    // finished with it.
    const auto ok = std::make_shared<Mic48vIoControlThread>(3, 1);
    sender.submit(ok);
    ASSERT_TRUE(sender.waitForIdle(5s));
    EXPECT_TRUE(ok->succeeded());

    // Set once the first unit is done, so the failure affects only the second one.
    device_.failRequests(USB_CONTROL_WRITE);
    const auto refused = std::make_shared<Mic20dbIoControlThread>(3, 1);
    ::testing::internal::CaptureStdout();
    sender.submit(refused);
    // The worker has to finish before the capture ends, or output from the refused write could
    // escape it.
    ASSERT_TRUE(sender.waitForIdle(5s));
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(refused->succeeded());
}

} // namespace
