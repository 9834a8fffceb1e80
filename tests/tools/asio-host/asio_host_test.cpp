// asio-host as a host runs it: registration through the library's exports, and streaming
// from the registry against the simulated bus driver in this process.

#include "asio_test_support.h"
#include "brisel/busdriver/control.h"
#include "brisel/busdriver/device.h"
#include "brisel/child_process.h"
#include "brisel/test_runtime.h"
#include "daemon_process.h"
#include "scoped_variable.h"
#include "wire_client.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>

namespace {

using brisel::asio::testing::PanelStatusServer;
using brisel::asio::testing::sendPipeToAsio;
using brisel::asio::testing::waitUntil;
using brisel::busdriver::Device;
using brisel::busdriver::testing::DaemonProcess;
using brisel::busdriver::testing::ScopedVariable;

// How long a test waits for what a host does: a host started under an emulator on a busy
// machine takes seconds to stream; only a broken one takes this long.
constexpr std::chrono::seconds kPatience{60};

struct HostRun {
    int exitCode = -1;
    std::string output;
    bool contains(const std::string& text) const { return output.find(text) != std::string::npos; }
};

// Runs asio-host with the given arguments, after the shell words in before (a folder to
// change to, variables); its diagnostics (standard error) are dropped.
HostRun runHost(const std::string& arguments, const std::string& before = {}) {
    const std::string command = before + brisel::testing::programCommand(BRISEL_ASIO_HOST) + " " +
                                arguments + " 2>/dev/null";
    HostRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// asio-host as a process of the test. It streams until stop() unless its arguments give it
// a length: SIGTERM ends its stream as the end of --seconds does, so a test need not race
// the host's own length. before: as for runHost. A host that does not end is killed, and
// the run reports exit code -1.
class HostProcess {
public:
    explicit HostProcess(const std::string& arguments, const std::string& before = {}) {
        const std::string command = "echo $$; " + before + "exec " +
                                    brisel::testing::programCommand(BRISEL_ASIO_HOST) +
                                    " --seconds 600 " + arguments + " 2>/dev/null";
        pipe_ = ::popen(command.c_str(), "r");
        // Byte by byte from the descriptor, which is read from then on: the stream's buffer
        // would take what the host prints next.
        std::string pid;
        char c = 0;
        while (pipe_ != nullptr && ::read(fileno(pipe_), &c, 1) == 1 && c != '\n') {
            pid += c;
        }
        pid_ = static_cast<pid_t>(std::atol(pid.c_str()));
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() { stop(); }

    // Ends the host and gives what it printed and its exit status.
    HostRun stop() {
        requestStop();
        return end();
    }

    // Asks the host to end its stream, as a user's Ctrl-C does; end() waits for it.
    void requestStop() {
        if (pipe_ != nullptr && pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
    }

    // What the host printed and its exit status, once it has ended by itself.
    HostRun end() {
        HostRun run;
        if (pipe_ == nullptr) {
            return run;
        }
        const int fd = fileno(pipe_);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        char buffer[4096];
        for (;;) {
            pollfd readable{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int ready =
                left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                ::kill(pid_, SIGKILL); // a host that hangs fails its test, not the suite
                break;
            }
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
        const int status = ::pclose(std::exchange(pipe_, nullptr));
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

private:
    FILE* pipe_ = nullptr;
    pid_t pid_ = -1;
};

std::size_t requestsWithCode(const Device& device, uint32_t code) {
    std::size_t n = 0;
    for (const auto& entry : device.log()) {
        n += entry.code == code ? 1 : 0;
    }
    return n;
}

bool keyExists(HKEY root, const char* key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

class AsioHost : public ::testing::Test {
protected:
    AsioHost() = default;
    explicit AsioHost(std::size_t runtimeLength) : runtime(runtimeLength) {}
    explicit AsioHost(brisel::busdriver::DeviceOptions options) : device(std::move(options)) {}

    void SetUp() override {
        device.start();
        control.start(); // the host reads the device's half stamps through it
        const HostRun registered = runHost(std::string("--register --driver ") + BRISEL_ASIO_DLL);
        ASSERT_EQ(registered.exitCode, 0) << registered.output;
    }

    brisel::testing::TempRuntime runtime;
    Device device;
    brisel::busdriver::ControlServer control{device, 0};
};

// The figures of the --stats line, by name.
std::optional<uint64_t> statsFigure(const HostRun& run, const std::string& name) {
    const std::size_t at = run.output.find("\"" + name + "\":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(run.output.c_str() + at + name.size() + 3, nullptr, 10);
}

TEST_F(AsioHost, registersAndUnregistersThroughTheLibrarysExports) {
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Brisel Audio"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT,
                          "CLSID\\{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}\\InprocServer32"));
    const HostRun removed = runHost(std::string("--unregister --driver ") + BRISEL_ASIO_DLL);
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Brisel Audio"));
    const HostRun host = runHost("--seconds 0");
    EXPECT_EQ(host.exitCode, 2);
    EXPECT_TRUE(host.contains("Brisel Audio is not registered under SOFTWARE\\ASIO"));
}

TEST_F(AsioHost, streamsAToneAndReportsItsStatistics) {
    HostProcess host("--rate 48000 --buffer 256 --inputs 2 --outputs 4 --stats");
    // The tone the host writes reaches the device's playback meters while it streams.
    EXPECT_TRUE(waitUntil([&] { return device.meters().asioOut[0] > 0; }, kPatience));
    const HostRun run = host.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.contains("driver: Brisel ASIO, version 1\n"));
    EXPECT_TRUE(run.contains("channels: 12 in, 12 out\n"));
    EXPECT_TRUE(run.contains("buffers: 2 in, 4 out, 256 frames; latencies 224 in, 272 out\n"));
    EXPECT_TRUE(run.contains("start: 0\n"));
    EXPECT_TRUE(run.contains("{\"bufferSwitches\":")) << run.output;
    EXPECT_FALSE(run.contains("\"bufferSwitches\":0,"));
    // Every switch found the device's signal of its half.
    EXPECT_EQ(statsFigure(run, "wrongHalves"), 0u) << run.output;
    EXPECT_TRUE(run.contains("buffer 256 frames differs from the device's 512: the device runs "
                             "at its own\n"))
        << run.output;

    bool sawEvents = false;
    for (const auto& entry : device.log()) {
        if (entry.code == IOCTL_ASIO_SET_EVENTS && !entry.input.empty()) {
            EXPECT_EQ(entry.input.size(), 3 * sizeof(void*)) << "the host build's handle size";
            sawEvents = true;
        }
    }
    EXPECT_TRUE(sawEvents);
    EXPECT_EQ(requestsWithCode(device, IOCTL_ASIO_START), 1u);
    EXPECT_GE(requestsWithCode(device, IOCTL_ASIO_STOP), 1u);
    EXPECT_FALSE(device.streamStatus().running);
}

// Only the halves up to the host's own last switch were judged: a host whose events got lost
// reported the halves it never got as none, and called the stream healthy.
TEST_F(AsioHost, aHostStarvedOfItsEventsCountsTheHalvesItNeverGot) {
    HostProcess host("--stats");
    ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled > 10; }, kPatience));
    device.starveEvents(true);
    const uint64_t takenAt = device.streamStatus().halvesSignalled;
    ASSERT_TRUE(
        waitUntil([&] { return device.streamStatus().halvesSignalled > takenAt + 20; }, kPatience));
    // Every one of these lies inside the host's run, which ends once it has the signal.
    const uint64_t starved = device.streamStatus().halvesSignalled - takenAt;
    const HostRun run = host.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto missed = statsFigure(run, "hostMissedHalves");
    ASSERT_TRUE(missed) << run.output;
    // The last period of the run is not judged.
    EXPECT_GE(*missed + 1, starved) << run.output;
}

// The switches made, from the host's "switches: N, ..." line.
std::optional<uint64_t> switchesMade(const HostRun& run) {
    const std::string label = "\nswitches: ";
    const std::size_t at = run.output.find(label);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(run.output.c_str() + at + label.size(), nullptr, 10);
}

enum class WhileStreaming { nothing, eventsTakenLate, rateRaisedAtAReset };

struct DeviceRateCase {
    const char* name;
    uint32_t sampleRate; // the device's at the start; the host is given no rate
    uint32_t bufferSize;
    WhileStreaming during;
};
void PrintTo(const DeviceRateCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioHostAtTheDevicesRate : public AsioHost,
                                 public ::testing::WithParamInterface<DeviceRateCase> {};

// The host kept room for the switches of the rate it asked for, not of the one the driver
// reported: at 96000 Hz it kept about two thirds of them, and the halves after the last one
// kept were never judged, a starved host's misses among them.
TEST_P(AsioHostAtTheDevicesRate, judgesEverySwitchOfTheRun) {
    const DeviceRateCase& c = GetParam();
    device.updateState([&](auto& state) {
        state.sampleRate = c.sampleRate;
        state.bufferSize = c.bufferSize;
    });
    if (c.during == WhileStreaming::eventsTakenLate && !brisel::testing::emulatorWords().empty()) {
        // Emulated, a run makes too few halves to pass the room a rate-blind host kept.
        GTEST_SKIP() << "the halves never pass the room under an emulator";
    }
    auto host = std::async(std::launch::async, [] { return runHost("--seconds 4 --stats"); });
    uint64_t takenAt = 0;
    if (c.during == WhileStreaming::eventsTakenLate) {
        // Past the room the host kept for a run at its own default rate.
        ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled > 1100; },
                              std::chrono::milliseconds(20000)));
        device.starveEvents(true);
        takenAt = device.streamStatus().halvesSignalled;
    } else if (c.during == WhileStreaming::rateRaisedAtAReset) {
        ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled > 20; }));
        device.updateState([](auto& state) {
            state.sampleRate = 192000;
            state.bufferSize = 128;
        });
        ASSERT_TRUE(device.hardwareStop()); // the host starts again, at the new rate
    }
    const HostRun run = host.get();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.contains("sample rate: " + std::to_string(c.sampleRate) + "\n")) << run.output;
    const auto made = switchesMade(run);
    ASSERT_TRUE(made) << run.output;
    EXPECT_EQ(statsFigure(run, "bufferSwitches"), made) << run.output;
    if (c.during == WhileStreaming::eventsTakenLate) {
        const uint64_t starved = device.streamStatus().halvesSignalled - takenAt;
        ASSERT_GT(starved, 20u) << run.output;
        const auto missed = statsFigure(run, "hostMissedHalves");
        ASSERT_TRUE(missed) << run.output;
        // As above: halves after the host's own stop can fall outside the count.
        EXPECT_GE(*missed * 2, starved) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AsioHostAtTheDevicesRate,
                         ::testing::Values(DeviceRateCase{"deviceAt96000", 96000, 256,
                                                          WhileStreaming::nothing},
                                           DeviceRateCase{"deviceAt96000StarvedLate", 96000, 256,
                                                          WhileStreaming::eventsTakenLate},
                                           DeviceRateCase{"rateRaisedAtAReset", 48000, 512,
                                                          WhileStreaming::rateRaisedAtAReset}),
                         [](const auto& info) { return info.param.name; });

