// What the machine itself manages at the stream's period, for comparison with asio-host in
// the same run: a bare SCHED_FIFO absolute-deadline timer loop (late ticks: woke after the
// next deadline), which at every tick wakes a second SCHED_FIFO thread through an eventfd
// (signal-to-wake latency). Prints one JSON line.
//
// usage: asio_baseline_bench [--seconds S] [--frames N] [--rate HZ]

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

int64_t nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntil(int64_t deadlineNs) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool realtime(int priorityAboveMin) {
    (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + priorityAboveMin;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

double percentile(std::vector<double>& values, double q) {
    if (values.empty()) {
        return 0;
    }
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    long frames = 64;
    long rate = 48000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--frames") == 0) {
            frames = std::atol(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rate") == 0) {
            rate = std::atol(argv[i + 1]);
        }
    }
    if (seconds <= 0 || frames <= 0 || rate <= 0) {
        std::fprintf(stderr, "usage: asio_baseline_bench [--seconds S] [--frames N] [--rate HZ]\n");
        return 64;
    }
    const int64_t period = frames * 1'000'000'000LL / rate;
    const auto ticks = static_cast<uint64_t>(seconds * 1e9 / static_cast<double>(period));
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    std::vector<int64_t> signalled(ticks + 1, 0);
    std::vector<double> wakeUs;
    wakeUs.reserve(ticks);
    std::atomic<uint64_t> lastTick{0};
    std::atomic<bool> waiterRealtime{false};

    // The waiter plays the driver's audio thread: it wakes on the eventfd.
    std::thread waiter([&] {
        waiterRealtime = realtime(20);
        for (;;) {
            uint64_t count = 0;
            if (::read(wake, &count, sizeof count) != sizeof count) {
                continue;
            }
            const int64_t woke = nowNs();
            const uint64_t tick = lastTick.load(std::memory_order_acquire);
            if (tick == 0) {
                return; // the end
            }
            wakeUs.push_back(static_cast<double>(woke - signalled[tick]) / 1000.0);
            if (tick >= ticks) {
                return;
            }
        }
    });

    // The timer loop plays the device's clock, without its spin: the machine's own limit.
    const bool timerRealtime = realtime(10);
    uint64_t lateTicks = 0;
    const int64_t t0 = nowNs();
    for (uint64_t tick = 1; tick <= ticks; ++tick) {
        const int64_t deadline = t0 + static_cast<int64_t>(tick) * period;
        sleepUntil(deadline);
        const int64_t now = nowNs();
        if (now - deadline > period) {
            ++lateTicks; // woke after the next deadline: a device would skip here
        }
        signalled[tick] = now;
        lastTick.store(tick, std::memory_order_release);
        const uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }
    waiter.join();
    ::close(wake);

    std::sort(wakeUs.begin(), wakeUs.end());
    std::printf("{\"ticks\":%llu,\"timerLateTicks\":%llu,\"realtime\":%s,"
                "\"eventfdWakeUs\":{\"median\":%.1f,\"p99\":%.1f,\"max\":%.1f}}\n",
                static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(lateTicks),
                timerRealtime && waiterRealtime ? "true" : "false", percentile(wakeUs, 0.5),
                percentile(wakeUs, 0.99), wakeUs.empty() ? 0.0 : wakeUs.back());
    return 0;
}
