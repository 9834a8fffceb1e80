// The driver's lifecycle in every order hosts call it: restarts from inside the host's
// reset callback (on the audio thread and on the pipe thread), failed starts, many cycles,
// and the halves handed to the host checked against the device's own stamps.

#include "AsioBriselGlobals.h"
#include "asio_test_support.h"
#include "brisel/busdriver/device.h"
#include "brisel/device_hooks.h"
#include "brisel/runtime.h"
#include "brisel/test_runtime.h"
#include "debugPrint.h"
#include "device_stamps.h"
#include "host_stats.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <string>

namespace {

using brisel::asio::testing::Driver;
using brisel::asio::testing::sendPipeToAsio;
using brisel::asio::testing::waitUntil;
using brisel::busdriver::Device;

// CLOCK_MONOTONIC does not jump when the wall clock is set, so two stamps can be subtracted. The
// seconds are widened before the multiplication: 3 s and 5 ns give 3'000'000'005, more than 32
// bits hold.
int64_t monotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Counts the handles of the whole process, not the driver's alone, so two counts compare well only
// when threads that open handles on their own have settled. EXPECT_TRUE is used because
// ASSERT_TRUE can't return from a function that has a result.
DWORD openHandles() {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
}

// A host that stamps every switch (no lock, no allocation on the audio thread) and answers
// the reset request either later from the test's thread or at once inside the callback.
struct StampingHost {
    // The log has a fixed size because the audio thread may not allocate. With 64 frames at 48 kHz
    // a switch comes every 1.33 ms, so 65536 entries last about 87 seconds.
    static constexpr std::size_t kCapacity = 1 << 16;
    static inline std::array<brisel::asiohost::HostSwitch, kCapacity> switchLog{};
    // Also counts switches that no longer fit in switchLog. While below kCapacity it is the index
    // of the next free entry.
    static inline std::atomic<std::size_t> switches{0};
    static inline std::atomic<int> resetRequests{0};
    // Raised after lastRestart is stored, so a test that waits for this count then reads the
    // result of a finished restart.
    static inline std::atomic<int> inlineRestarts{0};
    static inline std::atomic<ASIOError> lastRestart{ASE_OK};
    static inline std::atomic<bool> timeInfo{true};
    static inline std::atomic<bool> restartInline{false};
    static inline std::atomic<IASIO*> driver{nullptr};
    // Filled in by the driver's createBuffers and overwritten by the next create. Index 0 is input
    // 0, index 1 is output 1.
    static inline std::array<ASIOBufferInfo, 2> infos{};

