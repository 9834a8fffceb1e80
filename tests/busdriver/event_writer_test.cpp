// The host's stream events as the clock writes them: at once when they have room, never
// waiting past the limit when a host made them blocking and full, in the order a host
// relies on (stamp, half, and the stop event last), and released with the stream.

#include "blocking_events.h"
#include "brisel/busdriver/event_writer.h"
#include "brisel/wait_until.h"
#include "device_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace brisel::busdriver::testing {
namespace {

using namespace std::chrono_literals;
using brisel::testing::waitUntil;
using Result = EventWriter::Result;

constexpr uint64_t kFull = 0xFFFFFFFFFFFFFFFEull;

wire::UniqueFd makeEvent(bool nonBlocking) {
    return wire::UniqueFd(::eventfd(0, EFD_CLOEXEC | (nonBlocking ? EFD_NONBLOCK : 0)));
}

void fill(int fd) {
    ASSERT_EQ(::write(fd, &kFull, sizeof(kFull)), 8);
}

// The counter, emptied; 0 when nothing was signalled.
uint64_t take(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    uint64_t count = 0;
    if (::read(fd, &count, sizeof(count)) != sizeof(count)) {
        count = 0;
    }
    ::fcntl(fd, F_SETFL, flags);
    return count;
}

bool readable(int fd, int timeoutMs = 0) {
    pollfd polled{fd, POLLIN, 0};
    return ::poll(&polled, 1, timeoutMs) == 1;
}

// Three events as the host hands them over, with copies the device would hold.
struct EventSet {
    explicit EventSet(bool nonBlocking) {
        for (auto& fd : host) {
            fd = makeEvent(nonBlocking);
        }
        HostEvents::Fds copies;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            copies[i].reset(::fcntl(host[i].get(), F_DUPFD_CLOEXEC, 0));
        }
        device.emplace(std::move(copies));
    }
    std::array<wire::UniqueFd, 3> host;
    std::optional<HostEvents> device;
};

// Writes on a thread of its own, as the clock does; a write that does not return within
// limit is let go by emptying the event, so a failing test does not hang. leftArmed tells
// whether the limit still ran once the write had returned.
Result writeOnItsOwnThread(EventSet& events, std::size_t index, std::chrono::nanoseconds writeLimit,
                           std::function<void()> afterArming = {},
                           std::chrono::milliseconds limit = 2s, bool* prompt = nullptr,
                           bool armAhead = false, bool* leftArmed = nullptr) {
    auto written = std::async(std::launch::async, [&, afterArming] {
        EventWriter writer(writeLimit, afterArming);
        if (armAhead) {
            writer.armAhead();
        }
        const Result result = writer.write(*events.device, index);
        if (leftArmed != nullptr) {
            *leftArmed = writer.armed();
        }
        return result;
    });
    const bool inTime = written.wait_for(limit) == std::future_status::ready;
    if (!inTime) {
        take(events.host[index].get());
    }
    if (prompt != nullptr) {
        *prompt = inTime;
    }
    return written.get();
}

struct WriteCase {
    const char* name;
    bool nonBlocking;
    bool full;
    Result expected;
    bool armAhead = false; // the limit started before the write, as the clock starts it
};

class EventWriterResults : public ::testing::TestWithParam<WriteCase> {};

TEST_P(EventWriterResults, aWriteNeverWaitsPastItsLimitNorLeavesItRunning) {
    const WriteCase& c = GetParam();
    EventSet events(c.nonBlocking);
    if (c.full) {
        fill(events.host[1].get());
    }
    bool prompt = false;
    bool leftArmed = true;
    EXPECT_EQ(writeOnItsOwnThread(events, 1, 20ms, {}, 2s, &prompt, c.armAhead, &leftArmed),
              c.expected);
    EXPECT_TRUE(prompt);
    // A limit left running interrupts the writing thread every period for nothing.
    EXPECT_FALSE(leftArmed) << "the limit runs on after the write";
    EXPECT_EQ(events.device->stalled(), c.expected == Result::cutShort);
    if (c.expected == Result::written) {
        EXPECT_EQ(take(events.host[1].get()), 1u);
    }
    EXPECT_FALSE(readable(events.host[0].get())) << "only the event asked for";
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventWriterResults,
    ::testing::Values(WriteCase{"roomy", true, false, Result::written},
                      WriteCase{"roomyAndBlocking", false, false, Result::written},
                      WriteCase{"fullAndNonBlocking", true, true, Result::full},
                      WriteCase{"fullAndBlocking", false, true, Result::cutShort},
                      WriteCase{"fullAndBlockingArmedAhead", false, true, Result::cutShort, true},
                      WriteCase{"roomyArmedAhead", true, false, Result::written, true}),
    [](const auto& info) { return info.param.name; });

