// brisel-busd as a process under control clients that hold, ignore or drop what it sends,
// and under limits the system sets it: it stays small, stays up and stops when told.

#include "blocking_events.h"
#include "brisel/busdriver/control.h"
#include "brisel/small_filesystem.h"
#include "brisel/test_runtime.h"
#include "busctl_process.h"
#include "control_stream.h"
#include "daemon_process.h"
#include "scoped_variable.h"
#include "signal_storm.h"
#include "wire_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <vector>

namespace brisel::busdriver::testing {
namespace {

using namespace std::chrono_literals;
using brisel::testing::waitUntil;

class BusDaemon : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon.waitServing()) << daemon.output(); }

    std::filesystem::path deviceSocket() const {
        return runtime.runtimeDir() / "devices" / "BriselAudioBus0";
    }

    // A log of 64 MiB of inputs, which takes seconds to render whole; or of fewer inputs of
    // 2 MiB each.
    void fillTheLog(int inputs = 32) {
        WireClient sender(deviceSocket());
        const int buffer = 8 << 20;
        ::setsockopt(sender.fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
        ASSERT_EQ(sender.open(), 0u);
        std::vector<std::byte> input(2u << 20);
        for (int i = 0; i < inputs; ++i) {
            std::fill(input.begin(), input.end(), std::byte(i));
            ASSERT_EQ(sender.require(IOCTL_SET_MIXER, input).status, ERROR_INVALID_PARAMETER);
        }
    }

    // Sends line on a new control connection and waits until the daemon has read it.
    wire::UniqueFd sendCommand(std::string_view line) {
        wire::UniqueFd fd = connectStream(controlSocketPath(0));
        EXPECT_TRUE(fd);
        EXPECT_TRUE(sendText(fd.get(), line));
        EXPECT_TRUE(waitUntil([&] { return allTaken(fd.get()); }, 10s));
        return fd;
    }

    // SIGTERM: the daemon closes every connection, removes its objects and ends with status
    // 0, whatever its clients do. It waits for none of them (a client that never reads would
    // hold it for ever), so only a broken daemon is still at work after this long; how soon
    // it is done is a benchmark's figure, not a verdict on a busy machine.
    void expectStopsWithoutWaitingForClients(const std::vector<wire::UniqueFd>& clients) {
        constexpr auto kPatience = 60s;
        ::kill(daemon.pid(), SIGTERM);
        auto closed = [](const wire::UniqueFd& fd) {
            pollfd polled{fd.get(), POLLRDHUP, 0};
            return !fd || ::poll(&polled, 1, 0) > 0;
        };
        const bool done = waitUntil(
            [&] {
                return !std::filesystem::exists(controlSocketPath(0)) &&
                       !std::filesystem::exists(deviceSocket()) &&
                       std::all_of(clients.begin(), clients.end(), closed);
            },
            kPatience);
        EXPECT_TRUE(done) << "the daemon was still at work long after SIGTERM";
        ASSERT_TRUE(waitUntil([&] { return !daemon.running(); }, kPatience)) << daemon.output();
        EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0)
            << daemon.output();
    }

    brisel::testing::TempRuntime runtime;
    DaemonProcess daemon{runtime.root() / "busd.out"};
};

