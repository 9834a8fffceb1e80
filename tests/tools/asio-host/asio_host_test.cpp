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

#include <sys/eventfd.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <future>
#include <optional>
#include <string>

namespace {

using brisel::asio::testing::PanelStatusServer;
using brisel::asio::testing::sendPipeToAsio;
using brisel::asio::testing::waitUntil;
using brisel::busdriver::Device;
using brisel::busdriver::testing::DaemonProcess;
using brisel::busdriver::testing::ScopedVariable;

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
    auto host = std::async(std::launch::async, [] {
        return runHost("--seconds 0.6 --rate 48000 --buffer 256 --inputs 2 --outputs 4 --stats");
    });
    // The tone the host writes reaches the device's playback meters while it streams.
    EXPECT_TRUE(waitUntil([&] { return device.meters().asioOut[0] > 0; }));
    const HostRun run = host.get();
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

// Only the halves up to the host's own last switch were judged: a host whose events another
// client took reported the halves it never got as none, and called the stream healthy.
TEST_F(AsioHost, aHostStarvedOfItsEventsCountsTheHalvesItNeverGot) {
    auto host = std::async(std::launch::async, [] { return runHost("--seconds 1.5 --stats"); });
    ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled > 10; }));
    brisel::busdriver::testing::WireClient thief(device.socketPath());
    ASSERT_EQ(thief.open(), 0u);
    std::array<brisel::wire::UniqueFd, 3> events;
    int fds[3];
    for (int i = 0; i < 3; ++i) {
        events[i].reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        fds[i] = events[i].get();
    }
    ASSERT_EQ(
        thief.require(IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(3 * sizeof(void*)), 1, fds)
            .status,
        0u);
    const uint64_t takenAt = device.streamStatus().halvesSignalled;
    const HostRun run = host.get();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const uint64_t starved = device.streamStatus().halvesSignalled - takenAt;
    ASSERT_GT(starved, 20u) << run.output;
    const auto missed = statsFigure(run, "hostMissedHalves");
    ASSERT_TRUE(missed) << run.output;
    // The device goes on after the host's own end of the stream, until its stop request
    // arrives: a slow (sanitised) stop can leave many of those halves outside the count.
    EXPECT_GE(*missed * 2, starved) << run.output;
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
    std::optional<brisel::busdriver::testing::WireClient> thief;
    std::array<brisel::wire::UniqueFd, 3> events;
    uint64_t takenAt = 0;
    if (c.during == WhileStreaming::eventsTakenLate) {
        // Past the room the host kept for a run at its own default rate.
        ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled > 1100; },
                              std::chrono::milliseconds(20000)));
        thief.emplace(device.socketPath());
        ASSERT_EQ(thief->open(), 0u);
        int fds[3];
        for (int i = 0; i < 3; ++i) {
            events[i].reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            fds[i] = events[i].get();
        }
        ASSERT_EQ(
            thief->require(IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(3 * sizeof(void*)), 1, fds)
                .status,
            0u);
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
            std::chrono::milliseconds(5000));
    }
};

TEST_P(AsioHostReset, answersAHardwareStopByRecreatingBuffers) {
    auto host =
        std::async(std::launch::async, [&] { return runHost("--seconds 1.5 --stats" + flags()); });
    ASSERT_TRUE(waitUntil([&] { return device.streamStatus().halvesSignalled > 4; }));
    ASSERT_TRUE(device.hardwareStop());
    EXPECT_TRUE(streamsAgain());
    const HostRun run = host.get();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.contains("reset request (" + mode() + ")\n")) << run.output;
    EXPECT_TRUE(run.contains("start after reset: 0\n")) << run.output;
    EXPECT_TRUE(run.contains("\"resetRequests\":1,")) << run.output;
    EXPECT_EQ(statsFigure(run, "wrongHalves"), 0u) << run.output;
    EXPECT_EQ(requestsWithCode(device, IOCTL_ASIO_START), 2u);
}

TEST_P(AsioHostReset, panelResetRequestsRestartTheStreamEveryTime) {
    auto host = std::async(std::launch::async, [&] { return runHost("--seconds 2.5" + flags()); });
    ASSERT_TRUE(waitUntil([&] { return device.streamStatus().running; }));
    for (int request = 1; request <= 2; ++request) {
        const std::size_t starts = requestsWithCode(device, IOCTL_ASIO_START);
        ASSERT_TRUE(waitUntil(sendPipeToAsio)) << "request " << request << ": reset pipe served";
        ASSERT_TRUE(waitUntil([&] { return requestsWithCode(device, IOCTL_ASIO_START) > starts; }))
            << "request " << request;
        EXPECT_TRUE(streamsAgain()) << "request " << request;
    }
    const HostRun run = host.get();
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
    const HostRun run = runHost("--seconds 1.5 --buffer 128 --stats");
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

TEST_P(AsioHostWithADaemonInARelativeRuntimeFolder, findsItsDeviceAndStreams) {
    const bool hostRelative = GetParam();
    const std::string before = hostRelative ? "cd '" + runtime.root().string() +
                                                  "' && BRISEL_RUNTIME_DIR=" + folderName() + " "
                                            : "";
    const HostRun run = runHost("--seconds 1.5 --buffer 128 --stats", before);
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

} // namespace
