// Hostile and careless local clients: the device and its control socket stay up, bounded
// and correct whatever a client hands over, holds or forgets.

#include "brisel/busdriver/control.h"
#include "device_fixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

TEST(BusSecondServer, refusesASocketThatAnotherServerListensOn) {
    brisel::testing::TempRuntime runtime;
    Device device;
    std::filesystem::create_directories(device.socketPath().parent_path());
    const wire::UniqueFd foreign = wire::listenSeqpacket(device.socketPath().c_str());
    ASSERT_TRUE(foreign);
    EXPECT_THROW(device.start(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(device.socketPath()));
}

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

struct StuckControlClient {
    const char* name;
    const char* line; // sent, then nothing is read; empty: nothing is sent either
};

class BusStuckControl : public BusDevice,
                        public ::testing::WithParamInterface<StuckControlClient> {};

wire::UniqueFd connectStream(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    wire::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return {};
    }
    return fd;
}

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
