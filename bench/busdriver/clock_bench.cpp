// Streams for a while at a small buffer and reports the clock thread's signal error
// against the ideal schedule (start + k x period): median, p99 and max, and the periods
// it missed. Also reports how late a host thread waiting on the events woke up.

#include "bench_support.h"
#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "brisel/wire.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace brisel::busdriver;
using brisel::busdriver::bench::nowNs;
using brisel::busdriver::bench::request;

namespace {

using Settings = brisel::busdriver::bench::StreamSettings;

// In nanoseconds; print() converts to microseconds.
struct Stats {
    double median = 0, p99 = 0, max = 0;
};

// Works on its own copy, because sorting the caller's samples would lose their order in time. The
// rank is cut to a whole index: of 200 values the median is the one at index 100 and p99 the one
// at index 198. No samples give zeros.
Stats summarize(std::vector<int64_t> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return double(values[std::min(values.size() - 1, std::size_t(q * double(values.size())))]);
    };
    return {at(0.5), at(0.99), double(values.back())};
}

void print(const char* what, const Stats& s, int64_t period) {
    std::printf("%-34s median %9.1f us  p99 %9.1f us  max %9.1f us  (p99 %5.1f%% of period)\n",
                what, s.median / 1e3, s.p99 / 1e3, s.max / 1e3, 100.0 * s.p99 / double(period));
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!brisel::busdriver::bench::parseStream(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: busdriver_clock_bench [--seconds S] [--frames N] [--rate HZ]\n");
        return 2;
    }
    const brisel::testing::TempRuntime runtime;

    // The deadline of tick 1 on a schedule starting at 0 is one period: 64 frames at 48000 Hz make
    // about 1.333 ms.
    const int64_t period = clockDeadlineNs(0, 1, settings.frames, settings.rate);
    // Ten seconds at that period are about 7500 signals, plus 16 to spare. The vectors reserve
    // twice that.
    const auto expected = std::size_t(settings.seconds * 1e9 / double(period)) + 16;
    std::vector<SignalRecord> signals;
    signals.reserve(expected * 2);
    std::mutex signalsMutex;
    DeviceOptions options;
    options.sampleRate = settings.rate;
    // Records past the reserved room are dropped, so the vector never reallocates inside the
    // callback. The lock is shared with the host thread, which looks records up while the stream
    // runs.
    options.onSignal = [&](const SignalRecord& r) {
        const std::lock_guard lock(signalsMutex);
        if (signals.size() < signals.capacity()) {
            signals.push_back(r);
        }
    };

    int status = 0;
    {
        Device device(options);
        device.start();
        device.updateState([&](DeviceState& s) { s.bufferSize = settings.frames; });

        brisel::wire::UniqueFd client = brisel::wire::connectSeqpacket(device.socketPath().c_str());
        brisel::wire::UniqueFd events[3];
        for (auto& e : events) {
            e.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        }
        const bool ready = request(client, kOpenCode, {}, 0) &&
                           request(client, IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(24), 1,
                                   {events[0].get(), events[1].get(), events[2].get()});

        // A host thread waiting on the events the way the ASIO driver does.
        std::vector<int64_t> wakeLateness;
        wakeLateness.reserve(expected * 2);
        std::atomic<bool> done{false};
        std::thread host([&] {
            uint64_t received = 0;
            while (!done) {
                // The 100 ms limit lets the loop see done even when no event arrives any more.
                pollfd polled[2] = {{events[0].get(), POLLIN, 0}, {events[1].get(), POLLIN, 0}};
                if (::poll(polled, 2, 100) <= 0) {
                    continue;
                }
                // Stamped before the reads and the lock, so their cost stays out of the wake-up
                // figure.
                const int64_t woke = nowNs();
                for (auto& p : polled) {
                    uint64_t count = 0;
                    if ((p.revents & POLLIN) && ::read(p.fd, &count, sizeof(count)) == 8) {
                        // An eventfd read returns the signals gathered since the last read and
                        // clears them. Adding the count, not 1, keeps received in step with the
                        // records when two signals merge into one wake-up.
                        received += count;
                    }
                }
                const std::lock_guard lock(signalsMutex);
                // After five signals the latest record is signals[4]. If the callback has not
                // stored it yet, the sample is skipped. Lateness runs from the deadline, not from
                // the signal, so it includes the clock thread's own error.
                if (received >= 1 && received <= signals.size() &&
                    wakeLateness.size() < wakeLateness.capacity()) {
                    wakeLateness.push_back(woke - signals[received - 1].deadlineNs);
                }
            }
        });

        // The host thread is already waiting by now, so it can catch the first signal. A refusal
        // still goes on to the join and the report, and only the exit status tells.
        if (!ready || !request(client, IOCTL_ASIO_START, {}, 0)) {
            std::fprintf(stderr, "the device refused the stream\n");
            status = 1;
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
            request(client, IOCTL_ASIO_STOP, {}, 0);
        }
        done = true;
        // The join comes before wakeLateness is read, since that vector has no lock of its own.
        host.join();
        const StreamStatus stream = device.streamStatus();
        device.stop();

        std::vector<int64_t> lateness, intervalError;
        for (std::size_t i = 0; i < signals.size(); ++i) {
            // Anchored at the first record's deadline and moved on by tick number, not by
            // position. For ticks 1, 2 and 4 the third ideal lies three periods after the first,
            // so a skipped tick does not make all later signals look late. Subtracting two
            // deadlines, rather than adding up periods, keeps rounding from piling up.
            const int64_t ideal =
                signals[0].deadlineNs +
                (clockDeadlineNs(0, signals[i].tick, settings.frames, settings.rate) -
                 clockDeadlineNs(0, signals[0].tick, settings.frames, settings.rate));
            lateness.push_back(signals[i].signalledNs - ideal);
            if (i > 0) {
                // A skipped tick shows here as an error of about one whole period.
                intervalError.push_back(
                    std::abs(signals[i].signalledNs - signals[i - 1].signalledNs - period));
            }
        }
        uint64_t skippedTicks = 0;
        for (std::size_t i = 1; i < signals.size(); ++i) {
            // Consecutive ticks add 0; a step from tick 7 to tick 10 adds 2.
            skippedTicks += signals[i].tick - signals[i - 1].tick - 1;
        }
        const Stats error = summarize(lateness);
        std::printf("stream: %u frames at %u Hz, period %.3f us, %.1f s, %zu halves signalled\n",
                    settings.frames, settings.rate, double(period) / 1e3, settings.seconds,
                    signals.size());
        print("signal error vs ideal schedule:", error, period);
        print("interval error |dt - period|:", summarize(intervalError), period);
        print("host wake-up after deadline:", summarize(wakeLateness), period);
        // Two separate counts of the same thing: gaps in the recorded ticks, and the device's own
        // counter.
        std::printf("missed periods: %llu (clock thread counted %llu)\n",
                    static_cast<unsigned long long>(skippedTicks),
                    static_cast<unsigned long long>(stream.missedPeriods));
        // At a period of 1.333 ms, p99 has to stay below about 133 us. The verdict is only printed
        // and does not change the exit status.
        const bool met = skippedTicks == 0 && error.p99 < 0.1 * double(period);
        std::printf("target (no missed periods, p99 error < 10%% of the period): %s\n",
                    met ? "met" : "NOT met");
    }
    return status;
}