// The end of a run as a busy machine makes it: the loop reads the clock late (a slow fetch
// of the stamps) and the stop is slow to end the stream. The switches of that time were
// counted as the run's, and the run was judged up to the late look at the clock, with every
// half after its length taken for one the host missed.
struct LateEndCase {
    const char* name;
    bool endedBySignal; // else at its length
};
void PrintTo(const LateEndCase& c, std::ostream* os) {
    *os << c.name;
}

// The clock of the device's half stamps and of the host's switches (CLOCK_MONOTONIC).
int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class AsioHostLateEnd : public AsioHost, public ::testing::WithParamInterface<LateEndCase> {};

TEST_P(AsioHostLateEnd, countsAndJudgesOnlyTheSwitchesOfItsRun) {
    constexpr int64_t kPauseNs = 2'000'000'000;
    constexpr int64_t kLengthNs = 500'000'000;
    const bool bySignal = GetParam().endedBySignal;
    HostProcess host(std::string("--stats --late-clock-read 2000 --slow-stop 2000") +
                     (bySignal ? "" : " --seconds 0.5"));
    uint64_t startSeq = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& entry : device.log()) {
                if (entry.code == IOCTL_ASIO_START) {
                    startSeq = entry.seq;
                    return true;
                }
            }
            return false;
        },
        kPatience));
    if (bySignal) {
        ASSERT_TRUE(
            waitUntil([&] { return device.streamStatus().halvesSignalled > 20; }, kPatience));
        host.requestStop();
    }
    // The stop withdraws the events: the run ended at least the slow stop before that.
    int64_t withdrawnNs = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& entry : device.log(startSeq)) {
                if (entry.code == IOCTL_ASIO_SET_EVENTS && entry.input.empty()) {
                    withdrawnNs = monotonicNs();
                    return true;
                }
            }
            return false;
        },
        kPatience));
    const HostRun run = host.end();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto stamps = device.halfStamps();
    ASSERT_FALSE(stamps.empty());
    // The host started before the first half, so its length ends before the first half's
    // time plus its length.
    const int64_t runEndsBy =
        std::min(bySignal ? INT64_MAX : stamps.front().ns + kLengthNs, withdrawnNs - kPauseNs);
    // Every switch counted answers a half of the run, and only those can be missed.
    const auto halvesOfTheRun = static_cast<uint64_t>(std::count_if(
        stamps.begin(), stamps.end(), [&](const auto& stamp) { return stamp.ns <= runEndsBy; }));
    const auto switches = statsFigure(run, "bufferSwitches");
    const auto missed = statsFigure(run, "hostMissedHalves");
    ASSERT_TRUE(switches && missed) << run.output;
    EXPECT_GT(*switches, 0u) << run.output;
    EXPECT_LE(*switches, halvesOfTheRun) << "switches after the run's end\n" << run.output;
    EXPECT_LE(*missed, halvesOfTheRun) << "halves after the run's end judged\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Table, AsioHostLateEnd,
                         ::testing::Values(LateEndCase{"atItsLength", false},
                                           LateEndCase{"bySignal", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AsioHost, bufferDefaultsToTheDevicesPreferredSize) {
    device.updateState([](auto& state) { state.bufferSize = 128; });
    const HostRun run = runHost("--seconds 0");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.contains(", 128 frames; latencies")) << run.output;
    EXPECT_FALSE(run.contains("differs from the device's")) << run.output;
}

