#include "device_fixture.h"

#include "brisel/wait_until.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace brisel::busdriver::testing {
namespace {

constexpr uint32_t kFrames = 64;
constexpr uint32_t kRate = 48000;

int64_t nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Mapping {
    void* address = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (address != MAP_FAILED) {
            ::munmap(address, size);
        }
    }
    int32_t* samples() const { return static_cast<int32_t*>(address); }
};

// A host's view of the stream: its three events and the two mapped areas.
class BusStreaming : public BusDevice {
protected:
    explicit BusStreaming(DeviceOptions options = {}) : BusDevice(std::move(options)) {}

    void SetUp() override {
        BusDevice::SetUp();
        device.updateState([](DeviceState& s) {
            s.bufferSize = kFrames;
            s.sampleRate = kRate;
        });
        for (auto& event : events) {
            event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        }
    }
    void TearDown() override { client->call(IOCTL_ASIO_STOP, {}, 0); }

    void mapAreas() {
        Reply reply = request(IOCTL_ASIO_GET_SHARED_BUFFERS, {}, 32);
        ASSERT_EQ(reply.status, 0u);
        ASSERT_EQ(reply.fds.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            uint64_t size = 0;
            std::memcpy(&size, reply.output.data() + 16 + 8 * i, 8);
            areas[i].size = size;
            areas[i].address =
                ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, reply.fds[i].get(), 0);
            ASSERT_NE(areas[i].address, MAP_FAILED);
        }
    }

    // Both halves arrive (in whatever order a slow test thread picks them up).
    void expectBothHalves() {
        std::array<bool, 2> seen{};
        while (!seen[0] || !seen[1]) {
            const int event = nextEvent();
            ASSERT_TRUE(event == 0 || event == 1) << event;
            seen[event] = true;
        }
    }

    void setEvents(std::size_t handleBytes = 24) {
        const int fds[3] = {events[0].get(), events[1].get(), events[2].get()};
        const std::vector<std::byte> handles(handleBytes, std::byte{0x11});
        const Reply reply = client->require(IOCTL_ASIO_SET_EVENTS, handles, 1, fds);
        ASSERT_EQ(reply.status, 0u);
    }

    // The index of the next event signalled (0, 1 or 2), or -1 after timeoutMs.
    int nextEvent(int timeoutMs = 2000) {
        pollfd polled[3];
        for (int i = 0; i < 3; ++i) {
            polled[i] = {events[i].get(), POLLIN, 0};
        }
        if (::poll(polled, 3, timeoutMs) <= 0) {
            return -1;
        }
        for (int i = 0; i < 3; ++i) {
            if (polled[i].revents & POLLIN) {
                uint64_t count = 0;
                EXPECT_EQ(::read(events[i].get(), &count, sizeof(count)), 8);
                return i;
            }
        }
        return -1;
    }

    std::array<wire::UniqueFd, 3> events;
    Mapping areas[2];
};

TEST_F(BusStreaming, sharedAreasHoldEveryChannelAtTheLargestBuffer) {
    Reply reply = request(IOCTL_ASIO_GET_SHARED_BUFFERS, {}, 32);
    ASSERT_EQ(reply.status, 0u);
    ASSERT_EQ(reply.output.size(), 32u);
    ASSERT_EQ(reply.fds.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        uint64_t size = 0;
        std::memcpy(&size, reply.output.data() + 16 + 8 * i, 8);
        EXPECT_EQ(size, 128u * 2048 * 2 * 4);
        struct stat info {};
        ASSERT_EQ(::fstat(reply.fds[i].get(), &info), 0);
        EXPECT_EQ(static_cast<uint64_t>(info.st_size), size);
    }
}

// Records the clock thread's signals as it makes them, so the order and the deadlines are
// checked without depending on how fast the test thread wakes up.
class BusRecordedStream : public BusStreaming {
protected:
    // The hook runs only once the stream starts, after the members below exist.
    BusRecordedStream()
        : BusStreaming(DeviceOptions{.bus = 0,
                                     .productId = 1,
                                     .sampleRate = kRate,
                                     .onSignal = [this](const SignalRecord& r) {
                                         const std::lock_guard lock(mutex);
                                         records.push_back(r);
                                     }}) {}
    // The first `count` records, or none when the clock stalls before making them.
    std::vector<SignalRecord> waitForRecords(std::size_t count) {
        const auto enough = [&] {
            const std::lock_guard lock(mutex);
            return records.size() >= count;
        };
        if (!brisel::testing::waitUntil(enough, std::chrono::seconds(10))) {
            ADD_FAILURE() << "the clock made fewer than " << count << " signals";
            return {};
        }
        const std::lock_guard lock(mutex);
        return {records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count)};
    }
    std::mutex mutex;
    std::vector<SignalRecord> records;
};