    // Leaves switchLog as it is: with the count at zero, recorded() returns none of the old
    // entries. No audio thread may still be recording when this runs.
    static void reset() {
        switches = 0;
        resetRequests = 0;
        inlineRestarts = 0;
        lastRestart = ASE_OK;
        timeInfo = true;
        restartInline = false;
        driver = nullptr;
    }
    // Reading the count first makes the entries below it visible, as record() publishes them with
    // a release store. The count is clamped to the log: after 70000 switches this returns the
    // first 65536.
    static std::vector<brisel::asiohost::HostSwitch> recorded() {
        const std::size_t n = std::min(switches.load(), kCapacity);
        return {switchLog.begin(), switchLog.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    // Relies on one audio thread recording at a time: the count is loaded and stored separately,
    // so two writers could take the same slot. The time is read first to keep the stamp close to
    // the callback.
    static void record(int32_t index) {
        const int64_t now = monotonicNs();
        const std::size_t slot = switches.load(std::memory_order_relaxed);
        if (slot < kCapacity) {
            switchLog[slot] = {index, now};
        }
        // Stored after the entry is written, so a reader that sees the new count also sees the
        // entry. It goes on counting when the log is full, so that waits on the count still end.
        switches.store(slot + 1, std::memory_order_release);
    }

    // infos and callbacks are static, so the pointers handed over stay valid after this returns,
    // also when a driver thread is the caller.
    static ASIOError create(IASIO* target, int32_t frames) {
        infos = {ASIOBufferInfo{ASIOTrue, 0, {}}, ASIOBufferInfo{ASIOFalse, 1, {}}};
        return target->createBuffers(infos.data(), 2, frames, &callbacks);
    }
    // The whole sequence a host runs for a reset. The answers of stop and disposeBuffers are
    // dropped; the result is create's error if it has one, else start's answer. The new buffers
    // have kFrames, whatever size was in use before.
    static ASIOError restart(IASIO* target) {
        target->stop();
        target->disposeBuffers();
        const ASIOError created = create(target, kFrames);
        return created != ASE_OK ? created : target->start();
    }

    static void bufferSwitch(int32_t index, ASIOBool) { record(index); }
    static void sampleRateDidChange(ASIOSampleRate) {}
    static int32_t asioMessage(int32_t selector, int32_t, void*, double*) {
        // The answer decides which of the two switch callbacks the driver uses. Both record in the
        // same way, so the tests can count switches without knowing which one ran.
        if (selector == kAsioSupportsTimeInfo) {
            return timeInfo ? 1 : 0;
        }
        if (selector == kAsioResetRequest) {
            // The pointer is copied once, so the check and the restart use the same driver even if
            // TearDown clears the field meanwhile. The restart runs on the driver thread that
            // raised the request, inside its own callback.
            if (IASIO* target = driver; restartInline && target != nullptr) {
                lastRestart = restart(target);
                ++inlineRestarts;
            }
            // Raised last: when a test sees the count go up, the inline restart belonging to that
            // request has finished.
            ++resetRequests;
            return 1;
        }
        return 0;
    }
    static ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool) {
        record(index);
        return params;
    }

    static constexpr int32_t kFrames = 64;
    static inline ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage,
                                          bufferSwitchTimeInfo};
};

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        StampingHost::reset();
        // Set before the device starts, so that its halves have the same length as the buffers the
        // tests create by default.
        device.updateState([](auto& state) { state.bufferSize = StampingHost::kFrames; });
        device.start();
        // Taken with the device running and the driver made but not yet streaming. It is the level
        // the handle count must return to once the driver is released.
        handlesBefore = openHandles();
        StampingHost::driver = driver.get();
    }
    // Runs before the fixture's members are destroyed, so a reset request raised while the driver
    // goes down finds no driver to restart.
    void TearDown() override { StampingHost::driver = nullptr; }

    // Counts from the moment of the call, so it works after any number of restarts: with 10
    // switches served, a count of 4 waits for 14. False means the wait ran out.
    bool switchesGrowBy(std::size_t count) {
        const std::size_t from = StampingHost::switches;
        return waitUntil([&] { return StampingHost::switches >= from + count; });
    }
    // The reset pipe's thread makes its event and then the pipe after start returns; a
    // handle count taken before that would miss them.
    static bool resetPipeListens() {
        const auto folder = brisel::runtime::pipeSocketPath(kResetRequestPipe);
        std::error_code error;
        // is_empty answers false when it fails, so without the check of error a folder that
        // doesn't exist yet would pass for a listening pipe.
        return folder && !std::filesystem::is_empty(*folder, error) && !error;
    }
    // Four switches show that the stream really runs, which start's answer alone doesn't. A failed
    // step skips the later ones.
    bool startStreaming() {
        return StampingHost::create(driver.get(), StampingHost::kFrames) == ASE_OK &&
               driver->start() == ASE_OK && switchesGrowBy(4);
    }

    // Members are destroyed in reverse order: the driver goes first, then the device it talks to,
    // and the runtime both live in goes last.
    brisel::testing::TempRuntime runtime;
    // What the driver does with the device's answers is under test, not how fast a busy
    // machine runs the device.
    const brisel::testing::DeviceAnswerLimit patience;
    Device device;
    Driver driver;
    DWORD handlesBefore = 0;
};

// ---- the half handed to the host

class HalfIndex : public Lifecycle, public ::testing::WithParamInterface<bool> {};