// Once a write had to be cut short, the events are only written when they have room: the
// clock pays the limit once, not at every half.
TEST(EventWriter, stalledEventsAreWrittenOnlyWhenTheyHaveRoom) {
    EventSet events(false);
    fill(events.host[0].get());
    ASSERT_EQ(writeOnItsOwnThread(events, 0, 20ms), Result::cutShort);
    ASSERT_TRUE(events.device->stalled());
    // With a limit far beyond the test's patience, only a look before the write answers.
    bool prompt = false;
    EXPECT_EQ(writeOnItsOwnThread(events, 0, 1h, {}, 2s, &prompt), Result::full);
    EXPECT_TRUE(prompt);
    take(events.host[0].get());
    EXPECT_EQ(writeOnItsOwnThread(events, 0, 1h, {}, 2s, &prompt), Result::written);
    EXPECT_TRUE(prompt);
    EXPECT_EQ(take(events.host[0].get()), 1u);
}

// An expiry that lands before the write has begun to wait interrupts nothing: a timer that
// fired once would leave the write waiting for good.
TEST(EventWriter, anInterruptBeforeTheWriteIsFollowedByAnother) {
    EventSet events(false);
    fill(events.host[2].get());
    const auto firstExpiryTaken = [] {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, kEventInterruptSignal);
        pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
        const bool landed = waitUntil([&] {
            sigset_t pending;
            sigpending(&pending);
            return sigismember(&pending, kEventInterruptSignal) == 1;
        });
        // Taken here, before the write.
        pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
        EXPECT_TRUE(landed) << "the limit's timer never fired";
    };
    bool prompt = false;
    EXPECT_EQ(writeOnItsOwnThread(events, 2, 5ms, firstExpiryTaken, 2s, &prompt), Result::cutShort);
    EXPECT_TRUE(prompt);
}

// ---- the device's clock

// A device whose clock waits on half 0 for as long as the test likes: the host made that
// event blocking and full, and the write limit is far beyond the test's patience.
class BusHeldHalf : public BusDevice {
protected:
    BusHeldHalf() : BusDevice(DeviceOptions{.eventWriteLimit = std::chrono::hours(1)}) {}

    void SetUp() override {
        BusDevice::SetUp();
        device.updateState([](DeviceState& s) { s.bufferSize = 64; });
        events[0] = makeEvent(false);
        events[1] = makeEvent(true);
        events[2] = makeEvent(true);
        const int fds[3] = {events[0].get(), events[1].get(), events[2].get()};
        ASSERT_EQ(client->require(IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(24), 1, fds).status,
                  0u);
        // The device set them non-blocking; the host takes that back for half 0.
        ::fcntl(events[0].get(), F_SETFL, ::fcntl(events[0].get(), F_GETFL) & ~O_NONBLOCK);
        fill(events[0].get());
        ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    }

    void TearDown() override {
        take(events[0].get()); // lets a clock that still waits go on
    }

    std::array<wire::UniqueFd, 3> events;
};

// A host that wakes on a half must find its stamp: the stamp is taken while the write of
// the half still waits.
TEST_F(BusHeldHalf, aHalfIsStampedBeforeItIsSignalled) {
    EXPECT_TRUE(waitUntil([&] { return !device.halfStamps().empty(); }, 2s))
        << "no stamp while the first half's write waits";
    EXPECT_EQ(device.streamStatus().halvesSignalled, 0u);
    take(events[0].get());
    EXPECT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled >= 1; }));
    const auto stamps = device.halfStamps();
    ASSERT_FALSE(stamps.empty());
    EXPECT_EQ(stamps.front().half, 0);
}