// The longest runtime folder the daemon serves in: brisel-busctl's commands are answered.
TEST(BusDaemonInTheLongestRuntimeFolder, servesAndAnswersItsControlClient) {
    const brisel::testing::TempRuntime runtime(longestRuntimeFolder());
    DaemonProcess daemon(runtime.root() / "busd.out");
    ASSERT_TRUE(daemon.waitServing()) << daemon.output();
    std::ostringstream out, err;
    EXPECT_EQ(sendControlCommand(controlSocketPath(0), {"state"}, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("\"product_id\""), std::string::npos) << out.str();
}

struct TooLongCase {
    const char* name;
    std::size_t beyondTheLongest; // bytes of runtime folder past the longest served
    const char* refusal;
    const char* socket;    // the socket named, in the runtime folder
    bool relative = false; // the folder given relative to the daemon's working folder
};

class BusDaemonInATooLongRuntimeFolder : public ::testing::TestWithParam<TooLongCase> {};

// A runtime folder whose sockets do not all fit a socket address: the daemon refuses before
// it makes anything, with a line naming the path. A relative folder is judged, and named, by
// the absolute path it serves in.
TEST_P(BusDaemonInATooLongRuntimeFolder, refusesToStartNamingThePath) {
    const TooLongCase& c = GetParam();
    const brisel::testing::TempRuntime runtime(longestRuntimeFolder() + c.beyondTheLongest);
    const auto folder = c.relative ? runtime.runtimeDir().filename() : runtime.runtimeDir();
    std::optional<DaemonProcess> started;
    {
        const ScopedVariable given("BRISEL_RUNTIME_DIR", folder.string());
        started.emplace(runtime.root() / "busd.out", runtime.root());
    }
    DaemonProcess& daemon = *started;
    ASSERT_TRUE(waitUntil([&] { return !daemon.running(); }, 20s)) << daemon.output();
    EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 1) << daemon.output();
    const auto served =
        std::filesystem::canonical(runtime.root()) / runtime.runtimeDir().filename();
    const std::string line = std::string("brisel-busd: ") + c.refusal + ": " +
                             (served / "devices" / c.socket).string() + "\n";
    EXPECT_EQ(daemon.output(), line);
    EXPECT_FALSE(std::filesystem::exists(runtime.runtimeDir() / "devices" / "BriselAudioBus0"));
    EXPECT_FALSE(std::filesystem::exists(runtime.registryFile())) << "endpoints were published";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusDaemonInATooLongRuntimeFolder,
    ::testing::Values(TooLongCase{"oneByteTooLongForTheControlSocket", 1,
                                  "control socket path too long", "BriselAudioBus0.ctl"},
                      TooLongCase{"tooLongForTheDeviceSocket", 5, "device socket path too long",
                                  "BriselAudioBus0"},
                      TooLongCase{"relativeButTooLongOnceAbsolute", 1,
                                  "control socket path too long", "BriselAudioBus0.ctl", true}),
    [](const auto& info) { return info.param.name; });

struct ControlClientKind {
    const char* name;
    const char* line; // nothing: the client sends nothing
    bool hangsUp;     // closes as soon as the daemon has read its line
};

class BusDaemonClients : public BusDaemon,
                         public ::testing::WithParamInterface<ControlClientKind> {};

// Shut-down used to wait for each connection's whole log to be rendered, and a client that
// hung up did not end the rendering: tens of seconds after SIGTERM.
TEST_P(BusDaemonClients, sigtermEndsTheDaemonWithoutWaitingForThem) {
    fillTheLog();
    std::vector<wire::UniqueFd> clients;
    for (int i = 0; i < 4; ++i) {
        if (GetParam().line == nullptr) {
            clients.push_back(connectStream(controlSocketPath(0)));
            continue;
        }
        clients.push_back(sendCommand(GetParam().line));
        if (GetParam().hangsUp) {
            clients.back().reset();
        }
    }
    expectStopsWithoutWaitingForClients(clients);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusDaemonClients,
    ::testing::Values(ControlClientKind{"logNeverRead", "[\"log\"]\n", false},
                      ControlClientKind{"followNeverRead", "[\"log\",\"--follow\"]\n", false},
                      ControlClientKind{"logHungUp", "[\"log\"]\n", true},
                      ControlClientKind{"followHungUp", "[\"log\",\"--follow\"]\n", true},
                      ControlClientKind{"silent", nullptr, false}),
    [](const auto& info) { return info.param.name; });