// Runs once for each kind of switch callback. The host's log of halves is matched with the
// device's own stamps, so a driver that hands over the wrong half is caught even when its halves
// alternate properly.
TEST_P(HalfIndex, everySwitchHandsTheHostTheHalfTheDeviceSignalled) {
    StampingHost::timeInfo = GetParam();
    // 10.7 ms halves: even a slow (sanitised) build answers most of them in their period.
    device.updateState([](auto& state) { state.bufferSize = 512; });
    ASSERT_EQ(StampingHost::create(driver.get(), 512), ASE_OK);
    brisel::asiohost::StreamSpan span;
    // Read before start and again before stop, so the span encloses the 100 switches waited for
    // and leaves out the time after the stream.
    span.startNs = brisel::asiohost::monotonicNs();
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(switchesGrowBy(100));
    span.stopNs = brisel::asiohost::monotonicNs();
    driver->stop();

    // Both logs are read after stop, when the audio thread has ended and no more switches are
    // added.
    const auto deviceStamps = device.halfStamps();
    std::vector<brisel::asiohost::DeviceStamp> stamps;
    for (const auto& stamp : deviceStamps) {
        stamps.push_back({stamp.seq, stamp.half, stamp.ns, stamp.skipped});
    }
    const auto result = brisel::asiohost::matchSwitches(stamps, StampingHost::recorded(), 0, span);
    EXPECT_EQ(result.wrongHalves, 0u) << "a switch handed the half the device is playing";
    // The test waited for 100 switches inside the span, so at least that many must find their
    // stamp.
    EXPECT_GE(result.matched, 100u);
    // A driver that hands the other half answers every signal one period late.
    EXPECT_LT(result.hostMissed * 2, result.matched) << "most halves answered in their period";
}

INSTANTIATE_TEST_SUITE_P(Callbacks, HalfIndex, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "timeInfo" : "plainSwitch");
});

// ---- restarts from inside the reset callback

TEST_F(Lifecycle, inlineRestartAfterAHardwareStopKeepsStreaming) {
    // From here on a reset request is answered on the thread that raises it, so for a hardware
    // stop the audio thread restarts the stream it is serving.
    StampingHost::restartInline = true;
    ASSERT_TRUE(startStreaming());
    ASSERT_TRUE(device.hardwareStop());
    ASSERT_TRUE(waitUntil([] { return StampingHost::inlineRestarts >= 1; }));
    EXPECT_EQ(StampingHost::lastRestart.load(), ASE_OK);
    // Fifty more switches go well past anything left over from the old stream.
    EXPECT_TRUE(switchesGrowBy(50)) << "the audio thread serves the new stream";
    EXPECT_TRUE(device.streamStatus().running);
    EXPECT_EQ(StampingHost::resetRequests.load(), 1);
}

// The restart runs on the pipe thread, inside the callback, and has to leave a new pipe being
// served. The second round shows it: its request can connect only if the first restart did so.
TEST_F(Lifecycle, inlineRestartAfterAPanelResetKeepsTheResetPipeServed) {
    StampingHost::restartInline = true;
    ASSERT_TRUE(startStreaming());
    for (int request = 1; request <= 2; ++request) {
        // Retried because the pipe's thread opens the pipe on its own, some time after start has
        // returned.
        ASSERT_TRUE(waitUntil(sendPipeToAsio)) << "request " << request << " finds the pipe";
        ASSERT_TRUE(waitUntil([&] { return StampingHost::inlineRestarts >= request; }));
        EXPECT_EQ(StampingHost::lastRestart.load(), ASE_OK);
        EXPECT_TRUE(switchesGrowBy(10)) << "request " << request;
    }
    EXPECT_EQ(StampingHost::resetRequests.load(), 2);
}

// ---- a start the device refuses

std::mutex diagnosticsMutex;
// Holds the printing thread's id beside the text. The audio and pipe threads print too, so both
// the list and its reading are guarded by diagnosticsMutex.
std::vector<std::pair<DWORD, std::string>> diagnostics;

// Runs on whichever thread prints, so the current thread id is that of the printer.
void recordDiagnostic(const char* text) {
    const std::lock_guard lock(diagnosticsMutex);
    diagnostics.emplace_back(GetCurrentThreadId(), text);
}

// The diagnostics printed on this thread while it runs action.
template <typename Action> std::vector<std::string> diagnosticsOf(Action action) {
    {
        // The lock ends with this block, before action runs: the diagnostics printed by action
        // take the same mutex, and holding it here would block them for good.
        const std::lock_guard lock(diagnosticsMutex);
        diagnostics.clear();
    }
    brisel::asio::setDiagnosticSink(recordDiagnostic);
    action();
    brisel::asio::setDiagnosticSink(nullptr);
    std::vector<std::string> lines;
    const std::lock_guard lock(diagnosticsMutex);
    for (const auto& [thread, text] : diagnostics) {
        // Lines from the driver's own threads fall in at varying places. Leaving them out gives a
        // list whose order a test can compare.
        if (thread == GetCurrentThreadId()) {
            lines.push_back(text);
        }
    }
    return lines;
}