TEST_F(BusRecordedStream, halvesAlternateOnTheAbsoluteSchedule) {
    setEvents();
    const int64_t beforeStart = nowNs();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    EXPECT_EQ(nextEvent(), 0);
    const auto signals = waitForRecords(200);
    ASSERT_FALSE(signals.empty());
    const int64_t first = signals[0].deadlineNs;
    EXPECT_GE(first, beforeStart + clockDeadlineNs(0, 1, kFrames, kRate));
    int expectedHalf = 0;
    for (const SignalRecord& r : signals) {
        EXPECT_EQ(r.half, expectedHalf) << "tick " << r.tick;
        expectedHalf = 1 - expectedHalf;
        // Deadlines advance by the period from the start, never from the last wake-up.
        EXPECT_EQ(r.deadlineNs - first, clockDeadlineNs(0, r.tick, kFrames, kRate) -
                                            clockDeadlineNs(0, 1, kFrames, kRate));
        EXPECT_GE(r.signalledNs, r.deadlineNs) << "never ahead of its deadline";
    }
    const StreamStatus status = device.streamStatus();
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.bufferFrames, kFrames);
    EXPECT_EQ(status.sampleRate, kRate);
}

TEST_F(BusStreaming, thirtyTwoBitClientsHandOverTwelveBytesOfHandles) {
    setEvents(12);
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    expectBothHalves();
}

TEST_F(BusStreaming, inputHalfHandedOverCarriesTheTestTones) {
    mapAreas();
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    ASSERT_EQ(nextEvent(), 0);
    const int32_t* input = areas[0].samples();
    auto peak = [&](uint32_t channel, uint32_t half) {
        int64_t p = 0;
        for (uint32_t i = 0; i < kFrames; ++i) {
            p = std::max<int64_t>(p, std::abs(int64_t(input[(2 * channel + half) * kFrames + i])));
        }
        return p;
    };
    // 64 frames of a 1 kHz tone at 48 kHz span more than a cycle, so the peak is the level.
    EXPECT_NEAR(double(peak(0, 0)), inputToneAmplitude(0), inputToneAmplitude(0) * 0.01);
    EXPECT_NEAR(double(peak(5, 0)), inputToneAmplitude(5), inputToneAmplitude(5) * 0.01);
    EXPECT_EQ(peak(12, 0), 0) << "no tone beyond the product's inputs";
}

TEST_F(BusStreaming, playbackMetersShowThePeakTheHostWrote) {
    mapAreas();
    setEvents();
    int32_t* output = areas[1].samples();
    for (uint32_t i = 0; i < 2 * kFrames; ++i) {
        output[3 * 2 * kFrames + i] = (i % 2 ? -1 : 1) * (1 << 28);
    }
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    for (int i = 0; i < 4; ++i) {
        ASSERT_GE(nextEvent(), 0);
    }
    std::vector<std::byte> meters = request(MIXER_GET_METER, {}, 768).output;
    int32_t asio3 = 0, asio2 = 0;
    std::memcpy(&asio3, meters.data() + 256 + 3 * 4, 4);
    std::memcpy(&asio2, meters.data() + 256 + 2 * 4, 4);
    EXPECT_EQ(asio3, 1 << 28);
    EXPECT_EQ(asio2, 0);
}