// Deferred: the host's own thread answers the reset request; inline: the driver's thread
// that raised it (the audio thread for a hardware stop, the pipe thread for a panel).
class AsioHostReset : public AsioHost, public ::testing::WithParamInterface<const char*> {
protected:
    std::string mode() const { return GetParam(); }
    std::string flags() const { return mode() == "inline" ? " --reset-inline" : ""; }
    // Halves the device signals after the host started again.
    bool streamsAgain() {
        const uint64_t signalled = device.streamStatus().halvesSignalled;
        return waitUntil(
            [&] {
                return device.streamStatus().running &&
                       device.streamStatus().halvesSignalled > signalled + 20;
            },
            kPatience);
    }
};

TEST_P(AsioHostReset, answersAHardwareStopByRecreatingBuffers) {
    HostProcess host("--stats" + flags());
    ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled > 4; }, kPatience));
    ASSERT_TRUE(device.hardwareStop());
    EXPECT_TRUE(streamsAgain());
    const HostRun run = host.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.contains("reset request (" + mode() + ")\n")) << run.output;
    EXPECT_TRUE(run.contains("start after reset: 0\n")) << run.output;
    EXPECT_TRUE(run.contains("\"resetRequests\":1,")) << run.output;
    EXPECT_EQ(statsFigure(run, "wrongHalves"), 0u) << run.output;
    EXPECT_EQ(requestsWithCode(device, IOCTL_ASIO_START), 2u);
}