// Whether a diagnostic with this text was printed, on any thread, since the list was cleared.
bool diagnosed(std::string_view text) {
    const std::lock_guard lock(diagnosticsMutex);
    return std::any_of(diagnostics.begin(), diagnostics.end(),
                       [&](const auto& line) { return line.second == text; });
}

// A start that fails at its last request has already made its events and its audio thread, and has
// to take them down itself. The handle count then shows how much is left for stop.
TEST_F(Lifecycle, refusedStartLeavesNoThreadAndNoEvents) {
    ASSERT_EQ(StampingHost::create(driver.get(), StampingHost::kFrames), ASE_OK);
    // Fails one START request; later ones are answered normally.
    device.failRequests(IOCTL_ASIO_START, 1);
    {
        // Cleared and recorded by hand instead of with diagnosticsOf, because the awaited line
        // comes from the pipe thread, possibly after start has returned.
        const std::lock_guard lock(diagnosticsMutex);
        diagnostics.clear();
    }
    brisel::asio::setDiagnosticSink(recordDiagnostic);
    EXPECT_EQ(driver->start(), ASE_HWMalfunction);
    EXPECT_EQ(brisel::asio::ASIOThreadHandle.load(), nullptr) << "the audio thread was ended";
    // The start also began a reset pipe thread, which makes its event and its pipe on its
    // own: the count is taken once it waits for a client, so only the stop changes it.
    const bool pipeWaits =
        waitUntil([] { return diagnosed("Pipe Created, Waiting for client connection...\n"); });
    // Taken out before the assertion, which may leave the test early and would otherwise leave the
    // sink in place for the next one.
    brisel::asio::setDiagnosticSink(nullptr);
    ASSERT_TRUE(pipeWaits);
    const DWORD afterStart = openHandles();
    const auto stopLines = diagnosticsOf([&] { EXPECT_EQ(driver->stop(), ASE_OK); });
    ASSERT_FALSE(stopLines.empty());
    EXPECT_EQ(stopLines[1], "Timer Off ASIOThreadHandle is NULL!\n");
    // The difference is unsigned: 41 handles falling to 40 give 1, while a rise would wrap to a
    // huge number and fail as well.
    EXPECT_EQ(afterStart - openHandles(), 1u) << "stop had only the device handle left to close";
    EXPECT_EQ(StampingHost::switches.load(), 0u);
}

// ---- many cycles

enum class Cycle { deferred, inlineHardwareStop, inlinePanelReset };

class Cycles : public Lifecycle, public ::testing::WithParamInterface<Cycle> {};

// Compares handle counts at two levels: streaming before and after fifty restarts, and with the
// driver released against the count from SetUp. A single handle lost per cycle would show as 50.
TEST_P(Cycles, fiftyRestartsLeaveNoThreadEventOrHandleBehind) {
    // The deferred case restarts from the test's own thread; the other two restart inside the
    // callback, on the audio thread or on the pipe thread.
    StampingHost::restartInline = GetParam() != Cycle::deferred;
    ASSERT_TRUE(startStreaming());
    // The count below has to include the pipe thread's event and pipe, or the later comparison
    // would be off by them.
    ASSERT_TRUE(waitUntil(resetPipeListens));
    const DWORD whileStreaming = openHandles();
    for (int cycle = 1; cycle <= 50; ++cycle) {
        switch (GetParam()) {
        case Cycle::deferred:
            ASSERT_EQ(StampingHost::restart(driver.get()), ASE_OK) << cycle;
            break;
        case Cycle::inlineHardwareStop:
            // Asked again until the device accepts it, as the previous cycle's restart may still
            // be settling.
            ASSERT_TRUE(waitUntil([&] { return device.hardwareStop(); })) << cycle;
            // inlineRestarts starts at 0 and grows by one per cycle, so cycle 3 waits for the
            // third restart.
            ASSERT_TRUE(waitUntil([&] { return StampingHost::inlineRestarts >= cycle; })) << cycle;
            break;
        case Cycle::inlinePanelReset:
            ASSERT_TRUE(waitUntil(sendPipeToAsio)) << cycle;
            ASSERT_TRUE(waitUntil([&] { return StampingHost::inlineRestarts >= cycle; })) << cycle;
            break;
        }
        // Meaningful for the two inline cases; in the deferred case nothing changes it from
        // ASE_OK.
        ASSERT_EQ(StampingHost::lastRestart.load(), ASE_OK) << cycle;
        // The new stream must serve switches before the next cycle stops it, so no cycle acts on a
        // stream that never ran.
        ASSERT_TRUE(switchesGrowBy(2)) << "cycle " << cycle << " streams";
    }
    // An ended pipe run is released by the next close; the stream's own count is the same.
    driver->stop();
    driver->start();
    ASSERT_TRUE(switchesGrowBy(2));
    // Polled, because the pipe thread started just above opens its event and its pipe in its own
    // time.
    EXPECT_TRUE(waitUntil([&] { return openHandles() == whileStreaming; }))
        << openHandles() << " open, " << whileStreaming << " while streaming first";
    driver.release();
    EXPECT_EQ(brisel::asio::ASIOThreadHandle.load(), nullptr);
    EXPECT_EQ(openHandles(), handlesBefore) << "the released driver holds nothing";
}