// Each `log` client used to get the whole log rendered in memory before its first byte.
TEST_F(BusDaemon, clientsThatDoNotReadTheLogHoldLittleMemory) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps a shadow of all memory the daemon touches";
#endif
    fillTheLog();
    const long before = daemon.residentKiB();
    ASSERT_GT(before, 0);
    std::vector<wire::UniqueFd> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(sendCommand("[\"log\"]\n"));
    }
    // Each is being written to, and the daemon waits on it with the rest of the log unsent.
    for (const wire::UniqueFd& fd : clients) {
        EXPECT_TRUE(waitUntil([&] { return queuedForReading(fd.get()) > 0; }, 60s));
    }
    const long grownKiB = daemon.residentKiB() - before;
    EXPECT_LT(grownKiB, 48l << 10) << "resident memory grew by " << (grownKiB >> 10) << " MiB";
    expectStopsWithoutWaitingForClients(clients);
}

// The answer to line on a new control connection, read until the daemon closes it; nothing
// when that has not happened by the deadline.
std::optional<std::string> answerBefore(std::string_view line,
                                        std::chrono::steady_clock::time_point deadline) {
    const wire::UniqueFd fd = connectStream(controlSocketPath(0));
    if (!fd || !sendText(fd.get(), line)) {
        return std::nullopt;
    }
    std::string answer;
    char chunk[4096];
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd polled{fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        const ssize_t got = ::recv(fd.get(), chunk, sizeof(chunk), 0);
        if (got <= 0) {
            return answer;
        }
        answer.append(chunk, static_cast<std::size_t>(got));
    }
}

// A host's shared input area, mapped.
class InputArea {
public:
    explicit InputArea(WireClient& host) {
        Reply reply = host.require(IOCTL_ASIO_GET_SHARED_BUFFERS, {}, 32);
        if (reply.status == 0 && !reply.fds.empty()) {
            void* mapped =
                ::mmap(nullptr, kSharedAreaBytes, PROT_READ, MAP_SHARED, reply.fds[0].get(), 0);
            samples_ = mapped == MAP_FAILED ? nullptr : static_cast<const int32_t*>(mapped);
        }
    }
    ~InputArea() {
        if (samples_ != nullptr) {
            ::munmap(const_cast<int32_t*>(samples_), kSharedAreaBytes);
        }
    }
    InputArea(const InputArea&) = delete;
    InputArea& operator=(const InputArea&) = delete;

    bool mapped() const { return samples_ != nullptr; }
    // Whether the clock has written a tone into half 1 of input 1, which it does only once
    // it has signalled half 0.
    bool secondHalfWritten(uint32_t frames) const {
        return std::any_of(samples_ + frames, samples_ + 2 * frames,
                           [](int32_t sample) { return sample != 0; });
    }

private:
    const int32_t* samples_ = nullptr;
};

class BusDaemonBlockingEvents : public BusDaemon, public ::testing::WithParamInterface<bool> {};

// A host that made its events blocking again and filled them held the clock in its write:
// `state` and every later control request waited for good, and SIGTERM never ended the
// daemon, asked for something or not.
TEST_P(BusDaemonBlockingEvents, stateIsAnsweredAndSigtermEndsTheDaemon) {
    const bool askState = GetParam();
    constexpr uint32_t kFrames = 64;
    WireClient host(deviceSocket());
    ASSERT_EQ(host.open(), 0u);
    ASSERT_EQ(host.require(IOCTL_SET_BUFFER_SIZE, u32(kFrames)).status, 0u);
    const InputArea input(host);
    ASSERT_TRUE(input.mapped());
    BlockingEvents events;
    ASSERT_TRUE(events.handOver(host));
    ASSERT_EQ(host.require(IOCTL_ASIO_START).status, 0u);
    ASSERT_TRUE(waitUntil([&] { return input.secondHalfWritten(kFrames); }, 10s))
        << "the clock stopped at the host's events";
    if (askState) {
        const auto answer = answerBefore("[\"state\"]\n", std::chrono::steady_clock::now() + 60s);
        ASSERT_TRUE(answer) << "state was not answered";
        EXPECT_EQ(answer->rfind("{\"ok\":true}\n", 0), 0u) << *answer;
        EXPECT_NE(answer->find("\"running\":true"), std::string::npos) << *answer;
    }
    expectStopsWithoutWaitingForClients({});
}