// The audio thread ends on the stop event: no half may come after it, so the stop is
// signalled once the clock has handed over its last half.
TEST_F(BusHeldHalf, theStopEventFollowsTheHalfUnderWay) {
    ASSERT_TRUE(waitUntil([&] { return !device.halfStamps().empty(); }, 2s));
    auto stopped = std::async(std::launch::async, [&] { return device.hardwareStop(); });
    // However long the half waits, the stop does not overtake it.
    EXPECT_FALSE(readable(events[2].get(), 200)) << "the stop event came before the half";
    take(events[0].get());
    ASSERT_EQ(stopped.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(take(events[0].get()), 1u) << "the half under way was handed over";
    EXPECT_EQ(take(events[2].get()), 1u);
    EXPECT_EQ(take(events[1].get()), 0u) << "nothing after the half under way";
}

// Whether the write limit's timer ran at each stamp of the clock, as the clock thread found
// it right before it signalled the half; the device keeps its own limit. A test may hold the
// clock at one stamp, after it armed the limit and before it signals, to act meanwhile.
class BusWriteLimit : public BusDevice {
protected:
    BusWriteLimit()
        : BusDevice(DeviceOptions{.onStamped = [this](const EventWriter& writer) {
              const bool armed = writer.armed();
              std::unique_lock lock(mutex);
              armedAtStamps.push_back(armed);
              if (armedAtStamps.size() == holdAt) {
                  changed.notify_all();
                  changed.wait(lock, [&] { return released; });
              }
          }}) {}

    void SetUp() override {
        BusDevice::SetUp();
        device.updateState([](DeviceState& s) { s.bufferSize = 64; });
    }

    // The hook's record goes before the device.
    void TearDown() override {
        release();
        device.stop();
    }

    std::vector<bool> stamps() const {
        const std::lock_guard lock(mutex);
        return armedAtStamps;
    }

    // The record once count stamps are taken.
    std::vector<bool> stampsOnce(std::size_t count) const {
        EXPECT_TRUE(waitUntil([&] { return stamps().size() >= count; }, 10s))
            << "the clock stamped " << stamps().size() << " of " << count << " halves";
        return stamps();
    }

    // Holds the clock at stamp number count (from 1) until release().
    void holdAtStamp(std::size_t count) {
        const std::lock_guard lock(mutex);
        holdAt = count;
    }
    bool waitHeld() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return armedAtStamps.size() >= holdAt; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> armedAtStamps;
    std::size_t holdAt = 0;
    bool released = false;
};

struct QuietCase {
    const char* name;
    enum Quiet {
        withdrawn,          // roomy events the host withdraws
        withdrawnInTheSpin, // withdrawn after the limit was armed for a write
        stalled,            // events the host made blocking and full
    } quiet;
};

void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << c.name;
}

class BusQuietEvents : public BusWriteLimit, public ::testing::WithParamInterface<QuietCase> {};

// The limit is started ahead of each write, before the clock spins to the deadline; with no
// write to follow it ran on and interrupted the clock every 2 ms.
TEST_P(BusQuietEvents, theLimitRunsOnlyAheadOfAWrite) {
    std::array<wire::UniqueFd, 3> roomy;
    BlockingEvents blocking;
    std::size_t lastWrite = 1; // the stamps up to here each led to a write
    std::size_t quietFrom = 0; // no stamp from here on has a write
    if (GetParam().quiet == QuietCase::stalled) {
        ASSERT_TRUE(blocking.handOver(*client));
        ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
        ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled >= 1; }, 10s));
    } else {
        int fds[3];
        for (std::size_t i = 0; i < roomy.size(); ++i) {
            roomy[i] = makeEvent(true);
            fds[i] = roomy[i].get();
        }
        ASSERT_EQ(client->require(IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(24), 1, fds).status,
                  0u);
        if (GetParam().quiet == QuietCase::withdrawnInTheSpin) {
            // The fifth stamp was armed for a write its events no longer get.
            holdAtStamp(5);
            ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
            ASSERT_TRUE(waitHeld()) << "the clock never came to its fifth stamp";
            ASSERT_EQ(request(IOCTL_ASIO_SET_EVENTS, {}, 1).status, 0u);
            release();
            lastWrite = 5;
            quietFrom = 5;
        } else {
            ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
            lastWrite = stampsOnce(4).size();
            ASSERT_EQ(request(IOCTL_ASIO_SET_EVENTS, {}, 1).status, 0u);
        }
    }
    // The stamp under way may have started its limit before; every later one has no write.
    if (quietFrom == 0) {
        quietFrom = stamps().size() + 1;
    }
    const std::vector<bool> armed = stampsOnce(quietFrom + 8);
    for (std::size_t i = 0; i < lastWrite; ++i) {
        EXPECT_TRUE(armed[i]) << "stamp " << i << ": no limit ahead of its write";
    }
    for (std::size_t i = quietFrom; i < armed.size(); ++i) {
        EXPECT_FALSE(armed[i]) << "stamp " << i << ": a limit with no write to follow";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BusQuietEvents,
                         ::testing::Values(QuietCase{"withdrawn", QuietCase::withdrawn},
                                           QuietCase{"withdrawnInTheSpin",
                                                     QuietCase::withdrawnInTheSpin},
                                           QuietCase{"stalled", QuietCase::stalled}),
                         [](const auto& info) { return info.param.name; });