TEST_P(AsioHostReset, panelResetRequestsRestartTheStreamEveryTime) {
    HostProcess host(flags());
    ASSERT_TRUE(waitUntil([&] { return device.streamStatus().running; }, kPatience));
    for (int request = 1; request <= 2; ++request) {
        const std::size_t starts = requestsWithCode(device, IOCTL_ASIO_START);
        ASSERT_TRUE(waitUntil(sendPipeToAsio, kPatience))
            << "request " << request << ": reset pipe served";
        ASSERT_TRUE(waitUntil([&] { return requestsWithCode(device, IOCTL_ASIO_START) > starts; },
                              kPatience))
            << "request " << request;
        EXPECT_TRUE(streamsAgain()) << "request " << request;
    }
    const HostRun run = host.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.contains("reset request (" + mode() + ")\n")) << run.output;
    EXPECT_TRUE(run.contains("start after reset: 0\n")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Answered, AsioHostReset, ::testing::Values("deferred", "inline"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(AsioHost, controlPanelAndReleaseReachThePanel) {
    PanelStatusServer panel;
    const HostRun run = runHost("--control-panel --seconds 0 --buffer 128");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.contains("controlPanel: 0\n"));
    ASSERT_TRUE(panel.waitForMessages(3));
    const auto messages = panel.messages();
    EXPECT_EQ(PanelStatusServer::decode(messages[0]),
              (std::array<uint32_t, 5>{0, 1024, 44100, 1, 1}));
    EXPECT_EQ(PanelStatusServer::decode(messages[1]),
              (std::array<uint32_t, 5>{128, 1024, 44100, 1, 0}));
    EXPECT_EQ(PanelStatusServer::decode(messages[2]),
              (std::array<uint32_t, 5>{128, 1024, 44100, 0, 0}));
}

// The longest runtime folder a server serves in: the interface entry's path is then far
// too long for a socket address, and the panel's pipes are too.
class AsioHostInTheLongestRuntimeFolder : public AsioHost {
protected:
    AsioHostInTheLongestRuntimeFolder() : AsioHost(brisel::busdriver::longestRuntimeFolder()) {}
};

TEST_F(AsioHostInTheLongestRuntimeFolder, findsItsDeviceStreamsAndReachesThePanel) {
    ASSERT_EQ(runtime.runtimeDir().native().size(), brisel::busdriver::longestRuntimeFolder());
    PanelStatusServer panel;
    HostProcess host("--buffer 128 --stats");
    EXPECT_TRUE(waitUntil([&] { return device.meters().asioOut[0] > 0; }, kPatience));
    const HostRun run = host.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.contains("No active device interfaces found")) << run.output;
    EXPECT_TRUE(run.contains("start: 0\n")) << run.output;
    EXPECT_FALSE(run.contains("\"bufferSwitches\":0,")) << run.output;
    EXPECT_EQ(statsFigure(run, "wrongHalves"), 0u) << run.output;
    EXPECT_EQ(requestsWithCode(device, IOCTL_ASIO_START), 1u);
    // The driver's status messages, started and then stopped, reach the panel's pipe.
    ASSERT_TRUE(panel.waitForMessages(2)) << panel.messages().size();
    const auto messages = panel.messages();
    EXPECT_EQ(PanelStatusServer::decode(messages.front())[3], 1u);
    EXPECT_EQ(PanelStatusServer::decode(messages.back())[3], 0u);
}

// brisel-busd given its runtime folder relative to its working folder linked the interface
// entry to the device socket by that relative path, which resolves from the entry's own
// folder: the host found no device interface, given the folder relative or absolute.
class AsioHostWithADaemonInARelativeRuntimeFolder : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const HostRun registered = runHost(std::string("--register --driver ") + BRISEL_ASIO_DLL);
        ASSERT_EQ(registered.exitCode, 0) << registered.output;
        {
            const ScopedVariable relative("BRISEL_RUNTIME_DIR", folderName());
            daemon.emplace(runtime.root() / "busd.out", runtime.root());
        }
        ASSERT_TRUE(daemon->waitServing()) << daemon->output();
    }
    std::string folderName() const { return runtime.runtimeDir().filename().string(); }

    brisel::testing::TempRuntime runtime;
    std::optional<DaemonProcess> daemon;
};