INSTANTIATE_TEST_SUITE_P(Table, BusDaemonBlockingEvents, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "askedState" : "noRequest"; });

// Threads of process pid that do not block signal.
int threadsTaking(pid_t pid, int signal) {
    int taking = 0;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) {
                const uint64_t blocked = std::stoull(line.substr(7), nullptr, 16);
                taking += (blocked >> (signal - 1)) & 1 ? 0 : 1;
            }
        }
    }
    return taking;
}

// The daemon cuts writes to a host's events short with SIGURG, whose handler interrupts. Sent
// from outside, it reached any thread: control connections took an interrupted wait for a
// client that had sent nothing, and dropped it.
TEST_F(BusDaemon, aSignalStormFromOutsideDropsNoControlClient) {
    if (!brisel::testing::emulatorWords().empty()) {
        GTEST_SKIP() << "the emulator takes the signals on threads of its own, with masks of its "
                        "own";
    }
    WireClient host(deviceSocket());
    ASSERT_EQ(host.open(), 0u);
    ASSERT_EQ(host.require(IOCTL_SET_BUFFER_SIZE, u32(64)).status, 0u);
    std::array<wire::UniqueFd, 3> events;
    int fds[3];
    for (int i = 0; i < 3; ++i) {
        events[i].reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        fds[i] = events[i].get();
    }
    ASSERT_EQ(host.require(IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(24), 1, fds).status, 0u);
    ASSERT_EQ(host.require(IOCTL_ASIO_START).status, 0u);
    EXPECT_LE(threadsTaking(daemon.pid(), SIGURG), 1) << "only the clock takes it";
    const pid_t pid = daemon.pid();
    // As fast as it goes: a thread that has one pending passes the next to another.
    SignalStorm storm([pid] { ::kill(pid, SIGURG); });
    for (const char* line : {"[\"state\"]\n", "[\"log\"]\n"}) {
        for (int i = 0; i < 10; ++i) {
            const auto answer = answerToLineInPieces(controlSocketPath(0), line, storm);
            ASSERT_TRUE(answer) << line << " round " << i << ": dropped";
            EXPECT_EQ(answer->rfind("{\"ok\":true}\n", 0), 0u) << *answer;
        }
    }
    const auto state = answerBefore("[\"state\"]\n", std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(state);
    EXPECT_NE(state->find("\"running\":true"), std::string::npos) << "the stream goes on";
    EXPECT_TRUE(daemon.running());
}

bool readable(int fd) {
    pollfd polled{fd, POLLIN, 0};
    return ::poll(&polled, 1, 0) > 0;
}

// A control connection the daemon found no thread for ended it with std::terminate.
TEST_F(BusDaemon, aConnectionWithoutRoomForItsThreadIsRefusedAndTheDaemonStaysUp) {
    if (!brisel::testing::emulatorWords().empty()) {
        GTEST_SKIP() << "an address-space limit would bind the emulator, not the daemon";
    }
    // Room for about two more thread stacks.
    daemon.limit(RLIMIT_AS, static_cast<rlim_t>(daemon.addressSpaceKiB() + (20 << 10)) << 10);
    std::vector<wire::UniqueFd> silent;
    for (int i = 0; i < 12; ++i) {
        silent.push_back(connectStream(controlSocketPath(0)));
        ASSERT_TRUE(silent.back());
    }
    std::string refusal;
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(silent.begin(), silent.end(),
                               [](const wire::UniqueFd& fd) { return readable(fd.get()); });
        },
        20s));
    EXPECT_TRUE(daemon.running()) << daemon.output();
    for (const wire::UniqueFd& fd : silent) {
        char text[256] = {};
        if (readable(fd.get()) && ::recv(fd.get(), text, sizeof(text) - 1, 0) > 0) {
            refusal = text;
            break;
        }
    }
    EXPECT_EQ(refusal.rfind(R"({"ok":false,"error":"cannot serve the connection: )", 0), 0u)
        << refusal;
    // Once the silent ones have gone, their room serves the next command.
    silent.clear();
    std::ostringstream out, err;
    EXPECT_TRUE(waitUntil(
        [&] {
            out.str({});
            return sendControlCommand(controlSocketPath(0), {"state"}, out, err) == 0;
        },
        20s))
        << err.str();
    EXPECT_TRUE(daemon.running()) << daemon.output();
}