struct StopCase {
    const char* name;
    std::function<void(Device&, WireClient&)> stopIt;
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class BusHardwareStops : public BusStreaming, public ::testing::WithParamInterface<StopCase> {};

TEST_P(BusHardwareStops, signalTheStopEventAndEndTheHalves) {
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    ASSERT_EQ(nextEvent(), 0);
    GetParam().stopIt(device, *client);
    // A half may already have been under way; the stop event follows it.
    int event = -1;
    EXPECT_TRUE(brisel::testing::waitUntil([&] {
        event = nextEvent();
        return event != 0 && event != 1;
    }));
    EXPECT_EQ(event, 2);
    EXPECT_EQ(nextEvent(50), -1) << "nothing after the stop event";
    EXPECT_FALSE(device.streamStatus().running);
}

INSTANTIATE_TEST_SUITE_P(
    BusStreaming, BusHardwareStops,
    ::testing::Values(StopCase{"hwStop", [](Device& d, WireClient&) { d.hardwareStop(); }},
                      StopCase{"stopAllAudio",
                               [](Device&, WireClient& c) { c.require(STOP_ALL_AUDIO); }},
                      StopCase{"deviceVanishes", [](Device& d, WireClient&) { d.setHidden(true); }},
                      StopCase{"daemonStops", [](Device& d, WireClient&) { d.stop(); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(BusStreaming, stopRequestEndsTheHalvesWithoutStopEvent) {
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    ASSERT_EQ(nextEvent(), 0);
    ASSERT_EQ(request(IOCTL_ASIO_SET_EVENTS, {}, 1).status, 0u);
    EXPECT_FALSE(device.streamStatus().eventsSet);
    ASSERT_EQ(request(IOCTL_ASIO_STOP).status, 0u);
    EXPECT_FALSE(device.streamStatus().running);
    // Drain what was signalled before the events were withdrawn.
    EXPECT_TRUE(brisel::testing::waitUntil([&] { return nextEvent(0) < 0; }));
    EXPECT_EQ(nextEvent(50), -1);
    EXPECT_FALSE(device.hardwareStop()) << "no stream left to stop";
}

// The stop event tells a host that the hardware stopped; its own stop is no such news.
TEST_F(BusStreaming, theHostsOwnStopSignalsNoStopEvent) {
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    ASSERT_EQ(nextEvent(), 0);
    ASSERT_EQ(request(IOCTL_ASIO_STOP).status, 0u);
    // The clock has ended by the answer: whatever it wrote is there to read.
    ASSERT_FALSE(device.streamStatus().running);
    ASSERT_TRUE(device.streamStatus().eventsSet) << "the stop event could not be written";
    pollfd polled{events[2].get(), POLLIN, 0};
    EXPECT_EQ(::poll(&polled, 1, 0), 0) << "the host's stop was signalled as a hardware stop";
}

// A start taken while the device stops, after its stream's first stop and before its server
// has ended.
class BusStartWhileStopping : public BusStreaming {
protected:
    BusStartWhileStopping()
        : BusStreaming(DeviceOptions{.onStopping = [this] {
              const auto reply = client->call(IOCTL_ASIO_START, {}, 0);
              startStatus = reply ? std::optional(reply->status) : std::nullopt;
          }}) {}

    // The hook needs the client, which goes before the device.
    void TearDown() override {
        device.stop();
        BusStreaming::TearDown();
    }

    std::optional<uint32_t> startStatus;
};

// A clock left running past the stop outlives the device: its end destroys a joinable
// thread and terminates the daemon.
TEST_F(BusStartWhileStopping, leavesNoClockRunningPastTheStop) {
    setEvents();
    device.stop();
    ASSERT_EQ(startStatus, std::optional(0u)) << "the start was not taken";
    EXPECT_FALSE(device.streamStatus().running) << "a clock runs past the stop";
}

TEST_F(BusStreaming, streamSurvivesTheStartingConnectionClosing) {
    // The driver reopens the device before each operation, the new handle open before the old
    // one closes: the stream is the host's while it has a connection.
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    std::optional<WireClient> next(std::in_place, device.socketPath());
    ASSERT_EQ(next->open(), 0u);
    client.swap(next);
    next.reset();
    expectBothHalves();
    EXPECT_TRUE(device.streamStatus().running);
}

// A host that is gone (exited or killed without its stop) holds the device no longer: its
// stream ends with its last connection, and its events go.
TEST_F(BusStreaming, streamEndsWithItsHostsLastConnection) {
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    ASSERT_GE(nextEvent(), 0);
    client.reset();
    EXPECT_TRUE(brisel::testing::waitUntil([&] { return !device.streamStatus().running; }));
    EXPECT_FALSE(device.streamStatus().eventsSet);
    client.emplace(device.socketPath()); // for the fixture's stop
    ASSERT_EQ(client->open(), 0u);
}

// Each host gets silent areas, and none of its samples outlive its stream: the device plays
// and meters every channel, also those the next host does not create.
TEST_F(BusStreaming, theAreasAreSilentAfterAStreamAndWhenHandedOut) {
    mapAreas();
    const auto fill = [&] {
        for (auto& area : areas) {
            std::fill_n(area.samples(), area.size / sizeof(int32_t), 0x1234567);
        }
    };
    const auto silent = [&] {
        return std::all_of(areas, areas + 2, [](const Mapping& area) {
            const int32_t* samples = area.samples();
            return std::all_of(samples, samples + area.size / sizeof(int32_t),
                               [](int32_t sample) { return sample == 0; });
        });
    };
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    ASSERT_GE(nextEvent(), 0);
    fill();
    ASSERT_EQ(request(IOCTL_ASIO_SET_EVENTS, {}, 1).status, 0u);
    ASSERT_EQ(request(IOCTL_ASIO_STOP).status, 0u);
    EXPECT_TRUE(silent()) << "after the stop";
    fill();
    ASSERT_EQ(request(IOCTL_ASIO_GET_SHARED_BUFFERS, {}, 32).status, 0u);
    EXPECT_TRUE(silent()) << "handed out again";
}

TEST_F(BusStreaming, twoClientsStreamAndPollAtOnce) {
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    std::atomic<int> pollFailures{0};
    std::atomic<bool> done{false};
    auto poller = [&](uint32_t code, uint32_t outLength) {
        WireClient panel(device.socketPath());
        if (panel.open() != 0u) {
            ++pollFailures;
            return;
        }
        for (int i = 0; i < 200 && !done; ++i) {
            const auto reply = panel.call(code, {}, outLength);
            if (!reply || reply->status != 0 || reply->output.size() != outLength) {
                ++pollFailures;
            }
        }
    };
    std::thread meters(poller, MIXER_GET_METER, 768);
    std::thread status(poller, IOCTL_GET_HARDWARE_STATUS, 7);
    std::array<int, 3> seen{};
    EXPECT_TRUE(brisel::testing::waitUntil(
        [&] {
            if (const int event = nextEvent(); event >= 0) {
                ++seen[event];
            }
            // A slow test thread finds halves coalesced: wait until it has seen enough of each.
            return device.streamStatus().halvesSignalled >= 100 && seen[0] > 10 && seen[1] > 10;
        },
        std::chrono::seconds(20)));
    done = true;
    meters.join();
    status.join();
    EXPECT_EQ(pollFailures, 0);
    EXPECT_GT(seen[0], 10);
    EXPECT_GT(seen[1], 10);
    EXPECT_EQ(seen[2], 0);
}

// The stamps a host matches its switches against: one per signalled half, in the clock's
// order, taken before the signal, numbered on across streams.
TEST_F(BusRecordedStream, everySignalledHalfIsStampedBeforeItsSignal) {
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    const auto signals = waitForRecords(50);
    ASSERT_EQ(request(IOCTL_ASIO_STOP).status, 0u);
    const auto stamps = device.halfStamps();
    ASSERT_GE(stamps.size(), signals.size());
    for (std::size_t i = 0; i < signals.size(); ++i) {
        EXPECT_EQ(stamps[i].seq, i + 1);
        EXPECT_EQ(stamps[i].half, signals[i].half) << i;
        EXPECT_GE(stamps[i].ns, signals[i].deadlineNs) << "never ahead of its deadline";
        EXPECT_LE(stamps[i].ns, signals[i].signalledNs) << "stamped before the signal";
    }
    const uint64_t firstRunLast = stamps.back().seq;
    EXPECT_EQ(device.halfStamps(firstRunLast).size(), 0u);

    const std::size_t firstRunSignals = [&] {
        const std::lock_guard lock(mutex);
        return records.size();
    }();
    setEvents();
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    waitForRecords(firstRunSignals + 1);
    const auto next = device.halfStamps(firstRunLast);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front().seq, firstRunLast + 1) << "the numbering runs on";
    EXPECT_EQ(next.front().half, 0) << "a new stream starts with half 0";
}

TEST(BusClockSchedule, deadlinesAreExactMultiplesOfThePeriod) {
    // 64 frames at 44.1 kHz is no whole number of nanoseconds; the schedule must not drift.
    const int64_t t0 = 1'000'000'007;
    EXPECT_EQ(clockDeadlineNs(t0, 44100, 64, 44100), t0 + 64'000'000'000);
    EXPECT_EQ(clockDeadlineNs(t0, 1, 64, 48000), t0 + 1'333'333);
    EXPECT_EQ(clockDeadlineNs(t0, 3, 64, 48000), t0 + 4'000'000);
    for (uint64_t k = 1; k < 1000; ++k) {
        const int64_t step =
            clockDeadlineNs(t0, k, 64, 44100) - clockDeadlineNs(t0, k - 1, 64, 44100);
        EXPECT_TRUE(step == 1'451'247 || step == 1'451'248) << k;
    }
}

} // namespace
} // namespace brisel::busdriver::testing
