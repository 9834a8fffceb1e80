// Hostile and careless local clients: the device and its control socket stay up, bounded
// and correct whatever a client hands over, holds or forgets.

#include "blocking_events.h"
#include "brisel/busdriver/control.h"
#include "brisel/wait_until.h"
#include "control_stream.h"
#include "device_fixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace brisel::busdriver::testing {
namespace {

using namespace std::chrono_literals;

// Polls predicate until it holds or the deadline passes; the result of the last poll.
template <class Predicate> bool waitFor(Predicate predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return predicate();
        }
        std::this_thread::yield();
    }
    return true;
}

const std::vector<std::byte> kHandles(24, std::byte{0x11});

// ---- stream events

struct NotAnEvent {
    const char* name;
    // Three descriptors to hand over in place of eventfds (the others of a pair kept open).
    std::function<std::vector<wire::UniqueFd>(std::vector<wire::UniqueFd>& keep)> make;
};

std::vector<wire::UniqueFd> pipeEnds(std::vector<wire::UniqueFd>& keep, bool readEnd) {
    std::vector<wire::UniqueFd> handed;
    for (int i = 0; i < 3; ++i) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        handed.emplace_back(ends[readEnd ? 0 : 1]);
        keep.emplace_back(ends[readEnd ? 1 : 0]);
    }
    return handed;
}

class BusEventKinds : public BusDevice, public ::testing::WithParamInterface<NotAnEvent> {};