// A full log of small entries: 10,000 lines, about 900 KB, several times what the control
// socket's queue holds.
void fillTheLogWithSmallEntries(const std::filesystem::path& deviceSocket) {
    WireClient sender(deviceSocket);
    ASSERT_EQ(sender.open(), 0u);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(sender.require(IOCTL_SET_MASTER_MUTE, bytes({i & 1})).status, 0u);
    }
}

struct ReaderPace {
    const char* name;
    std::chrono::milliseconds firstPause;
    std::size_t perTick;
};
void PrintTo(const ReaderPace& pace, std::ostream* os) {
    *os << pace.name;
}

class BusctlSlowReaders : public BusDaemon, public ::testing::WithParamInterface<ReaderPace> {};

// busctl wrote each line out as it came, so a reader slower than the daemon's limit stopped
// it reading the socket: the daemon dropped it, and busctl took the cut for the end (3016 of
// 10,000 lines, status 0).
TEST_P(BusctlSlowReaders, getTheWholeLog) {
    fillTheLogWithSmallEntries(deviceSocket());
    std::ostringstream fast, ignored;
    ASSERT_EQ(sendControlCommand(controlSocketPath(0), {"log"}, fast, ignored), 0);
    const std::string expected = fast.str();
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 10000);

    BusctlProcess busctl({"log"}, runtime.root() / "busctl.err");
    busctl.readAtPace(GetParam().firstPause, GetParam().perTick, 100ms, 300s);
    EXPECT_EQ(busctl.exitStatus(60s), 0) << busctl.errors();
    EXPECT_EQ(busctl.errors(), "");
    EXPECT_EQ(std::count(busctl.output().begin(), busctl.output().end(), '\n'), 10000);
    EXPECT_TRUE(busctl.output() == expected) << "the lines differ from a fast reader's";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusctlSlowReaders,
    ::testing::Values(
        // A pager that shows nothing for longer than the daemon's limit, then everything.
        ReaderPace{"pagerThatWaits", kControlWriteLimit + 1000ms, std::size_t(1) << 30},
        // A pipe that steadily takes 80 KiB a second.
        ReaderPace{"steady80KiBPerSecond", 0ms, 8 * 1024}),
    [](const auto& info) { return info.param.name; });

// busctl took the end of the connection for the end of the answer: a daemon that died
// mid-answer left a cut log and status 0.
TEST_F(BusDaemon, busctlReportsAnAnswerCutByTheDaemonsDeath) {
    fillTheLog();
    const auto spillFolder = runtime.root() / "tmp";
    std::filesystem::create_directory(spillFolder);
    const ScopedVariable tmp("TMPDIR", spillFolder.string());
    BusctlProcess busctl({"log"}, runtime.root() / "busctl.err");
    // busctl moves the answer to its file once the first 8 MiB of the 128 MiB that the log
    // renders to have come: the answer is well under way. Stopped, busctl can take no more
    // than the socket's queue of the rest, so the kill lands mid-answer. Only that file holds
    // megabytes: a sanitizer's runtime opens one of its own there at the start.
    const auto spilling = [&] {
        std::error_code ec;
        const auto fds = std::filesystem::path("/proc") / std::to_string(busctl.pid()) / "fd";
        for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
            const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
            const auto size = std::filesystem::file_size(fd.path(), ec);
            if (target.starts_with(spillFolder.string()) && !ec && size >= (1u << 20)) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(spilling, 120s)) << busctl.errors();
    ::kill(busctl.pid(), SIGSTOP);
    ::kill(daemon.pid(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !daemon.running(); }, 60s));
    ::kill(busctl.pid(), SIGCONT);
    while (busctl.take(std::size_t(1) << 30, 100ms)) {
    }
    EXPECT_EQ(busctl.exitStatus(120s), 1);
    EXPECT_EQ(busctl.errors(), "the device ended its answer early: the output is incomplete\n");
}

