// How long a host waits from a half's stamp to its wake-up, for each way the clock can hand
// the half over, side by side in one run (the ways take turns, round after round, so a
// change of the machine's load falls on all of them alike):
//   plain write      the clock writes the host's eventfd itself: the reference
//   bounded write    the same, through EventWriter (a limit armed around the write)
//   writer thread    the clock posts to a queue and another thread writes (the design the
//                    bounded write replaced: one more wake-up on the way)
//   device           the device's own clock, streaming in-process
// The host thread waits on both halves the way the ASIO driver does. The clock's write is
// the median time the clock itself spends from a half's stamp to the end of its hand-over,
// which the wake-up figures, a machine's scheduling noise, can hide. Run by hand:
// build/<preset>/bin/busdriver_event_wake_bench [--rounds N] [--seconds S] [--frames N]
// [--rate HZ]. Not part of ctest.

#include "bench_support.h"
#include "brisel/busdriver/device.h"
#include "brisel/busdriver/event_writer.h"
#include "brisel/test_runtime.h"
#include "brisel/wire.h"
#include "host_stats.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace brisel::busdriver;
using brisel::asiohost::DeviceStamp;
using brisel::asiohost::HostSwitch;
using brisel::asiohost::MatchResult;
using brisel::busdriver::bench::nowNs;
using brisel::busdriver::bench::request;
using brisel::wire::UniqueFd;