// The halves the daemon has signalled in its stream, from its control socket's state.
uint64_t daemonHalvesSignalled() {
    std::ostringstream out, err;
    if (brisel::busdriver::sendControlCommand(brisel::busdriver::controlSocketPath(0), {"state"},
                                              out, err) != 0) {
        return 0;
    }
    const std::string label = "\"halves_signalled\":";
    const std::string text = out.str();
    const std::size_t at = text.find(label);
    return at == std::string::npos ? 0
                                   : std::strtoull(text.c_str() + at + label.size(), nullptr, 10);
}

TEST_P(AsioHostWithADaemonInARelativeRuntimeFolder, findsItsDeviceAndStreams) {
    const bool hostRelative = GetParam();
    const std::string before = hostRelative ? "cd '" + runtime.root().string() +
                                                  "' && BRISEL_RUNTIME_DIR=" + folderName() + " "
                                            : "";
    HostProcess host("--buffer 128 --stats", before);
    EXPECT_TRUE(waitUntil([] { return daemonHalvesSignalled() > 20; }, kPatience));
    const HostRun run = host.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.contains("No active device interfaces found")) << run.output;
    EXPECT_TRUE(run.contains("start: 0\n")) << run.output;
    EXPECT_FALSE(run.contains("\"bufferSwitches\":0,")) << run.output;
    EXPECT_EQ(statsFigure(run, "wrongHalves"), 0u) << run.output;
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

INSTANTIATE_TEST_SUITE_P(Table, AsioHostWithADaemonInARelativeRuntimeFolder, ::testing::Bool(),
                         [](const auto& info) {
                             return info.param ? "hostGivenTheRelativeFolder"
                                               : "hostGivenTheAbsoluteFolder";
                         });

TEST_F(AsioHost, reportsAMissingDevice) {
    device.stop();
    const HostRun run = runHost("--seconds 0");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.contains("init failed\n"));
}

// The checks the Windows build runs under Wine, here against the stand-in: every answer a
// driver without a bus driver gives, through the registered class.
TEST_F(AsioHost, answersWithoutADeviceAsAHostExpects) {
    device.stop();
    const HostRun run = runHost("--expect-no-device");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.contains("device-less checks: 0 failed\n")) << run.output;
    EXPECT_FALSE(run.contains("FAIL")) << run.output;
    EXPECT_TRUE(run.contains("ok   init: 0\n")) << run.output;
    EXPECT_TRUE(run.contains("ok   start without buffers: -1000\n")) << run.output;
}

// ---------------------------------------------------------------------------------------
// A host that leaves without releasing the driver