// A pipe whose reader goes raised SIGPIPE in the clock; one never read blocked it.
TEST_P(BusEventKinds, onlyEventfdsAreTakenAsStreamEvents) {
    std::vector<wire::UniqueFd> keep;
    const auto handed = GetParam().make(keep);
    const int fds[3] = {handed[0].get(), handed[1].get(), handed[2].get()};
    EXPECT_EQ(client->require(IOCTL_ASIO_SET_EVENTS, kHandles, 1, fds).status,
              ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(device.streamStatus().eventsSet);
    EXPECT_EQ(request(IOCTL_ASIO_START).status, ERROR_NOT_READY);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusEventKinds,
    ::testing::Values(NotAnEvent{"pipeWriteEnds", [](auto& keep) { return pipeEnds(keep, false); }},
                      NotAnEvent{"pipeReadEnds", [](auto& keep) { return pipeEnds(keep, true); }},
                      NotAnEvent{"sockets",
                                 [](auto& keep) {
                                     std::vector<wire::UniqueFd> handed;
                                     for (int i = 0; i < 3; ++i) {
                                         int pair[2];
                                         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
                                         handed.emplace_back(pair[0]);
                                         keep.emplace_back(pair[1]);
                                     }
                                     return handed;
                                 }},
                      NotAnEvent{"oneMemfdAmongEventfds",
                                 [](auto&) {
                                     std::vector<wire::UniqueFd> handed;
                                     handed.emplace_back(::eventfd(0, EFD_CLOEXEC));
                                     handed.emplace_back(
                                         ::memfd_create("not-an-event", MFD_CLOEXEC));
                                     handed.emplace_back(::eventfd(0, EFD_CLOEXEC));
                                     return handed;
                                 }}),
    [](const auto& info) { return info.param.name; });

// Events a host never reads (their counters full, and blocking) stall neither the clock
// nor a hardware stop.
TEST_F(BusDevice, eventsThatAreNeverReadDoNotStallTheClock) {
    device.updateState([](DeviceState& s) { s.bufferSize = 64; });
    std::array<wire::UniqueFd, 3> events;
    for (auto& event : events) {
        event.reset(::eventfd(0, EFD_CLOEXEC)); // blocking, as a hostile host may make them
        const uint64_t almostFull = 0xFFFFFFFFFFFFFFFEull;
        ASSERT_EQ(::write(event.get(), &almostFull, sizeof(almostFull)), 8);
    }
    const int fds[3] = {events[0].get(), events[1].get(), events[2].get()};
    ASSERT_EQ(client->require(IOCTL_ASIO_SET_EVENTS, kHandles, 1, fds).status, 0u);
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    EXPECT_TRUE(waitFor([&] { return device.streamStatus().halvesSignalled >= 8; }, 10s));
    auto stopped = std::async(std::launch::async, [&] { return device.hardwareStop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
}

struct OwnerAction {
    const char* name;
    // What an owner does next; false when it did not do what it should.
    std::function<bool(Device&, WireClient&)> run;
};

void PrintTo(const OwnerAction& action, std::ostream* os) {
    *os << action.name;
}

// A stream whose host made its events blocking again and filled them.
class BusBlockingEvents : public BusDevice, public ::testing::WithParamInterface<OwnerAction> {
protected:
    void SetUp() override {
        BusDevice::SetUp();
        device.updateState([](DeviceState& s) { s.bufferSize = 64; });
        ASSERT_TRUE(events.handOver(*client));
        ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    }

    // Whether action returns within limit. One that does not is let finish once the events
    // are drained, so a test that fails does not hang.
    bool returnsWithin(std::chrono::milliseconds limit, const std::function<void()>& action) {
        auto done = std::async(std::launch::async, action);
        const bool prompt = done.wait_for(limit) == std::future_status::ready;
        if (!prompt) {
            events.release();
        }
        done.get();
        return prompt;
    }

    BlockingEvents events; // drained before the device stops
};

// The clock waited in the write to a full blocking event while it held the events' lock:
// state and the events' replacement waited on that lock, a stream stop, hide and the
// device's stop on the clock, for as long as the host liked.
TEST_P(BusBlockingEvents, neitherTheClockNorAnOwnerWaitsOnTheHostsEvents) {
    // Read from the stamps, which nothing that waits on the events can hold up.
    EXPECT_TRUE(waitFor([&] { return device.halfStamps().size() >= 4; }, 10s))
        << "the clock stopped at the host's events";
    bool did = false;
    EXPECT_TRUE(returnsWithin(1s, [&] { did = GetParam().run(device, *client); }));
    EXPECT_TRUE(did);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusBlockingEvents,
    ::testing::Values(
        OwnerAction{
            "state",
            [](Device& d, WireClient&) { return d.stateJson()["stream"]["running"].get<bool>(); }},
        OwnerAction{"hardwareStop", [](Device& d, WireClient&) { return d.hardwareStop(); }},
        OwnerAction{"streamStop",
                    [](Device& d, WireClient& c) {
                        return c.require(IOCTL_ASIO_STOP).status == 0 && !d.streamStatus().running;
                    }},
        OwnerAction{"hide",
                    [](Device& d, WireClient&) {
                        d.setHidden(true);
                        return !d.streamStatus().running;
                    }},
        // The new events are signalled, whatever the old ones hold up.
        OwnerAction{
            "newEvents",
            [](Device&, WireClient& c) {
                std::array<wire::UniqueFd, 3> fresh;
                for (auto& event : fresh) {
                    event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
                }
                const int fds[3] = {fresh[0].get(), fresh[1].get(), fresh[2].get()};
                if (c.require(IOCTL_ASIO_SET_EVENTS, kHandles, 1, fds).status != 0) {
                    return false;
                }
                pollfd polled[2] = {{fresh[0].get(), POLLIN, 0}, {fresh[1].get(), POLLIN, 0}};
                return ::poll(polled, 2, 500) > 0;
            }},
        OwnerAction{"deviceStop",
                    [](Device& d, WireClient&) {
                        d.stop();
                        return !d.streamStatus().running;
                    }}),
    [](const auto& info) { return info.param.name; });

// ---- the shared sample areas

// A client that could shrink an area (it holds the same file) would kill the clock and
// every streaming host with SIGBUS on their next touch of the lost pages.
TEST_F(BusDevice, aClientCannotResizeOrFurtherSealTheSharedAreas) {
    Reply shared = request(IOCTL_ASIO_GET_SHARED_BUFFERS, {}, 32);
    ASSERT_EQ(shared.status, 0u);
    ASSERT_EQ(shared.fds.size(), 2u);
    for (const wire::UniqueFd& area : shared.fds) {
        EXPECT_EQ(::ftruncate(area.get(), 0), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(::ftruncate(area.get(), static_cast<off_t>(2 * kSharedAreaBytes)), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(::fcntl(area.get(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE), -1);
        struct stat info {};
        ASSERT_EQ(::fstat(area.get(), &info), 0);
        ASSERT_EQ(static_cast<std::size_t>(info.st_size), kSharedAreaBytes);
    }
    // The clock writes every page it hands over, as it did before the attempts.
    device.updateState([](DeviceState& s) { s.bufferSize = 2048; });
    std::array<wire::UniqueFd, 3> events;
    for (auto& event : events) {
        event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    const int fds[3] = {events[0].get(), events[1].get(), events[2].get()};
    ASSERT_EQ(client->require(IOCTL_ASIO_SET_EVENTS, kHandles, 1, fds).status, 0u);
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    EXPECT_TRUE(waitFor([&] { return device.streamStatus().halvesSignalled >= 4; }, 10s));
    EXPECT_EQ(request(IOCTL_ASIO_STOP).status, 0u);
}

// ---- what the log keeps

// Each frame goes out at once, whatever its size.
void sendLargeFrames(WireClient& sender) {
    const int buffer = 8 << 20;
    ::setsockopt(sender.fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
}

std::vector<uint32_t> knownCodes() {
    std::vector<uint32_t> codes;
    for (uint32_t function = 0; function < 256; ++function) {
        if (requestName(requestCode(function))) {
            codes.push_back(requestCode(function));
        }
    }
    return codes;
}

std::vector<uint32_t> unknownCodes(uint32_t count) {
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < count; ++i) {
        codes.push_back(0x7A000000 + i);
    }
    return codes;
}

struct KeptInputCase {
    const char* name;
    std::function<std::vector<uint32_t>()> codes; // one input under each
    std::size_t inputBytes;
};

void PrintTo(const KeptInputCase& c, std::ostream* os) {
    *os << c.name;
}

class BusKeptInputs : public BusDevice, public ::testing::WithParamInterface<KeptInputCase> {};

// Under distinct codes, large inputs were each kept for sharing with the next of their code,
// long after the log had dropped them: memory grew without bound.
TEST_P(BusKeptInputs, largeInputsAreHeldNoLongerThanTheLog) {
    sendLargeFrames(*client);
    const std::vector<std::byte> input(GetParam().inputBytes, std::byte{0x6B});
    const auto codes = GetParam().codes();
    ASSERT_GT(codes.size() * input.size(), kMaxLoggedInputBytes);
    for (const uint32_t code : codes) {
        EXPECT_NE(request(code, input).status, 0u) << hexCode(code);
    }
    EXPECT_LE(device.retainedInputBytes(), kMaxLoggedInputBytes);
    client.reset();
    EXPECT_LE(device.retainedInputBytes(), kMaxLoggedInputBytes);
}

// Inputs larger than a mix record are never kept, so only the last case (many inputs
// within that size) shows that an unknown code keeps none.
INSTANTIATE_TEST_SUITE_P(
    Table, BusKeptInputs,
    ::testing::Values(KeptInputCase{"unknownCodes", [] { return unknownCodes(40); }, 2u << 20},
                      KeptInputCase{"knownCodesWrongSizes", knownCodes, 2u << 20},
                      KeptInputCase{"unknownCodesOfMixRecordSize",
                                    [] { return unknownCodes(1200); }, 64u << 10}),
    [](const auto& info) { return info.param.name; });

// What a known request needs is still shared: a mix record sent again costs nothing more.
TEST_F(BusDevice, aRepeatedMixRecordIsHeldOnce) {
    const std::vector<std::byte> mix(MixRecord::kByteSize, std::byte{0x3C});
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(request(IOCTL_SET_MIXER, mix).status, 0u);
    }
    EXPECT_EQ(device.retainedInputBytes(), MixRecord::kByteSize);
}

// ---- the open handshake

class BusHandshake : public BusDevice, public ::testing::WithParamInterface<bool> {};

TEST_P(BusHandshake, noRequestIsServedBeforeACompletedOpen) {
    const bool refuseOpen = GetParam();
    device.setRefuseOpen(refuseOpen);
    WireClient skipper(device.socketPath());
    ASSERT_TRUE(skipper.connected());
    EXPECT_FALSE(skipper.call(GET_DEVICE_PID, {}, 4).has_value());
    EXPECT_TRUE(device.log().empty());
    if (refuseOpen) {
        // A refused open ends the connection as well.
        WireClient refused(device.socketPath());
        EXPECT_EQ(refused.open(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(refused.call(GET_DEVICE_PID, {}, 4).has_value());
        EXPECT_TRUE(device.log().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BusHandshake, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "refusing" : "allowing"; });

// ---- changes that race

// Holds whoever enters it first until released; later callers pass.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        if (entered_) {
            return;
        }
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

class BusHideShow : public BusDevice {
protected:
    // The clock stops after its first half only when the gate lets it: a hide that stops
    // the stream is held there.
    BusHideShow() : BusDevice({.onSignal = [this](const SignalRecord&) { clockGate.pass(); }}) {}
    // The clock calls the gate until the device has stopped.
    ~BusHideShow() override {
        clockGate.release();
        device.stop();
    }
    Gate clockGate;
};

// A show during a hide had its new listener replaced by the hide's none: the device said
// it was shown, its socket file was there, and every connect was refused.
TEST_F(BusHideShow, aShowDuringAHideWaitsForItAndLeavesTheDeviceReachable) {
    std::array<wire::UniqueFd, 3> events;
    for (auto& event : events) {
        event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    const int fds[3] = {events[0].get(), events[1].get(), events[2].get()};
    ASSERT_EQ(client->require(IOCTL_ASIO_SET_EVENTS, kHandles, 1, fds).status, 0u);
    ASSERT_EQ(request(IOCTL_ASIO_START).status, 0u);
    ASSERT_TRUE(clockGate.waitEntered());
    auto hidden = std::async(std::launch::async, [&] { device.setHidden(true); });
    // The hide has removed the device's objects and waits on the held clock.
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(device.socketPath()); }, 10s));
    auto shown = std::async(std::launch::async, [&] { device.setHidden(false); });
    EXPECT_NE(shown.wait_for(200ms), std::future_status::ready)
        << "the show ran while the hide was under way";
    clockGate.release();
    hidden.get();
    shown.get();
    EXPECT_EQ(device.stateJson()["faults"]["hidden"], false);
    WireClient after(device.socketPath());
    ASSERT_TRUE(after.connected()) << std::strerror(errno);
    EXPECT_EQ(after.open(), 0u);
}

class BusWdmCount : public BusDevice {
protected:
    void SetUp() override {
        BusDevice::SetUp();
        device.onWdmCountChanged([this](uint32_t count) {
            publishGate.pass();
            const std::lock_guard lock(mutex);
            published.push_back(count);
        });
    }
    ~BusWdmCount() override {
        publishGate.release();
        device.stop();
    }
    std::size_t publishedCount() {
        const std::lock_guard lock(mutex);
        return published.size();
    }
    Gate publishGate;
    std::mutex mutex;
    std::vector<uint32_t> published;
};

// A count set while an earlier one was being published was published first, and the
// registry was left with the earlier count.
TEST_F(BusWdmCount, theLastCountSetIsTheLastPublished) {
    WireClient other(device.socketPath());
    ASSERT_EQ(other.open(), 0u);
    auto toFour =
        std::async(std::launch::async, [&] { return other.require(SET_UDE_NUM, u32(4)).status; });
    EXPECT_TRUE(publishGate.waitEntered());
    auto toOne =
        std::async(std::launch::async, [&] { return request(SET_UDE_NUM, u32(1)).status; });
    EXPECT_FALSE(waitFor([&] { return publishedCount() > 0; }, 200ms))
        << "a count was published while another was being published";
    publishGate.release();
    EXPECT_EQ(toFour.get(), 0u);
    EXPECT_EQ(toOne.get(), 0u);
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), device.state().wdmCount);
    EXPECT_EQ(published, (std::vector<uint32_t>{4, 1}));
}

// ---- one server per bus

TEST(BusSecondServer, refusesToStartWhileALiveDeviceServesTheBus) {
    brisel::testing::TempRuntime runtime;
    Device first;
    first.start();
    Device second;
    try {
        second.start();
        FAIL() << "the second device started";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr(
                                      "another brisel-busd already serves \\\\.\\BriselAudioBus0"));
    }
    // The first one still serves its clients.
    WireClient client(first.socketPath());
    EXPECT_EQ(client.open(), 0u);
    first.stop();
    second.start(); // free again once the first has gone
    WireClient next(second.socketPath());
    EXPECT_EQ(next.open(), 0u);
}

// The other server may be one that accepts nothing just now (a stopped process), its
// queue full: it still serves the bus.
class BusForeignServer : public ::testing::TestWithParam<bool> {};

TEST_P(BusForeignServer, keepsItsSocketFromASecondServer) {
    const bool queueFull = GetParam();
    brisel::testing::TempRuntime runtime;
    Device device;
    std::filesystem::create_directories(device.socketPath().parent_path());
    const wire::UniqueFd foreign =
        wire::listenSeqpacket(device.socketPath().c_str(), queueFull ? 0 : 16);
    ASSERT_TRUE(foreign);
    const wire::UniqueFd waiting =
        queueFull ? wire::connectSeqpacket(device.socketPath().c_str()) : wire::UniqueFd();
    ASSERT_EQ(static_cast<bool>(waiting), queueFull);
    EXPECT_THROW(device.start(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(device.socketPath()));
    // Still the foreign server's socket: a new connection waits in its queue.
    if (!queueFull) {
        EXPECT_TRUE(wire::connectSeqpacket(device.socketPath().c_str()));
    }
}

INSTANTIATE_TEST_SUITE_P(BusSecondServer, BusForeignServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "queueFull" : "accepting"; });

TEST(BusSecondServer, replacesTheStaleSocketOfAServerThatDied) {
    brisel::testing::TempRuntime runtime;
    Device device;
    std::filesystem::create_directories(device.socketPath().parent_path());
    wire::listenSeqpacket(device.socketPath().c_str()); // closed at once: a stale socket file
    ASSERT_TRUE(std::filesystem::exists(device.socketPath()));
    device.start();
    WireClient client(device.socketPath());
    EXPECT_EQ(client.open(), 0u);
}

// ---- folders

TEST(BusFolders, everyFolderTheDeviceMakesIsPrivateWhateverTheUmask) {
    brisel::testing::TempRuntime runtime;
    const mode_t saved = ::umask(0);
    Device device;
    device.start();
    ::umask(saved);
    for (const auto& dir : {runtime.runtimeDir(), runtime.runtimeDir() / "devices",
                            runtime.runtimeDir() / "interfaces", runtime.runtimeDir() / "pipes",
                            device.interfaceEntry().parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::lstat(dir.c_str(), &info), 0) << dir;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    }
}

TEST(BusFolders, aControlClientNeverCreatesTheRuntimeFolder) {
    brisel::testing::TempRuntime runtime;
    const auto missing = runtime.root() / "nonexistent" / "x";
    ::setenv("BRISEL_RUNTIME_DIR", missing.c_str(), 1);
    std::ostringstream out, err;
    EXPECT_EQ(sendControlCommand(controlSocketPath(0), {"state"}, out, err), 2);
    EXPECT_THAT(err.str(), ::testing::HasSubstr("no device at " + missing.string()));
    EXPECT_EQ(listDevices(out), 0);
    EXPECT_FALSE(std::filesystem::exists(runtime.root() / "nonexistent"));
}

// ---- clients and their memory

class BusClientLimit : public BusDevice {
protected:
    BusClientLimit() : BusDevice({.maxClients = 4}) {}
};

class BusIdleClients : public BusDevice {
protected:
    BusIdleClients() : BusDevice({.maxClients = 4, .handshakeLimit = 100ms}) {}
};

// Whether the peer of fd ends the connection before the deadline.
bool endsBefore(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{fd, POLLIN | POLLRDHUP, 0};
    char byte;
    return ::poll(&polled, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) > 0 &&
           ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Connections that never send their open held every slot until they closed.
TEST_F(BusIdleClients, aConnectionThatNeverOpensIsClosedAndFreesItsSlot) {
    std::vector<std::unique_ptr<WireClient>> idle;
    for (int i = 1; i < 4; ++i) {
        idle.push_back(std::make_unique<WireClient>(device.socketPath()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Bounded: a connection the server never closes fails here, it does not hang. (Its
    // count says nothing before the server has accepted it.)
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (auto& connection : idle) {
        ASSERT_TRUE(endsBefore(connection->fd(), deadline)) << "a connection was left open";
    }
    ASSERT_TRUE(waitFor([&] { return device.clientCount() == 1; }, 10s))
        << device.clientCount() << " clients still connected";
    WireClient real(device.socketPath());
    EXPECT_EQ(real.open(), 0u);
    EXPECT_EQ(real.require(GET_DEVICE_PID, {}, 4).status, 0u);
    // An opened client is never timed out, however long it stays quiet.
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, 0u);
}

TEST_F(BusClientLimit, connectionsBeyondTheLimitAreClosedAndTheLimitFreesAgain) {
    std::vector<std::unique_ptr<WireClient>> clients; // the fixture's client is the first
    for (int i = 1; i < 4; ++i) {
        clients.push_back(std::make_unique<WireClient>(device.socketPath()));
        ASSERT_EQ(clients.back()->open(), 0u);
    }
    WireClient beyond(device.socketPath());
    EXPECT_FALSE(beyond.open().has_value());
    EXPECT_EQ(device.clientCount(), 4u);
    clients.pop_back();
    ASSERT_TRUE(waitFor([&] { return device.clientCount() == 3; }, 10s));
    WireClient again(device.socketPath());
    EXPECT_EQ(again.open(), 0u);
    EXPECT_EQ(again.require(GET_DEVICE_PID, {}, 4).status, 0u);
}

long residentBytes() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return -1;
    }
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

// Each client used to keep a 4 MiB heap buffer, which stayed with the allocator after the
// client had gone.
TEST_F(BusDevice, theMemoryOfClientsWithLargeFramesIsReleasedWhenTheyGo) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps a shadow of every received byte resident";
#endif
    // A frame whose header disagrees with its length is dropped unlogged, so only the
    // clients' own buffers hold its bytes.
    const std::vector<std::byte> large(wire::kMaxPayload - 64, std::byte{0x5A});
    wire::RequestHeader header;
    header.code = GET_DEVICE_PID;
    const long before = residentBytes();
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<WireClient>> clients;
    for (int i = 0; i < 48; ++i) {
        clients.push_back(std::make_unique<WireClient>(device.socketPath()));
        const int buffer = 8 << 20;
        ::setsockopt(clients.back()->fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
        ASSERT_TRUE(
            wire::sendMessage(clients.back()->fd(), std::as_bytes(std::span(&header, 1)), large))
            << std::strerror(errno);
    }
    // Each connection ends once its frame was read and refused.
    for (auto& client : clients) {
        char byte;
        EXPECT_LE(::recv(client->fd(), &byte, 1, 0), 0);
    }
    clients.clear();
    ASSERT_TRUE(waitFor([&] { return device.clientCount() == 1; }, 10s));
    const long grown = residentBytes() - before;
    // 48 buffers of 4 MiB were filled; what may stay is the allocator's and a sanitizer's
    // slack.
    EXPECT_LT(grown, 48l << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
}

// ---- the accept loop at the descriptor limit

class BusAcceptBackoff : public BusDevice {
protected:
    BusAcceptBackoff()
        : BusDevice({.acceptRetryDelay = 50ms, .onAcceptBackoff = [this](int error) {
                         const std::lock_guard lock(mutex);
                         backoffs.push_back({std::chrono::steady_clock::now(), error});
                     }}) {}
    std::size_t backoffCount() {
        const std::lock_guard lock(mutex);
        return backoffs.size();
    }
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> backoffs;
};

// Lowers the descriptor limit to what is open now plus `spare`, and restores it.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // Fill every free slot below the limit but `spare`.
        while (true) {
            wire::UniqueFd filler(::eventfd(0, EFD_CLOEXEC));
            if (!filler) {
                break;
            }
            fillers_.push_back(std::move(filler));
        }
        for (int i = 0; i < spare && !fillers_.empty(); ++i) {
            fillers_.pop_back();
        }
    }
    ~DescriptorLimit() {
        fillers_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
    std::vector<wire::UniqueFd> fillers_;
};

TEST_F(BusAcceptBackoff, atTheDescriptorLimitTheLoopBacksOffAndConnectedClientsAreServed) {
    std::optional<WireClient> waiting;
    {
        const DescriptorLimit limit(1); // room for the client's socket, none for the accept
        waiting.emplace(device.socketPath());
        ASSERT_TRUE(waiting->connected());
        ASSERT_TRUE(waitFor([&] { return backoffCount() >= 3; }, 10s));
        // Served on its own thread meanwhile.
        EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, 0u);
        const std::lock_guard lock(mutex);
        for (std::size_t i = 1; i < backoffs.size(); ++i) {
            EXPECT_GE(backoffs[i].first - backoffs[i - 1].first, 50ms);
            EXPECT_EQ(backoffs[i].second, EMFILE);
        }
    }
    // With descriptors free again the waiting client is taken and served.
    EXPECT_EQ(waiting->open(), 0u);
    EXPECT_EQ(waiting->require(GET_DEVICE_PID, {}, 4).status, 0u);
}

// ---- the control socket

// What the child of the control backoff test reports: a back-off, or (error 0) that it is
// at its descriptor limit.
struct BackoffReport {
    int64_t ns = 0; // steady clock
    int error = 0;
};

// In a child process, so the test process keeps its descriptors: a control server with no
// descriptor to spare until the parent says (one byte on `go`), then free again until the
// parent closes `go`.
int runControlAtTheDescriptorLimit(int report, int go) {
    Device device;
    ControlServer control(
        device, 0, {.acceptRetryDelay = 50ms, .onAcceptBackoff = [report](int error) {
                        const BackoffReport backoff{
                            std::chrono::steady_clock::now().time_since_epoch().count(), error};
                        (void)!::write(report, &backoff, sizeof(backoff));
                    }});
    control.start();
    char byte = 0;
    {
        const DescriptorLimit limit(0);
        const BackoffReport ready{};
        (void)!::write(report, &ready, sizeof(ready));
        if (::read(go, &byte, 1) != 1) {
            return 1;
        }
    }
    while (::read(go, &byte, 1) > 0) {
    }
    control.stop();
    return 0;
}

std::optional<BackoffReport> nextReport(int fd) {
    pollfd polled{fd, POLLIN, 0};
    BackoffReport report;
    if (::poll(&polled, 1, 10'000) <= 0 || ::read(fd, &report, sizeof(report)) != sizeof(report)) {
        return std::nullopt;
    }
    return report;
}

// A failed accept was tried again at once: the loop spun at full speed for as long as a
// connection waited.
TEST(BusControlBackoff, atTheDescriptorLimitTheAcceptLoopWaitsBeforeItTriesAgain) {
    brisel::testing::TempRuntime runtime;
    int reports[2], go[2];
    ASSERT_EQ(::pipe2(reports, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(reports[0]);
        ::close(go[1]);
        ::_exit(runControlAtTheDescriptorLimit(reports[1], go[0]));
    }
    ::close(reports[1]);
    ::close(go[0]);
    const wire::UniqueFd reportFd(reports[0]);
    wire::UniqueFd goFd(go[1]);
    const auto ready = nextReport(reportFd.get());
    ASSERT_TRUE(ready && ready->error == 0);
    wire::UniqueFd waiting = connectStream(controlSocketPath(0));
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(sendText(waiting.get(), "[\"state\"]\n"));
    std::vector<BackoffReport> backoffs;
    while (backoffs.size() < 4) {
        const auto backoff = nextReport(reportFd.get());
        ASSERT_TRUE(backoff);
        backoffs.push_back(*backoff);
    }
    for (std::size_t i = 1; i < backoffs.size(); ++i) {
        EXPECT_GE(std::chrono::nanoseconds(backoffs[i].ns - backoffs[i - 1].ns), 50ms);
        EXPECT_EQ(backoffs[i].error, EMFILE);
    }
    // With descriptors free again the waiting client is served.
    ASSERT_EQ(::write(goFd.get(), "g", 1), 1);
    std::string answer;
    char chunk[4096];
    for (ssize_t got; (got = ::recv(waiting.get(), chunk, sizeof(chunk), 0)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(answer.rfind("{\"ok\":true}\n", 0), 0u) << answer;
    goFd.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

struct StuckControlClient {
    const char* name;
    const char* line; // sent, then nothing is read; empty: nothing is sent either
};

class BusStuckControl : public BusDevice,
                        public ::testing::WithParamInterface<StuckControlClient> {};

// A log far larger than the socket buffers makes the server's writes wait on the client.
TEST_P(BusStuckControl, shutDownNeverWaitsOnAStuckClient) {
    const std::vector<std::byte> mix(MixRecord::kByteSize, std::byte{0x3C});
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(request(IOCTL_SET_MIXER, mix).status, 0u);
    }
    ControlServer control(device, 0);
    control.start();
    wire::UniqueFd stuck = connectStream(control.path());
    ASSERT_TRUE(stuck);
    const std::string line = GetParam().line;
    if (!line.empty()) {
        ASSERT_EQ(::send(stuck.get(), line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
        // The server is writing (and blocked) once the client's buffer has filled. Composing
        // megabytes of log text takes many seconds under an emulator on a loaded machine.
        ASSERT_TRUE(waitFor(
            [&] {
                int queued = 0;
                ::ioctl(stuck.get(), FIONREAD, &queued);
                return queued > 0;
            },
            kControlWriteLimit * 15));
    }
    auto stopped = std::async(std::launch::async, [&] { control.stop(); });
    // Well inside the write limit and the request line's wait.
    const bool prompt = stopped.wait_for(1500ms) == std::future_status::ready;
    stuck.reset(); // lets a server that does wait on it go on
    stopped.wait();
    EXPECT_TRUE(prompt);
}

INSTANTIATE_TEST_SUITE_P(Table, BusStuckControl,
                         ::testing::Values(StuckControlClient{"silent", ""},
                                           StuckControlClient{"logNeverRead", "[\"log\"]\n"},
                                           StuckControlClient{"followNeverRead",
                                                              "[\"log\",\"--follow\"]\n"}),
                         [](const auto& info) { return info.param.name; });

// Uncapped, every silent or stuck control client cost a thread and what it was sent.
TEST_F(BusDevice, controlConnectionsBeyondTheCapAreToldSoAndTheCapFreesAgain) {
    ControlServer control(device, 0, {.maxConnections = 2});
    control.start();
    std::vector<wire::UniqueFd> silent;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(connectStream(control.path()));
        ASSERT_TRUE(silent.back());
    }
    // Taken in order: the third is the one beyond the cap.
    std::ostringstream out, err;
    EXPECT_EQ(sendControlCommand(control.path(), {"state"}, out, err), 1);
    EXPECT_EQ(err.str(), "too many control connections\n");
    silent.pop_back();
    EXPECT_TRUE(waitFor(
        [&] {
            out.str({});
            err.str({});
            return sendControlCommand(control.path(), {"state"}, out, err) == 0;
        },
        10s))
        << err.str();
}

// The wait for the request line started again with each byte: a client that sent one byte
// at a time held its connection for as long as it liked.
TEST_F(BusDevice, aControlClientThatTricklesItsLineIsDroppedAtTheLineLimit) {
    ControlServer control(device, 0, {.requestLineLimit = 200ms});
    control.start();
    const wire::UniqueFd trickler = connectStream(control.path());
    ASSERT_TRUE(trickler);
    auto ended = [&] {
        pollfd polled{trickler.get(), POLLRDHUP, 0};
        return ::poll(&polled, 1, 0) > 0;
    };
    // Each byte once the one before was taken, for far longer than the limit, if it held.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int sent = 0;
    while (!ended() && std::chrono::steady_clock::now() < deadline &&
           sendText(trickler.get(), "[")) {
        ++sent;
        // The pause between two looks keeps the trickle slow: a few bytes per millisecond.
        (void)brisel::testing::waitUntil([&] { return allTaken(trickler.get()) || ended(); },
                                         deadline);
    }
    EXPECT_TRUE(ended()) << "still connected after " << sent << " bytes";
    // Ended by the limit, not by the length a line may have.
    EXPECT_LT(sent, 20000);
}

TEST_F(BusDevice, aControlClientThatStopsReadingIsDroppedAfterTheWriteLimit) {
    const std::vector<std::byte> mix(MixRecord::kByteSize, std::byte{0x3C});
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(request(IOCTL_SET_MIXER, mix).status, 0u);
    }
    ControlServer control(device, 0);
    control.start();
    wire::UniqueFd stuck = connectStream(control.path());
    const std::string line = "[\"log\"]\n";
    ASSERT_EQ(::send(stuck.get(), line.data(), line.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(line.size()));
    // The server gives up: the client sees the end of what it was sent, not the whole log.
    std::size_t received = 0;
    char chunk[65536];
    // Composing megabytes of log text takes seconds under ThreadSanitizer on a loaded machine
    // before the first write; the deadline only runs out when the server never gives up.
    const auto deadline = std::chrono::steady_clock::now() + kControlWriteLimit * 15;
    bool ended = false;
    // Reads nothing until the server has given up, then drains what was queued.
    while (std::chrono::steady_clock::now() < deadline && !ended) {
        pollfd polled{stuck.get(), POLLRDHUP, 0};
        if (::poll(&polled, 1, 100) > 0 && (polled.revents & (POLLRDHUP | POLLHUP))) {
            ended = true;
        }
    }
    ASSERT_TRUE(ended) << "the server never gave up on a client that does not read";
    for (ssize_t got; (got = ::recv(stuck.get(), chunk, sizeof(chunk), 0)) > 0;) {
        received += static_cast<std::size_t>(got);
    }
    EXPECT_LT(received, 24u * MixRecord::kByteSize * 2);
    std::ostringstream out, err;
    EXPECT_EQ(sendControlCommand(control.path(), {"hw-stop"}, out, err), 1); // still answers
}

} // namespace
} // namespace brisel::busdriver::testing