namespace {

void sleepUntil(int64_t ns) {
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// As the device's clock and the driver's audio thread ask for it.
void realtimePriority() {
    (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

struct Settings : brisel::busdriver::bench::StreamSettings {
    int rounds = 6;
};

bool parse(int argc, char** argv, Settings& s) {
    s.seconds = 2.0;
    return brisel::busdriver::bench::parseStream(argc, argv, s,
                                                 [&](std::string_view flag, const char* value) {
                                                     if (flag != "--rounds") {
                                                         return false;
                                                     }
                                                     s.rounds = std::atoi(value);
                                                     return true;
                                                 }) &&
           s.rounds > 0;
}

// The host's events, and one more that ends its wait.
struct Events {
    Events() {
        for (auto& fd : fds) {
            fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        }
        quit.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    HostEvents::Fds copies() const {
        HostEvents::Fds out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i].reset(::fcntl(fds[i].get(), F_DUPFD_CLOEXEC, 0));
        }
        return out;
    }
    std::array<UniqueFd, 3> fds;
    UniqueFd quit;
};

// Waits on both halves until quit, one switch for each half found signalled.
class Host {
public:
    Host(const Events& events, std::size_t room) : events_(events) {
        switches_.reserve(room);
        thread_ = std::thread([this] { run(); });
    }
    std::vector<HostSwitch> stop() {
        const uint64_t one = 1;
        (void)!::write(events_.quit.get(), &one, sizeof(one));
        thread_.join();
        return std::move(switches_);
    }

private:
    void run() {
        realtimePriority();
        while (true) {
            pollfd polled[3] = {{events_.fds[0].get(), POLLIN, 0},
                                {events_.fds[1].get(), POLLIN, 0},
                                {events_.quit.get(), POLLIN, 0}};
            if (::poll(polled, 3, -1) <= 0) {
                continue;
            }
            const int64_t woke = nowNs();
            if (polled[2].revents != 0) {
                return;
            }
            for (int half = 0; half < 2; ++half) {
                uint64_t count = 0;
                if ((polled[half].revents & POLLIN) &&
                    ::read(polled[half].fd, &count, sizeof(count)) == sizeof(count) &&
                    switches_.size() < switches_.capacity()) {
                    switches_.push_back({half, woke});
                }
            }
        }
    }

    const Events& events_;
    std::vector<HostSwitch> switches_;
    std::thread thread_;
};

// The design the bounded write replaced: a queue and a thread that writes.
class WriterThread {
public:
    explicit WriterThread(const Events& events) : events_(events) {
        thread_ = std::thread([this] { run(); });
    }
    ~WriterThread() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        posted_.notify_one();
        thread_.join();
    }
    void post(int half) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(half);
        }
        posted_.notify_one();
    }

private:
    void run() {
        realtimePriority();
        std::unique_lock lock(mutex_);
        while (true) {
            posted_.wait(lock, [&] { return done_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            const int half = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const uint64_t one = 1;
            (void)!::write(events_.fds[half].get(), &one, sizeof(one));
            lock.lock();
        }
    }

    const Events& events_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<int> queue_;
    bool done_ = false;
    std::thread thread_;
};

struct Round {
    std::vector<DeviceStamp> stamps;
    std::vector<HostSwitch> switches;
    brisel::asiohost::StreamSpan span;
    std::vector<double> handOverUs; // the clock's own time from the stamp to the write's end
};

enum class Way { plainWrite, boundedWrite, writerThread, device };
constexpr std::array kWays = {Way::plainWrite, Way::boundedWrite, Way::writerThread, Way::device};

const char* nameOf(Way way) {
    switch (way) {
    case Way::plainWrite:
        return "plain write (reference)";
    case Way::boundedWrite:
        return "bounded write";
    case Way::writerThread:
        return "writer thread";
    case Way::device:
        return "device clock";
    }
    return "";
}

// A clock on the absolute schedule that stamps each half and hands it over the given way.
Round clockRound(const Settings& s, Way way) {
    Events events;
    HostEvents hostEvents(events.copies());
    std::optional<WriterThread> writerThread;
    if (way == Way::writerThread) {
        writerThread.emplace(events);
    }
    const int64_t period = clockDeadlineNs(0, 1, s.frames, s.rate);
    const auto halves = static_cast<std::size_t>(s.seconds * 1e9 / double(period));
    Round round;
    round.stamps.reserve(halves);
    round.handOverUs.reserve(halves);
    Host host(events, halves * 2 + 16);
    std::thread clock([&] {
        realtimePriority();
        EventWriter writer(std::chrono::milliseconds(2));
        const uint64_t one = 1;
        round.span.startNs = nowNs();
        for (std::size_t k = 1; k <= halves; ++k) {
            sleepUntil(clockDeadlineNs(round.span.startNs, k, s.frames, s.rate));
            if (way == Way::boundedWrite) {
                writer.armAhead(); // as the device's clock does before it spins
            }
            const int half = static_cast<int>((k - 1) % 2);
            round.stamps.push_back({k, half, nowNs(), 0});
            if (way == Way::plainWrite) {
                (void)!::write(events.fds[half].get(), &one, sizeof(one));
            } else if (way == Way::boundedWrite) {
                writer.write(hostEvents, static_cast<std::size_t>(half));
            } else {
                writerThread->post(half);
            }
            round.handOverUs.push_back(double(nowNs() - round.stamps.back().ns) / 1e3);
        }
        round.span.stopNs = nowNs();
    });
    clock.join();
    writerThread.reset();
    round.switches = host.stop();
    return round;
}

// The device's own clock streaming to a host in this process.
std::optional<Round> deviceRound(const Settings& s, Device& device, UniqueFd& client) {
    Events events;
    const int64_t period = clockDeadlineNs(0, 1, s.frames, s.rate);
    const auto halves = static_cast<std::size_t>(s.seconds * 1e9 / double(period));
    const auto before = device.halfStamps();
    const uint64_t afterSeq = before.empty() ? 0 : before.back().seq;
    Round round;
    Host host(events, halves * 2 + 16);
    if (!request(client, IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(24), 1,
                 {events.fds[0].get(), events.fds[1].get(), events.fds[2].get()})) {
        host.stop();
        return std::nullopt;
    }
    round.span.startNs = nowNs();
    if (!request(client, IOCTL_ASIO_START, {}, 0)) {
        host.stop();
        return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(s.seconds));
    round.span.stopNs = nowNs();
    request(client, IOCTL_ASIO_STOP, {}, 0);
    round.switches = host.stop();
    for (const HalfStamp& stamp : device.halfStamps(afterSeq)) {
        round.stamps.push_back({stamp.seq, stamp.half, stamp.ns, stamp.skipped});
    }
    return round;
}

// The rounds of one way, one after the other: matched as one stream, between the first
// round's start and the last one's stop, when no other stamps of this way were made.
void add(Round& all, const Round& round) {
    if (all.stamps.empty() && all.switches.empty()) {
        all.span.startNs = round.span.startNs;
    }
    all.stamps.insert(all.stamps.end(), round.stamps.begin(), round.stamps.end());
    all.switches.insert(all.switches.end(), round.switches.begin(), round.switches.end());
    all.handOverUs.insert(all.handOverUs.end(), round.handOverUs.begin(), round.handOverUs.end());
    all.span.stopNs = round.span.stopNs;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr, "usage: busdriver_event_wake_bench [--rounds N] [--seconds S] "
                             "[--frames N] [--rate HZ]\n");
        return 2;
    }
    const brisel::testing::TempRuntime runtime;
    const int64_t period = clockDeadlineNs(0, 1, settings.frames, settings.rate);
    std::array<Round, kWays.size()> ways;
    int status = 0;
    {
        DeviceOptions options;
        options.sampleRate = settings.rate;
        Device device(options);
        device.start();
        device.updateState([&](DeviceState& s) { s.bufferSize = settings.frames; });
        UniqueFd client = brisel::wire::connectSeqpacket(device.socketPath().c_str());
        if (!request(client, kOpenCode, {}, 0)) {
            std::fprintf(stderr, "the device refused the client\n");
            return 1;
        }
        for (int r = 0; r < settings.rounds && status == 0; ++r) {
            for (std::size_t w = 0; w < kWays.size(); ++w) {
                if (kWays[w] != Way::device) {
                    add(ways[w], clockRound(settings, kWays[w]));
                } else if (const auto round = deviceRound(settings, device, client)) {
                    add(ways[w], *round);
                } else {
                    std::fprintf(stderr, "the device refused the stream\n");
                    status = 1;
                }
            }
        }
        device.stop();
    }
    if (status != 0) {
        return status;
    }
    std::printf("%u frames at %u Hz (period %.1f us), %d rounds of %.1f s for each way, in turn\n",
                settings.frames, settings.rate, double(period) / 1e3, settings.rounds,
                settings.seconds);
    std::printf("%-24s %12s %12s %12s %16s %14s\n", "stamp to host wake-up", "median us", "p99 us",
                "max us", "clock's write us", "missed halves");
    std::array<MatchResult, kWays.size()> results;
    for (std::size_t w = 0; w < kWays.size(); ++w) {
        results[w] =
            brisel::asiohost::matchSwitches(ways[w].stamps, ways[w].switches, period, ways[w].span);
        char handOver[32] = "-";
        if (!ways[w].handOverUs.empty()) {
            std::snprintf(handOver, sizeof handOver, "%.2f", median(ways[w].handOverUs));
        }
        std::printf("%-24s %12.1f %12.1f %12.1f %16s %8llu of %zu\n", nameOf(kWays[w]),
                    results[w].latencyUs.median, results[w].latencyUs.p99, results[w].latencyUs.max,
                    handOver, static_cast<unsigned long long>(results[w].hostMissed),
                    ways[w].stamps.size());
    }
    const auto within = [&](std::size_t w) {
        const MatchResult& reference = results[0];
        const MatchResult& way = results[w];
        return way.latencyUs.median <= 1.10 * reference.latencyUs.median &&
               way.latencyUs.p99 <= 1.10 * reference.latencyUs.p99 &&
               way.hostMissed <= reference.hostMissed;
    };
    std::printf("bounded write within 10%% of the reference (median, p99; missed no more): %s\n",
                within(1) ? "yes" : "NO");
    std::printf("device clock within 10%% of the reference (median, p99; missed no more): %s\n",
                within(3) ? "yes" : "NO");
    return 0;
}