// Standard output on /dev/full, where every write fails for want of room.
bool outputToAFullDevice() {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    return full >= 0 && ::dup2(full, STDOUT_FILENO) == STDOUT_FILENO;
}

// Standard output on a new file in a 1 MiB tmpfs mounted on folder, which only this process
// sees. Fails where no file system can be mounted (without the privilege).
bool outputToASmallFilesystem(const char* folder, const char* file) {
    if (!brisel::testing::mountSmallFilesystem(folder, "size=1m")) {
        return false;
    }
    const int out = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return out >= 0 && ::dup2(out, STDOUT_FILENO) == STDOUT_FILENO;
}

enum class Sink { fullDevice, smallFilesystem };

struct LostOutputCase {
    const char* name;
    std::vector<std::string> words;
    int bigInputs; // inputs of 2 MiB logged, each a line of 4 MiB
    Sink sink;
};
void PrintTo(const LostOutputCase& c, std::ostream* os) {
    *os << c.name;
}

class BusctlLostOutput : public BusDaemon, public ::testing::WithParamInterface<LostOutputCase> {};

// busctl never looked at its output stream: an answer written to a full device or file
// system was lost, and busctl ended with status 0 and no word of it. A follower must end
// at its first lost line, not go on until the daemon stops.
TEST_P(BusctlLostOutput, isAnErrorWithALine) {
    const LostOutputCase& c = GetParam();
    fillTheLog(c.bigInputs);
    {
        WireClient sender(deviceSocket());
        ASSERT_EQ(sender.open(), 0u);
        ASSERT_EQ(sender.require(IOCTL_SET_MASTER_MUTE, bytes({1})).status, 0u);
    }
    const auto small = runtime.root() / "small";
    std::filesystem::create_directory(small);
    const std::string folder = small.string();
    const std::string file = (small / "out").string();
    const std::function<bool()> sink =
        c.sink == Sink::fullDevice ? std::function<bool()>(outputToAFullDevice) : [&] {
            return outputToASmallFilesystem(folder.c_str(), file.c_str());
        };
    BusctlProcess busctl(c.words, runtime.root() / "busctl.err", sink);
    // A follower ends by itself at its first lost line, long before this on a loaded machine;
    // one that went on would end only with the daemon.
    const bool follower = c.words.back() == "--follow";
    const int status = busctl.exitStatus(follower ? 30s : 60s);
    if (status == BusctlProcess::kNotStarted) {
        GTEST_SKIP() << "no file system can be mounted here";
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(busctl.errors(), "cannot write the output: No space left on device\n");
    if (follower) {
        EXPECT_TRUE(daemon.running()) << "the follower ended with the daemon\n" << daemon.output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusctlLostOutput,
    ::testing::Values(
        LostOutputCase{"stateIntoAFullDevice", {"state"}, 0, Sink::fullDevice},
        LostOutputCase{"listIntoAFullDevice", {"list"}, 0, Sink::fullDevice},
        LostOutputCase{"aSmallLogIntoAFullDevice", {"log"}, 0, Sink::fullDevice},
        // Over the 8 MiB busctl holds in memory: the answer comes back from its file.
        LostOutputCase{"aLogHeldInTheFileIntoAFullDevice", {"log"}, 3, Sink::fullDevice},
        LostOutputCase{"aFollowerIntoAFullDevice", {"log", "--follow"}, 0, Sink::fullDevice},
        LostOutputCase{"aLogIntoASmallFileSystem", {"log"}, 1, Sink::smallFilesystem},
        LostOutputCase{"aLogHeldInTheFileIntoASmallFileSystem", {"log"}, 3, Sink::smallFilesystem},
        LostOutputCase{
            "aFollowerIntoASmallFileSystem", {"log", "--follow"}, 1, Sink::smallFilesystem}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace brisel::busdriver::testing