// A host that made its events blocking and filled them costs the clock one write of at most
// the limit: the next half comes about a period later, and the stalled events hold up no
// half after it.
TEST_F(BusWriteLimit, blockedEventsHoldTheClockNoLongerThanTheLimit) {
    BlockingEvents events;
    ASSERT_TRUE(events.handOver(*client));
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    ASSERT_TRUE(waitUntil([&] { return device.halfStamps().size() >= 16; }, 20s));
    const auto stamps = device.halfStamps();
    // Far above 2 ms and a period, far below the seconds a longer limit would take.
    constexpr int64_t kBoundNs = 500'000'000;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        const int64_t gap = stamps[i].ns - stamps[i - 1].ns;
        EXPECT_LT(gap, kBoundNs) << "half " << i << " came " << gap / 1'000'000
                                 << " ms after the one before";
    }
}

// Events are told apart by their counters: each of the host's starts at a mark far above
// what the clock adds.
constexpr uint64_t kMark = 0x5EEDull << 40;

std::size_t openMarkedEvents() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("eventfd-count:", 0) == 0) {
                const uint64_t value = std::stoull(line.substr(14), nullptr, 16);
                count += (value >> 40) == (kMark >> 40) ? 1 : 0;
            }
        }
    }
    return count;
}

struct ReleaseCase {
    const char* name;
    std::function<void(Device&, WireClient&)> release;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

class BusReleasedEvents : public BusDevice, public ::testing::WithParamInterface<ReleaseCase> {};

// The device's copies of the host's events go with the stream they belong to, so neither
// they nor anything that writes them outlives it.
TEST_P(BusReleasedEvents, theDeviceLetsGoOfTheHostsEvents) {
    std::array<wire::UniqueFd, 3> events;
    for (auto& event : events) {
        event = makeEvent(true);
        ASSERT_EQ(::write(event.get(), &kMark, sizeof(kMark)), 8);
    }
    const int fds[3] = {events[0].get(), events[1].get(), events[2].get()};
    ASSERT_EQ(client->require(IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(24), 1, fds).status,
              0u);
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled >= 2; }));
    ASSERT_EQ(openMarkedEvents(), 6u) << "the host's three and the device's copies";
    GetParam().release(device, *client);
    EXPECT_TRUE(waitUntil([&] { return openMarkedEvents() == 3u; }, 2s))
        << openMarkedEvents() - 3 << " copies left";
}

INSTANTIATE_TEST_SUITE_P(Table, BusReleasedEvents,
                         ::testing::Values(ReleaseCase{"deviceStops",
                                                       [](Device& d, WireClient&) { d.stop(); }},
                                           ReleaseCase{"withdrawn",
                                                       [](Device&, WireClient& c) {
                                                           c.require(IOCTL_ASIO_SET_EVENTS, {}, 1);
                                                       }},
                                           ReleaseCase{"replaced",
                                                       [](Device&, WireClient& c) {
                                                           std::array<wire::UniqueFd, 3> fresh;
                                                           int fds[3];
                                                           for (int i = 0; i < 3; ++i) {
                                                               fresh[i] = makeEvent(true);
                                                               fds[i] = fresh[i].get();
                                                           }
                                                           c.require(IOCTL_ASIO_SET_EVENTS,
                                                                     std::vector<std::byte>(24), 1,
                                                                     fds);
                                                       }}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace brisel::busdriver::testing