struct LeavingCase {
    const char* name;
    const char* arguments;
    uint32_t deviceFrames = 0; // 0: the device's own period
    uint32_t deviceRate = 0;
};
void PrintTo(const LeavingCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioHostLeavingWithoutRelease : public AsioHost,
                                      public ::testing::WithParamInterface<LeavingCase> {};

// Exit ran the destructors of the platform's handle table while the driver's pipe and audio
// threads still used it: the host crashed at the end of main.
TEST_P(AsioHostLeavingWithoutRelease, endsWithStatusZeroEveryTime) {
    if (const LeavingCase& c = GetParam(); c.deviceFrames != 0) {
        device.updateState([&](auto& state) {
            state.bufferSize = c.deviceFrames;
            state.sampleRate = c.deviceRate;
        });
    }
    PanelStatusServer panel; // the control panel request succeeds and starts the pipe thread
    for (int round = 1; round <= 5; ++round) {
        const HostRun run = HostProcess(GetParam().arguments).end();
        ASSERT_EQ(run.exitCode, 0) << "round " << round << "\n" << run.output;
        ASSERT_TRUE(run.contains("leaving without Release\n")) << run.output;
        // The device ends the stream of a host that is gone.
        ASSERT_TRUE(waitUntil([&] { return !device.streamStatus().running; })) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsioHostLeavingWithoutRelease,
    ::testing::Values(LeavingCase{"whileStreaming", "--seconds 0.2 --buffer 256 --inputs 2 "
                                                    "--outputs 2 --exit-without-release"},
                      // Switches come so often that some land while the process exits.
                      LeavingCase{"whileStreamingAtTheShortestPeriod",
                                  "--seconds 0.2 --buffer 256 --inputs 2 --outputs 2 "
                                  "--exit-without-release",
                                  32, 192000},
                      LeavingCase{"afterAControlPanelRequest",
                                  "--control-panel --no-stream --exit-without-release"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// One stream at a time

// A second client's step, taken by a fresh copy of this program: another process, as a
// second host is. The step and the device's socket come in these variables.
constexpr const char* kStepVariable = "BRISEL_SECOND_CLIENT_STEP";
constexpr const char* kSocketVariable = "BRISEL_SECOND_CLIENT_SOCKET";

enum class Step { events, withdrawEvents, start, stop, sharedAreas };

uint32_t takeStep(Step step, const std::string& socket) {
    brisel::busdriver::testing::WireClient client(socket);
    if (client.open() != std::optional<uint32_t>(0u)) {
        return UINT32_MAX;
    }
    std::array<brisel::wire::UniqueFd, 3> events;
    int fds[3];
    for (int i = 0; i < 3; ++i) {
        events[i].reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        fds[i] = events[i].get();
    }
    const auto reply = [&]() -> std::optional<brisel::busdriver::testing::Reply> {
        switch (step) {
        case Step::events:
            return client.call(IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(3 * sizeof(void*)), 1,
                               fds);
        case Step::withdrawEvents:
            return client.call(IOCTL_ASIO_SET_EVENTS, {}, 1);
        case Step::start:
            return client.call(IOCTL_ASIO_START, {}, 0);
        case Step::stop:
            return client.call(IOCTL_ASIO_STOP, {}, 0);
        case Step::sharedAreas:
            return client.call(IOCTL_ASIO_GET_SHARED_BUFFERS, {}, 32);
        }
        return std::nullopt;
    }();
    return reply ? reply->status : UINT32_MAX;
}

// Whether the second client's step was refused as busy; nothing when the child did not end.
std::optional<bool> refusedInAnotherProcess(Step step, const std::string& socket) {
    const brisel::testing::ProgramExec fresh(
        brisel::testing::ownProgram(),
        {"--gtest_filter=SecondClient.takesItsStep", "--gtest_brief=1"});
    const std::string stepText = std::to_string(static_cast<int>(step));
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kStepVariable, stepText.c_str(), 1);
        ::setenv(kSocketVariable, socket.c_str(), 1);
        fresh.exec();
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 0;
}

// Run only as the second client of a test above.
TEST(SecondClient, takesItsStep) {
    const char* step = std::getenv(kStepVariable);
    const char* socket = std::getenv(kSocketVariable);
    if (step == nullptr || socket == nullptr) {
        GTEST_SKIP() << "the second client of another test";
    }
    const uint32_t status = takeStep(static_cast<Step>(std::atoi(step)), socket);
    std::printf("second client: status %u\n", static_cast<unsigned>(status));
    std::fflush(stdout);
    ::_exit(status == ERROR_BUSY ? 0 : 1); // the answer is all the parent wants
}

struct SecondClientCase {
    const char* name;
    std::optional<Step> step; // nothing: a second asio-host that tries to stream
};
void PrintTo(const SecondClientCase& c, std::ostream* os) {
    *os << c.name;
}

// The device's output area, mapped writable by the test before a host takes it.
class OutputArea {
public:
    explicit OutputArea(const Device& device) {
        brisel::busdriver::testing::WireClient client(device.socketPath());
        if (client.open() != std::optional<uint32_t>(0u)) {
            return;
        }
        const auto reply = client.require(IOCTL_ASIO_GET_SHARED_BUFFERS, {}, 32);
        if (reply.status != 0 || reply.fds.size() != 2) {
            return;
        }
        void* mapped = ::mmap(nullptr, brisel::busdriver::kSharedAreaBytes, PROT_READ | PROT_WRITE,
                              MAP_SHARED, reply.fds[1].get(), 0);
        samples_ = mapped == MAP_FAILED ? nullptr : mapped;
    }
    OutputArea(const OutputArea&) = delete;
    OutputArea& operator=(const OutputArea&) = delete;
    ~OutputArea() {
        if (samples_ != nullptr) {
            ::munmap(samples_, brisel::busdriver::kSharedAreaBytes);
        }
    }
    explicit operator bool() const { return samples_ != nullptr; }
    // Silences every channel: a tone metered after that was written after it.
    void clear() { std::memset(samples_, 0, brisel::busdriver::kSharedAreaBytes); }

private:
    void* samples_ = nullptr;
};

class AsioHostWhileAnotherStreams : public AsioHost,
                                    public ::testing::WithParamInterface<SecondClientCase> {
protected:
    // The host's tone reaches the meters from halves it writes from now on: the device
    // meters each half it hands over, so two halves on, the meters are of what is in the
    // area after the clear.
    bool toneWrittenFromNow(OutputArea& area) {
        area.clear();
        const uint64_t cleared = device.streamStatus().halvesSignalled;
        return waitUntil(
            [&] {
                return device.streamStatus().halvesSignalled >= cleared + 2 &&
                       device.meters().asioOut[0] > 0;
            },
            kPatience);
    }
};

// A second client's events replaced the first host's, and its stop ended the first host's
// stream: the first host got no further switch and no word of why.
TEST_P(AsioHostWhileAnotherStreams, theSecondIsRefusedAndTheFirstStreamsOn) {
    OutputArea area(device);
    ASSERT_TRUE(area);
    HostProcess first("--stats");
    ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled > 20; }, kPatience));
    if (const auto step = GetParam().step) {
        const auto refused = refusedInAnotherProcess(*step, device.socketPath().string());
        ASSERT_TRUE(refused) << "the second client did not end";
        EXPECT_TRUE(*refused) << "the second client's step was not refused as busy";
    } else {
        const HostRun second = runHost("--seconds 0.5");
        EXPECT_NE(second.exitCode, 0) << second.output;
        EXPECT_TRUE(second.contains("failed: -1000 (the device is not present or another host "
                                    "streams through it)\n"))
            << second.output;
    }
    EXPECT_TRUE(device.streamStatus().running) << "the first host's stream ended";
    // Its switches go on after the second client's try, not only until it came.
    EXPECT_TRUE(toneWrittenFromNow(area)) << "the first host no longer writes its halves";
    const HostRun run = first.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(statsFigure(run, "wrongHalves"), 0u) << run.output;
    EXPECT_TRUE(run.contains("\"resetRequests\":0,")) << run.output;

    // Once the first host has stopped, the second one streams. The device silenced the
    // areas at the end of the first stream.
    HostProcess after("");
    EXPECT_TRUE(waitUntil([&] { return device.meters().asioOut[0] > 0; }, kPatience))
        << "the host after it does not stream";
    const HostRun afterRun = after.stop();
    ASSERT_EQ(afterRun.exitCode, 0) << afterRun.output;
    EXPECT_TRUE(afterRun.contains("start: 0\n")) << afterRun.output;
    EXPECT_FALSE(afterRun.contains("\nswitches: 0,")) << afterRun.output;
}

INSTANTIATE_TEST_SUITE_P(Table, AsioHostWhileAnotherStreams,
                         ::testing::Values(SecondClientCase{"secondHost", std::nullopt},
                                           SecondClientCase{"events", Step::events},
                                           SecondClientCase{"withdrawEvents", Step::withdrawEvents},
                                           SecondClientCase{"start", Step::start},
                                           SecondClientCase{"stop", Step::stop},
                                           SecondClientCase{"sharedAreas", Step::sharedAreas}),
                         [](const auto& info) { return std::string(info.param.name); });

// asio-host with its buffers made, holding its start until start() lets it go on.
class HostHeldBeforeStart {
public:
    explicit HostHeldBeforeStart(std::filesystem::path printed) : printed_(std::move(printed)) {
        const std::string command = brisel::testing::programCommand(BRISEL_ASIO_HOST) +
                                    " --start-on-input >'" + printed_.string() + "' 2>/dev/null";
        pipe_ = ::popen(command.c_str(), "w");
    }
    HostHeldBeforeStart(const HostHeldBeforeStart&) = delete;
    HostHeldBeforeStart& operator=(const HostHeldBeforeStart&) = delete;
    ~HostHeldBeforeStart() { start(); }

    bool buffersMade() const {
        return waitUntil([&] { return printed().output.find("\nbuffers: ") != std::string::npos; },
                         kPatience);
    }
    // Lets the host start (its standard input ends) and gives what it printed and its status.
    HostRun start() {
        HostRun run;
        if (pipe_ != nullptr) {
            const int status = ::pclose(pipe_);
            pipe_ = nullptr;
            run = printed();
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return run;
    }

private:
    HostRun printed() const {
        std::ifstream in(printed_);
        return HostRun{-1, std::string(std::istreambuf_iterator<char>(in), {})};
    }
    std::filesystem::path printed_;
    FILE* pipe_ = nullptr;
};

// The buffers were made while the device was free; by the start another host streams.
TEST_F(AsioHost, aStartRefusedWhileAnotherHostStreamsEndsTheRunWithStatus6) {
    HostHeldBeforeStart held(runtime.root() / "held.out");
    ASSERT_TRUE(held.buffersMade());
    HostProcess first("");
    ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled > 20; }, kPatience));
    const HostRun refused = held.start();
    EXPECT_EQ(refused.exitCode, 6) << refused.output;
    EXPECT_TRUE(refused.contains("start: -1000\nstart failed: the device is not present or "
                                 "another host streams through it\n"))
        << refused.output;
    EXPECT_TRUE(device.streamStatus().running) << "the first host's stream ended";
    EXPECT_EQ(first.stop().exitCode, 0);
}