INSTANTIATE_TEST_SUITE_P(Answered, Cycles,
                         ::testing::Values(Cycle::deferred, Cycle::inlineHardwareStop,
                                           Cycle::inlinePanelReset),
                         [](const auto& info) {
                             switch (info.param) {
                             case Cycle::deferred:
                                 return std::string("deferred");
                             case Cycle::inlineHardwareStop:
                                 return std::string("inlineHardwareStop");
                             case Cycle::inlinePanelReset:
                                 break;
                             }
                             return std::string("inlinePanelReset");
                         });

// ---- createBuffers and the areas' bounds

class BufferSizes : public Lifecycle,
                    public ::testing::WithParamInterface<std::pair<int32_t, ASIOError>> {};

// The values sit on both sides of each limit: 0 and 2049 are refused, 1 and 2048 accepted. A
// negative and a very large size are refused as well.
TEST_P(BufferSizes, sizesOutsideTheAdvertisedRangeAreRefusedAndChangeNothing) {
    const auto [frames, expected] = GetParam();
    // A mark that none of the sizes in the table equals, so both a change and the lack of one can
    // be seen.
    brisel::asio::lastBufferSize = 77;
    EXPECT_EQ(StampingHost::create(driver.get(), frames), expected);
    if (expected == ASE_OK) {
        EXPECT_EQ(brisel::asio::lastBufferSize.load(), static_cast<uint32_t>(frames));
        // Each channel's two halves lie one buffer apart.
        auto* half1 = static_cast<char*>(StampingHost::infos[1].buffers[1]);
        auto* half0 = static_cast<char*>(StampingHost::infos[1].buffers[0]);
        // Samples take 4 bytes, so 2048 frames put the second half 8192 bytes after the first.
        EXPECT_EQ(half1 - half0, frames * 4);
    } else {
        EXPECT_EQ(brisel::asio::lastBufferSize.load(), 77u) << "refused before anything changed";
        // The refused createBuffers must not have kept the host's callbacks; without them start
        // answers ASE_NotPresent.
        EXPECT_EQ(driver->start(), ASE_NotPresent) << "no callbacks taken";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BufferSizes,
    ::testing::Values(std::pair{0, ASE_HWMalfunction}, std::pair{-64, ASE_HWMalfunction},
                      std::pair{2049, ASE_HWMalfunction}, std::pair{1 << 20, ASE_HWMalfunction},
                      std::pair{1, ASE_OK}, std::pair{2048, ASE_OK}),
    [](const auto& info) {
        // A test name can't hold a minus sign, so -64 becomes "minus64".
        const int32_t frames = info.param.first;
        return (frames < 0 ? "minus" + std::to_string(-frames) : std::to_string(frames));
    });

// ---- the driver's own texts, byte for byte

// "句柄无效！！！！" and "无法打开BRISEL 声卡设备" in code page 936.
const std::string kGbkInvalidHandle =
    "\xBE\xE4\xB1\xFA\xCE\xDE\xD0\xA7\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1";
// The literal is split before "BRISEL" because a hex escape takes in every hex digit that follows:
// B is one, and would be read as part of the last byte.
const std::string kGbkCannotOpen = "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA"
                                   "BRISEL "
                                   "\xC9\xF9\xBF\xA8\xC9\xE8\xB1\xB8";

// One row drives one call and lists all it prints. The texts are compared whole and in order, so
// an added, missing or repeated line in the driver fails the row.
struct TextCase {
    const char* name;
    bool withDevice;
    std::function<void(IASIO&)> prepare; // not recorded
    std::function<void(IASIO&)> action;
    std::vector<std::string> debugger; // on the host's thread; "ID is N" for thread ids
    std::string console;               // standard output; "PATH" for the device path
};

// Thread ids differ from run to run, so the digits after a marker become N: "Thread ID: 4711"
// turns into "Thread ID: N". The first place of each marker is replaced; text without a marker
// comes back unchanged.
std::string withoutThreadIds(std::string text) {
    for (const std::string marker : {"ID is ", "Thread ID: "}) {
        const std::size_t at = text.find(marker);
        if (at == std::string::npos) {
            continue;
        }
        std::size_t end = at + marker.size();
        // The cast is needed because isdigit takes no negative values, which bytes above 0x7F have
        // where char is signed.
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        text.replace(at + marker.size(), end - at - marker.size(), "N");
    }
    return text;
}

// This and the next text are copied into the table when it is built, so they must stay defined
// above it.
const std::string kOpened = "DeviceName = (PATH)\nOpened the device successfully.\n";
const std::string kNoDevice =
    "Error: No active device interfaces found.\n Is the sample driver loaded?";

// Where a row joins the same console text twice, the call looks for the device twice. An empty
// console text means that the call must print nothing there.
const TextCase kTextCases[] = {
    {"initWithoutDevice",
     false,
     nullptr,
     [](IASIO& d) { d.init(nullptr); },
     {"asio init.\n", "asio stop.\n", "Timer Off ASIOThreadHandle is NULL!\n",
      "Brisel Handle is NULL\n", kGbkCannotOpen + "\n"},
     kNoDevice + kNoDevice},
    {"initWithDevice",
     true,
     nullptr,
     [](IASIO& d) { d.init(nullptr); },
     {"asio init.\n", "asio stop.\n", "Timer Off ASIOThreadHandle is NULL!\n", "Init Ok!\n"},
     kOpened + kOpened},
    {"getChannelsWithoutDevice",
     false,
     nullptr,
     [](IASIO& d) {
         int32_t in = 0, out = 0;
         d.getChannels(&in, &out);
     },
     {"get Channels.\n", "getChannels Brisel Handle is Failed...."},
     kNoDevice},
    {"getChannelInfoWithoutDevice",
     false,
     nullptr,
     [](IASIO& d) {
         ASIOChannelInfo info{};
         d.getChannelInfo(&info);
     },
     {"getChannelInfo.\n", kGbkInvalidHandle + "\n"},
     kNoDevice},
    {"getChannelInfoWithDevice",
     true,
     nullptr,
     [](IASIO& d) {
         ASIOChannelInfo info{};
         d.getChannelInfo(&info);
     },
     {"getChannelInfo.\n", "Brisel Device PID is: 1\n"},
     kOpened},
    {"getBufferSizeWithoutDevice",
     false,
     nullptr,
     [](IASIO& d) {
         int32_t a = 0, b = 0, c = 0, g = 0;
         d.getBufferSize(&a, &b, &c, &g);
     },
     {"getBufferSize.\n", kGbkInvalidHandle + "\n"},
     kNoDevice},
    {"getSampleRateWithoutDevice",
     false,
     nullptr,
     [](IASIO& d) {
         ASIOSampleRate rate = 0;
         d.getSampleRate(&rate);
     },
     {"getSampleRate.\n", kGbkInvalidHandle + "\n"},
     kNoDevice},
    {"setSampleRate",
     false,
     nullptr,
     [](IASIO& d) { d.setSampleRate(96000.7); },
     {"ASIO  set Samplerate:  96000"},
     ""},
    {"clockSourcesAndLatencies",
     false,
     nullptr,
     [](IASIO& d) {
         // count goes in as the room in the array, here two entries.
         ASIOClockSource clocks[2]{};
         int32_t count = 2, in = 0, out = 0;
         d.getClockSources(clocks, &count);
         d.setClockSource(0);
         d.getLatencies(&in, &out);
     },
     {"getClockSources.\n", "setClockSource.\n", "getLatencies.\n"},
     ""},
    {"createBuffersWithoutDevice",
     false,
     nullptr,
     [](IASIO& d) { StampingHost::create(&d, 64); },
     {kGbkInvalidHandle},
     kNoDevice},
    {"disposeBuffersAfterCreate",
     true,
     [](IASIO& d) { StampingHost::create(&d, 64); },
     [](IASIO& d) { d.disposeBuffers(); },
     {"disposeBuffers.\n"},
     ""},
    {"startWithoutCallbacks",
     true,
     nullptr,
     [](IASIO& d) { d.start(); },
     {"asio start.\n", "pipeReadTheadClose call!\n", "pipeReadTheadClose call!\n",
      "ASIO waiting Pannel \n", "pipeReadThreadHandle Created ID is N!\n"},
     "Thread created successfully. Thread ID: N\n"},
    {"startAndStop",
     true,
     [](IASIO& d) { StampingHost::create(&d, 64); },
     [](IASIO& d) {
         // Both calls are in the action because their lines are checked as one sequence. The audio
         // thread's own lines are not listed, as diagnosticsOf keeps this thread's.
         d.start();
         d.stop();
     },
     {"asio start.\n", "pipeReadTheadClose call!\n", "pipeReadTheadClose call!\n",
      "ASIO waiting Pannel \n", "pipeReadThreadHandle Created ID is N!\n",
      "ASIOThreadHandle Created ID is N!\n", "Timer On Func!\n", "Start In..............!!!\n",
      "asio stop.\n", "Timer Off ASIOThreadHandle is not NULL!\n",
      "Timer Off ASIOThreadHandle is not NULL need Close Handle!\n",
      "Timer Off ASIOThreadHandle Close Handle Success!\n"},
     "Thread created successfully. Thread ID: N\n" + kOpened + kOpened},
    {"controlPanelWithoutPanel",
     true,
     nullptr,
     [](IASIO& d) { d.controlPanel(); },
     {"controlPanel.\n", "Failed to connect to the pipe.\n"},
     ""},
    {"releaseNeverInitialised",
     false,
     nullptr,
     [](IASIO& d) { d.Release(); },
     {"asio destructor called.\n", "asio stop.\n", "Timer Off ASIOThreadHandle is NULL!\n",
      "Brisel Handle is NULL\n", "disposeBuffers.\n", "pipeReadTheadClose call!\n",
      "pipeReadTheadClose call!\n"},
     kNoDevice},
};

// Does not build on Lifecycle: that fixture starts the device for every test, while many rows here
// need it absent, and the driver has to be made after that choice.
class DriverTexts : public ::testing::TestWithParam<TextCase> {
protected:
    brisel::testing::TempRuntime runtime;
    Device device;
};

TEST_P(DriverTexts, debuggerAndConsoleLinesAreExactBytes) {
    const TextCase& row = GetParam();
    if (row.withDevice) {
        device.start();
    }
    Driver driver;
    // A nullptr in the table gives an empty function, and calling one would throw. What prepare
    // prints comes before the capture and is not compared.
    if (row.prepare) {
        row.prepare(*driver.get());
    }
    IASIO* target = driver.get();
    if (std::string(row.name) == "releaseNeverInitialised") {
        driver.release(); // the action releases it; nothing is left for the scope
        IClassFactory* factory = nullptr;
        ASSERT_EQ(DllGetClassObject(CLSID_BriselASIO, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
                  S_OK);
        // ASIO hosts pass the class id as the interface id too, and the test asks in the same way.
        ASSERT_EQ(
            factory->CreateInstance(nullptr, CLSID_BriselASIO, reinterpret_cast<void**>(&target)),
            S_OK);
        // With the factory gone, target holds the one reference to the new object, so the action's
        // Release is the last and runs the destructor whose lines are checked.
        factory->Release();
    }
    // Pushes out text still buffered from before, which would otherwise land in the capture. The
    // second flush below brings the action's own text into it before it is read.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    std::vector<std::string> lines = diagnosticsOf([&] { row.action(*target); });
    std::fflush(stdout);
    std::string console = ::testing::internal::GetCapturedStdout();
    for (std::string& line : lines) {
        line = withoutThreadIds(line);
    }
    // The path belongs to this test's temporary runtime and differs between runs. The search
    // starts over after each replacement, so every occurrence becomes PATH.
    for (std::size_t at = console.find(device.interfacePath()); at != std::string::npos;
         at = console.find(device.interfacePath())) {
        console.replace(at, device.interfacePath().size(), "PATH");
    }
    EXPECT_EQ(lines, row.debugger);
    EXPECT_EQ(withoutThreadIds(console), row.console);
}

INSTANTIATE_TEST_SUITE_P(MainPaths, DriverTexts, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