// The device took the host's events and refused the start itself as busy: the driver
// answered the hardware's code instead of the refusal's, and the host blamed the hardware.
TEST_F(AsioHost, aStartRefusedAfterItsEventsWereTakenEndsTheRunWithStatus6) {
    device.failRequests(IOCTL_ASIO_START, 1, ERROR_BUSY);
    const HostRun refused = runHost("--seconds 0");
    EXPECT_EQ(refused.exitCode, 6) << refused.output;
    EXPECT_TRUE(refused.contains("start: -1000\nstart failed: the device is not present or "
                                 "another host streams through it\n"))
        << refused.output;
    const auto log = device.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& entry) {
        return entry.code == IOCTL_ASIO_SET_EVENTS && !entry.input.empty() && entry.ok;
    })) << "refused before the start";
    EXPECT_EQ(requestsWithCode(device, IOCTL_ASIO_START), 1u);
    EXPECT_FALSE(device.streamStatus().eventsSet) << "the host's stop withdrew its events";
}

// ---------------------------------------------------------------------------------------
// Channels no host plays

class AsioHostAfterAWiderOne : public AsioHost,
                               public ::testing::WithParamInterface<LeavingCase> {};

// The areas are one pair for every host, and the driver clears only the channels its host
// creates: a 12-output host's last samples stayed on outputs 3 to 12 and were played and
// metered for ever after it, under a 2-output host.
TEST_P(AsioHostAfterAWiderOne, channelsTheHostDoesNotPlayAreSilent) {
    HostProcess widening(std::string("--outputs 12 ") + GetParam().arguments);
    // Its tone reached the last channel.
    ASSERT_TRUE(waitUntil([&] { return device.meters().asioOut[11] > 0; }, kPatience));
    const HostRun wide = widening.stop();
    ASSERT_EQ(wide.exitCode, 0) << wide.output;
    ASSERT_TRUE(waitUntil([&] { return !device.streamStatus().running; }, kPatience));
    HostProcess narrow("--outputs 2");
    ASSERT_TRUE(waitUntil([&] { return device.meters().asioOut[0] > 0; }, kPatience));
    // Past a few halves of the narrow host's stream, every one metered.
    const uint64_t seen = device.streamStatus().halvesSignalled;
    ASSERT_TRUE(
        waitUntil([&] { return device.streamStatus().halvesSignalled > seen + 4; }, kPatience));
    const auto meters = device.meters();
    EXPECT_GT(meters.asioOut[1], 0);
    for (std::size_t c = 2; c < 12; ++c) {
        EXPECT_EQ(meters.asioOut[c], 0) << "ASIO playback channel " << c + 1;
    }
    const HostRun run = narrow.stop();
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Table, AsioHostAfterAWiderOne,
                         ::testing::Values(LeavingCase{"stopped", ""},
                                           LeavingCase{"leftWithoutRelease",
                                                       "--exit-without-release"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The tone at the device's rate

// The median length, in samples, of the tone's periods (rising zero crossings), each
// measured within one half: the two halves of a channel were written one period apart.
std::optional<double> medianPeriod(std::span<const int32_t> samples, std::size_t halfLength) {
    std::vector<double> periods;
    for (std::size_t begin = 0; begin + halfLength <= samples.size(); begin += halfLength) {
        const auto half = samples.subspan(begin, halfLength);
        std::optional<std::size_t> previousRise;
        for (std::size_t i = 1; i < half.size(); ++i) {
            if (half[i - 1] < 0 && half[i] >= 0) {
                if (previousRise) {
                    periods.push_back(static_cast<double>(i - *previousRise));
                }
                previousRise = i;
            }
        }
    }
    if (periods.size() < 3) {
        return std::nullopt;
    }
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return periods[periods.size() / 2];
}

class AsioHostTone : public AsioHost, public ::testing::WithParamInterface<uint32_t> {
protected:
    // Both halves of output 1: 2 x kFrames samples, the tone's periods in each.
    static constexpr uint32_t kFrames = 2048;

    // Output 1 as the host left it when its stream ended: its audio thread has ended by its
    // stop, so no half is copied while the host writes it.
    AsioHostTone()
        : AsioHost(brisel::busdriver::DeviceOptions{
              .onStreamEnded = [this](std::span<const int32_t> output) {
                  const std::lock_guard lock(mutex_);
                  if (!lastOutput_) {
                      lastOutput_.emplace(output.begin(), output.begin() + 2 * kFrames);
                  }
              }}) {}

    std::optional<std::vector<int32_t>> lastOutput() const {
        const std::lock_guard lock(mutex_);
        return lastOutput_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<int32_t>> lastOutput_;
};

// The tone's step was the one of 48000 Hz whatever the device's rate: at 96000 Hz the host
// played 220 Hz instead of 440 Hz.
TEST_P(AsioHostTone, isA440HzToneAtTheDevicesRate) {
    const uint32_t rate = GetParam();
    device.updateState([&](auto& state) {
        state.sampleRate = rate;
        state.bufferSize = kFrames;
    });
    HostProcess host("--rate " + std::to_string(rate) + " --outputs 1");
    ASSERT_TRUE(waitUntil([&] { return device.meters().asioOut[0] > 0; }, kPatience));
    const HostRun run = host.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(run.contains("sample rate: " + std::to_string(rate) + "\n")) << run.output;
    ASSERT_TRUE(waitUntil([&] { return lastOutput().has_value(); }, kPatience))
        << "the stream did not end";
    const auto output = *lastOutput();
    const auto period = medianPeriod(output, kFrames);
    ASSERT_TRUE(period) << "no tone in the output";
    EXPECT_NEAR(*period, rate / 440.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, AsioHostTone, ::testing::Values(44100u, 96000u, 192000u),
                         [](const auto& info) { return std::to_string(info.param); });

} // namespace
