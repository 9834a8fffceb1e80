// Streaming, the hardware stop and the two panel pipes, against the simulated bus driver
// in-process. These run under ThreadSanitizer and AddressSanitizer too.

#include "AsioBriselGlobals.h"
#include "asio_test_support.h"
#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"

#include <string>

namespace {

using brisel::asio::testing::Driver;
using brisel::asio::testing::PanelStatusServer;
using brisel::asio::testing::RecordingHost;
using brisel::asio::testing::sendPipeToAsio;
using brisel::asio::testing::waitUntil;
using brisel::busdriver::Device;
using brisel::busdriver::DeviceOptions;

// Holds the device's clock after each half until the host has served one more switch. On a
// loaded machine the audio thread can wake late and find both halves signalled; the tests
// that check the order of halves must not see that.
class Lockstep {
public:
    // served_ is set before on_, so the device's thread can't see the lock switched on with an old
    // count.
    void engage() {
        served_ = RecordingHost::switches.load();
        on_ = true;
    }
    // Before the stream stops: the clock must not wait for a switch that never comes.
    void release() { on_ = false; }
    // Called on the device's own thread after each signalled half; staying here is what holds its
    // clock. When not engaged it returns at once and the device runs freely.
    void afterSignal() {
        if (!on_) {
            return;
        }
        // With 4 switches served it waits for the fifth. The wait also ends on release() or after
        // two seconds, so a stream that has stopped serving can't hang the device.
        const int target = served_ + 1;
        (void)waitUntil([&] { return !on_ || RecordingHost::switches >= target; },
                        std::chrono::seconds(2));
        // Takes the count actually reached, not the target, so a late or extra switch doesn't
        // shift the waits that follow.
        served_ = RecordingHost::switches.load();
    }

private:
    // Both fields are written by the test's thread and read on the device's, hence the atomics.
    std::atomic<bool> on_{false};
    std::atomic<int> served_{0};
};

class Streaming : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingHost::reset();
        // Process-wide, as after the library's load: an earlier test's createBuffers set it.
        brisel::asio::lastBufferSize = 0;
        device.start();
    }
    // A failed assertion can leave a test with the lock engaged; the device's clock would then
    // wait out its two seconds at every half while the fixture goes down.
    void TearDown() override { lockstep.release(); }

    // The order fixes what the tests index: infos[0] is input 0, infos[1] output 0 and infos[2]
    // output 1.
    ASIOError create(int32_t frames) {
        infos = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
        return driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames,
                                     &RecordingHost::callbacks);
    }
    // Takes the total since the last reset, not an increase, so a test in mid-stream adds the
    // count it has already seen.
    bool waitForSwitches(int count) {
        return waitUntil([&] { return RecordingHost::switches >= count; });
    }
    // Copies the matching entries in the order of the device's log, so [0] is the first such
    // request and back() the latest.
    std::vector<brisel::busdriver::LogEntry> requests(uint32_t code) const {
        std::vector<brisel::busdriver::LogEntry> found;
        for (auto& entry : device.log()) {
            if (entry.code == code) {
                found.push_back(entry);
            }
        }
        return found;
    }

    brisel::testing::TempRuntime runtime;
    Lockstep lockstep;
    // The callback uses lockstep, which is declared above so that it outlives the device and its
    // clock thread. The driver comes after the device and is destroyed before it.
    Device device{DeviceOptions{.onSignal = [this](const auto&) { lockstep.afterSignal(); }}};
    Driver driver;
    std::vector<ASIOBufferInfo> infos;
};

// Looks at the requests from the device's side: start sends SET_EVENTS with three handles, and
// stop sends it again with no input to take them back.
TEST_F(Streaming, startHandsThreePointerSizedEventsOverAndStopWithdrawsThem) {
    ASSERT_EQ(create(64), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(4));
    EXPECT_EQ(driver->stop(), ASE_OK);

    const auto events = requests(IOCTL_ASIO_SET_EVENTS);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].input.size(), 3 * sizeof(HANDLE)); // 24 bytes in x64, 12 in x86
    EXPECT_EQ(events[0].outLength, 1u);
    EXPECT_TRUE(events[1].input.empty());
    EXPECT_EQ(requests(IOCTL_ASIO_START).size(), 1u);
    EXPECT_EQ(requests(IOCTL_ASIO_STOP).size(), 1u);
    EXPECT_FALSE(device.streamStatus().running);

    // stop waited for the audio thread: no switch can follow.
    EXPECT_EQ(brisel::asio::ASIOThreadHandle.load(), nullptr) << "the audio thread was ended";
}

TEST_F(Streaming, hostSamplesReachTheDeviceThroughTheSharedAreas) {
    device.updateState([](auto& state) { state.bufferSize = 64; });
    ASSERT_EQ(create(64), ASE_OK);
    // Later operations reopen the device; the areas must stay where the host writes.
    ASSERT_EQ(driver->getSampleRate(nullptr), ASE_OK);
    auto* output1 = static_cast<int32_t*>(infos[2].buffers[0]);
    // Fills both halves, which lie one after the other from buffers[0], so the meter rises
    // whichever half the device plays first.
    std::fill(output1, output1 + 2 * 64, 1 << 28);
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_TRUE(waitUntil([&] { return device.meters().asioOut[1] > 0; }));
    // Output 0 has buffers too but was never written, so a level here would mean that channels are
    // mixed up.
    EXPECT_EQ(device.meters().asioOut[0], 0) << "silent channel stays silent";
    driver->stop();
}

TEST_F(Streaming, switchesAlternateAndAdvanceThePositionByOneBuffer) {
    // Called for what it does inside the driver: it takes over the device's rate, which is the
    // 48000 expected in every switch below.
    ASSERT_EQ(driver->getSampleRate(nullptr), ASE_OK);
    ASSERT_EQ(create(128), ASE_OK);
    // Engaged before start so that already the first half is held until it is served.
    lockstep.engage();
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(6));
    lockstep.release();
    driver->stop();

    // The recording vectors are shared with the audio thread, so they are read under the mutex
    // that guards them.
    const std::lock_guard lock(RecordingHost::mutex);
    ASSERT_GE(RecordingHost::timeInfos.size(), 6u);
    for (std::size_t i = 0; i < RecordingHost::timeInfos.size(); ++i) {
        const AsioTimeInfo& info = RecordingHost::timeInfos[i];
        EXPECT_EQ(info.samplePosition.hi, 0u);
        // The position includes the buffer being switched: the first switch reports 128, the
        // second 256.
        EXPECT_EQ(info.samplePosition.lo, 128u * (i + 1)) << "switch " << i;
        EXPECT_EQ(info.flags, kSystemTimeValid | kSamplePositionValid | kSampleRateValid);
        EXPECT_EQ(info.speed, 1.0);
        EXPECT_EQ(info.sampleRate, 48000.0);
        if (i > 0) {
            EXPECT_NE(RecordingHost::halves[i], RecordingHost::halves[i - 1]);
        }
    }
    // The stream may begin with either half; what is fixed is that they alternate from there.
    EXPECT_TRUE(RecordingHost::halves[0] == 0 || RecordingHost::halves[0] == 1);
    EXPECT_EQ(RecordingHost::timeCodes[0].flags, kTcValid | kTcRunning);
    EXPECT_EQ(RecordingHost::timeCodes[0].timeCodeSamples.lo, 0u) << "time code not enabled";
}

TEST_F(Streaming, samplePositionFollowsTheLastSwitch) {
    ASSERT_EQ(create(64), ASE_OK);
    ASIOSamples position{1, 1};
    ASIOTimeStamp stamp{1, 1};
    // Has to answer before any stream has run, too.
    ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(3));
    driver->stop();
    ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.hi, 0u);
    // Read after stop, so the count no longer moves: three switches of 64 frames give 192.
    EXPECT_EQ(position.lo, 64u * static_cast<uint32_t>(RecordingHost::switches.load()));
    // The stamp comes in two 32-bit parts; hi is widened before the shift, which would otherwise
    // push its bits out.
    const uint64_t ns = (uint64_t{stamp.hi} << 32) | stamp.lo;
    EXPECT_EQ(ns % 1000000u, 0u) << "a millisecond clock in nanoseconds";
    EXPECT_GT(ns, 0u);
}

TEST_F(Streaming, timeCodeRunsTenMinutesOfSamplesAhead) {
    ASSERT_EQ(driver->getSampleRate(nullptr), ASE_OK); // 48 kHz from the device
    // The answer is ASE_NotPresent, yet the request takes effect, as the time codes checked below
    // show.
    EXPECT_EQ(driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
    ASSERT_EQ(create(256), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(3));
    driver->stop();
    const std::lock_guard lock(RecordingHost::mutex);
    for (std::size_t i = 0; i < RecordingHost::timeCodes.size(); ++i) {
        EXPECT_EQ(RecordingHost::timeCodes[i].timeCodeSamples.hi, 0u);
        // Ten minutes at 48 kHz are 600 * 48000 = 28800000 samples, so the first switch, at
        // position 256, carries 28800256.
        EXPECT_EQ(RecordingHost::timeCodes[i].timeCodeSamples.lo,
                  RecordingHost::timeInfos[i].samplePosition.lo + 28800000u);
    }
}

TEST_F(Streaming, rateAndClockChangesShowInExactlyOneSwitch) {
    ASSERT_EQ(create(64), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(2));
    ASSERT_EQ(driver->setSampleRate(96000), ASE_OK);
    ASSERT_EQ(driver->setClockSource(0), ASE_OK);
    // Read after both changes. Six more switches leave room for the change flags to appear and for
    // a wrongly repeated flag to be counted.
    const int before = RecordingHost::switches;
    ASSERT_TRUE(waitForSwitches(before + 6));
    driver->stop();
    EXPECT_EQ(RecordingHost::rateChangedSwitches.load(), 1);
    EXPECT_EQ(RecordingHost::clockChangedSwitches.load(), 1);
    const std::lock_guard lock(RecordingHost::mutex);
    EXPECT_EQ(RecordingHost::timeInfos.back().sampleRate, 96000.0);
}

TEST_F(Streaming, hardwareStopDisposesStopsAndAsksForOneReset) {
    ASSERT_EQ(create(64), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(2));
    ASSERT_TRUE(device.hardwareStop());
    ASSERT_TRUE(waitUntil([] { return RecordingHost::resetRequests >= 1; }));
    // The thread ends by itself after the reset request; once it has, no switch can follow.
    const HANDLE audioThread = brisel::asio::ASIOThreadHandle;
    // The handle is still stored although the thread ends by itself, since no one has called stop.
    // That is what makes waiting for its end possible.
    ASSERT_NE(audioThread, nullptr);
    ASSERT_EQ(WaitForSingleObject(audioThread, 3000), WAIT_OBJECT_0) << "the audio thread ended";
    // Taken once the thread has ended, so the count stands still and later switches can only come
    // from the new stream.
    const int switches = RecordingHost::switches;
    EXPECT_EQ(RecordingHost::resetRequests.load(), 1);
    EXPECT_EQ(requests(IOCTL_ASIO_STOP).size(), 1u) << "the driver stopped on its own";

    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOFalse;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse) << "buffers disposed";
    EXPECT_EQ(driver->start(), ASE_NotPresent) << "callbacks gone until createBuffers";

    // The host's answer: new buffers, and streaming goes on.
    ASSERT_EQ(create(64), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    // Three switches beyond the frozen count prove the new stream; the total alone would be met by
    // the old ones.
    ASSERT_TRUE(waitForSwitches(switches + 3));
}

TEST_F(Streaming, secondStartWithoutStopKeepsOneStream) {
    ASSERT_EQ(create(64), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(2));
    ASSERT_EQ(driver->start(), ASE_OK);
    // The second stream must be serving before the clock is held, or the wait would be for a
    // stream still starting up.
    ASSERT_TRUE(waitForSwitches(RecordingHost::switches + 1)) << "the new stream runs";
    lockstep.engage();
    const int before = RecordingHost::switches;
    ASSERT_TRUE(waitForSwitches(before + 6));
    lockstep.release();
    driver->stop();

    const std::lock_guard lock(RecordingHost::mutex);
    // The thread of the last switch is the one that serves now; each switch after the mark must
    // come from the same one.
    const std::thread::id server = RecordingHost::switchThreads.back();
    for (std::size_t i = static_cast<std::size_t>(before); i < RecordingHost::halves.size(); ++i) {
        EXPECT_EQ(RecordingHost::switchThreads[i], server) << "one audio thread serves, " << i;
        // The first switch after the mark may belong to a half signalled before the lock took
        // hold. With before at 10, the first pair compared is 11 and 12.
        if (i > static_cast<std::size_t>(before) + 1) {
            EXPECT_NE(RecordingHost::halves[i], RecordingHost::halves[i - 1]) << i;
        }
    }
}

struct StreamingCall {
    const char* name;
    ASIOError (*ask)(IASIO&);
};
// Makes a failing case print its name; without it the test library would show the bytes of the
// struct.
void PrintTo(const StreamingCall& c, std::ostream* os) {
    *os << c.name;
}

class StreamingWhileTheHostAsks : public Streaming,
                                  public ::testing::WithParamInterface<StreamingCall> {};

// Each of these reopens the device, and the device ends a host's stream with its last
// connection: the old handle closed before the new one was open ended the stream.
TEST_P(StreamingWhileTheHostAsks, theStreamGoesOn) {
    ASSERT_EQ(create(64), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(4));
    // The number of connections while streaming. The call opens one and closes one, so the wait
    // for this same number ends after the old one has gone.
    const std::size_t clients = device.clientCount();
    ASSERT_EQ(GetParam().ask(*driver.get()), ASE_OK);
    // The device has seen the old connection end.
    ASSERT_TRUE(
        waitUntil([&] { return device.clientCount() == clients; }, std::chrono::seconds(60)));
    ASSERT_TRUE(device.streamStatus().running);
    // Counted after the old connection has ended, so the switches that follow show a stream that
    // survived it.
    const int served = RecordingHost::switches;
    EXPECT_TRUE(
        waitUntil([&] { return RecordingHost::switches > served + 4; }, std::chrono::seconds(60)));
    driver->stop();
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingWhileTheHostAsks,
                         ::testing::Values(StreamingCall{"sampleRate",
                                                         [](IASIO& asio) {
                                                             ASIOSampleRate rate = 0;
                                                             return asio.getSampleRate(&rate);
                                                         }},
                                           StreamingCall{"channelInfo",
                                                         [](IASIO& asio) {
                                                             ASIOChannelInfo info{};
                                                             info.channel = 0;
                                                             info.isInput = ASIOTrue;
                                                             return asio.getChannelInfo(&info);
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fails start at three different points, one after another, on the same buffers. Each stop has to
// leave a state from which the next start gets as far as its own failure.
TEST_F(Streaming, startFailuresAnswerMalfunctionAndStopStillCleansUp) {
    ASSERT_EQ(create(64), ASE_OK);
    device.failRequests(IOCTL_ASIO_SET_EVENTS, 1);
    EXPECT_EQ(driver->start(), ASE_HWMalfunction);
    EXPECT_EQ(driver->stop(), ASE_OK);
    device.failRequests(IOCTL_ASIO_START, 1);
    EXPECT_EQ(driver->start(), ASE_HWMalfunction);
    EXPECT_EQ(driver->stop(), ASE_OK);
    // With the device gone, start can't reach it at all, unlike the two refused requests above.
    device.stop();
    EXPECT_EQ(driver->start(), ASE_HWMalfunction);
    EXPECT_EQ(driver->stop(), ASE_OK) << "no bus driver: still ends the thread";
}

// A stream request refused because another host streams (ERROR_BUSY) answers the
// refusal's own code, ASE_NotPresent, at whichever step it comes; any other failure of the
// same step is the hardware's.
struct RefusedStep {
    const char* name;
    uint32_t code;
    uint32_t error;
    ASIOError expected;
};
void PrintTo(const RefusedStep& step, std::ostream* os) {
    *os << step.name;
}

class RefusedStreamStep : public Streaming, public ::testing::WithParamInterface<RefusedStep> {};

TEST_P(RefusedStreamStep, answersTheRefusalsCodeAndStopStillCleansUp) {
    const RefusedStep& step = GetParam();
    // The shared areas are asked for by createBuffers, so this refusal shows there and start is
    // never reached.
    if (step.code == IOCTL_ASIO_GET_SHARED_BUFFERS) {
        device.failRequests(step.code, 1, step.error);
        EXPECT_EQ(create(64), step.expected);
        return;
    }
    ASSERT_EQ(create(64), ASE_OK);
    device.failRequests(step.code, 1, step.error);
    EXPECT_EQ(driver->start(), step.expected);
    // Shows that the failure came at the START request: the last SET_EVENTS before it carried
    // handles and succeeded.
    if (step.code == IOCTL_ASIO_START) {
        // Refused after the events were handed over, not at them.
        const auto events = requests(IOCTL_ASIO_SET_EVENTS);
        ASSERT_FALSE(events.empty());
        EXPECT_FALSE(events.back().input.empty());
        EXPECT_TRUE(events.back().ok);
    }
    // Checked before stop, so it is the failed start itself that must have ended its thread.
    EXPECT_EQ(brisel::asio::ASIOThreadHandle.load(), nullptr) << "no thread left waiting";
    EXPECT_EQ(driver->stop(), ASE_OK);
    // The device must not keep the events of a stream that never ran.
    EXPECT_FALSE(device.streamStatus().eventsSet);
    // The device free again, the next start streams.
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_TRUE(waitForSwitches(2));
    EXPECT_EQ(driver->stop(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedStreamStep,
    ::testing::Values(
        RefusedStep{"sharedAreasBusy", IOCTL_ASIO_GET_SHARED_BUFFERS, ERROR_BUSY, ASE_NotPresent},
        RefusedStep{"sharedAreasFailed", IOCTL_ASIO_GET_SHARED_BUFFERS, ERROR_GEN_FAILURE,
                    ASE_HWMalfunction},
        RefusedStep{"eventsBusy", IOCTL_ASIO_SET_EVENTS, ERROR_BUSY, ASE_NotPresent},
        RefusedStep{"eventsFailed", IOCTL_ASIO_SET_EVENTS, ERROR_GEN_FAILURE, ASE_HWMalfunction},
        RefusedStep{"startBusy", IOCTL_ASIO_START, ERROR_BUSY, ASE_NotPresent},
        RefusedStep{"startFailed", IOCTL_ASIO_START, ERROR_GEN_FAILURE, ASE_HWMalfunction}),
    [](const auto& info) { return std::string(info.param.name); });

// No stop comes first: releasing the driver has to end the stream and its thread by itself.
TEST_F(Streaming, releaseWhileStreamingEndsEverything) {
    ASSERT_EQ(create(64), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(2));
    driver.release();
    EXPECT_FALSE(device.streamStatus().running);
    // S_OK means that no object of the library is left alive.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(brisel::asio::ASIOThreadHandle.load(), nullptr) << "no thread left to switch";
}

// ---- panel pipes

TEST_F(Streaming, panelHearsOfStartControlPanelAndRelease) {
    PanelStatusServer panel;
    ASSERT_EQ(driver->controlPanel(), ASE_OK);
    ASSERT_TRUE(panel.waitForMessages(1));
    EXPECT_EQ(PanelStatusServer::decode(panel.messages()[0]),
              (std::array<uint32_t, 5>{0, 1024, 44100, 1, 1}))
        << "before any createBuffers the buffer size is 0";

    ASSERT_EQ(create(256), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(panel.waitForMessages(2));
    ASSERT_EQ(driver->controlPanel(), ASE_OK);
    ASSERT_TRUE(panel.waitForMessages(3));
    driver.release();
    ASSERT_TRUE(panel.waitForMessages(4));

    const auto messages = panel.messages();
    // One message each for the first controlPanel, start, the second controlPanel and the release.
    // createBuffers adds none of its own; its size shows in the next message.
    ASSERT_EQ(messages.size(), 4u);
    for (const auto& message : messages) {
        // Five 32-bit values, 5 * 4 bytes.
        EXPECT_EQ(message.size(), 20u);
    }
    EXPECT_EQ(PanelStatusServer::decode(messages[1]),
              (std::array<uint32_t, 5>{256, 1024, 44100, 1, 0}));
    // Differs from start's message in the last value, which is 1 after controlPanel and 0 after
    // start.
    EXPECT_EQ(PanelStatusServer::decode(messages[2]),
              (std::array<uint32_t, 5>{256, 1024, 44100, 1, 1}));
    EXPECT_EQ(PanelStatusServer::decode(messages[3]),
              (std::array<uint32_t, 5>{256, 1024, 44100, 0, 0}));
}

TEST_F(Streaming, withoutPanelStartSucceedsAndControlPanelFails) {
    ASSERT_EQ(create(64), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_OK);
    // Telling the panel is the purpose of this call, so a missing panel is an error here, while
    // start goes on without one.
    EXPECT_EQ(driver->controlPanel(), ASE_InvalidParameter);
    driver->stop();
}

TEST_F(Streaming, failedLayoutStillReportsItsSizeToThePanel) {
    PanelStatusServer panel;
    // The size of 512 is acceptable but the channel is not, so createBuffers fails at the layout,
    // after it has taken over the size.
    std::vector<ASIOBufferInfo> bad = {{ASIOTrue, 200, {}}};
    ASSERT_EQ(driver->createBuffers(bad.data(), 1, 512, &RecordingHost::callbacks),
              ASE_HWMalfunction);
    ASSERT_EQ(driver->controlPanel(), ASE_OK);
    ASSERT_TRUE(panel.waitForMessages(1));
    EXPECT_EQ(PanelStatusServer::decode(panel.messages()[0])[0], 512u);
}

// The parameter is how often start is called in a row. Two starts without a stop must still leave
// a single pipe run, or one connection could raise two requests.
class ResetPipe : public Streaming, public ::testing::WithParamInterface<int> {};

TEST_P(ResetPipe, oneConnectionGivesExactlyOneResetRequest) {
    ASSERT_EQ(create(64), ASE_OK);
    for (int i = 0; i < GetParam(); ++i) {
        ASSERT_EQ(driver->start(), ASE_OK);
    }
    // Retried until it connects, as the pipe is opened by its own thread after start has returned.
    ASSERT_TRUE(waitUntil(sendPipeToAsio)) << "the reset pipe is served";
    ASSERT_TRUE(waitUntil([] { return RecordingHost::resetRequests >= 1; }));
    // The run ends with its connection: nobody serves the pipe until the next start.
    // The request is raised before the run lets go of its pipe.
    ASSERT_TRUE(waitUntil([] { return !sendPipeToAsio(); }));
    EXPECT_EQ(RecordingHost::resetRequests.load(), 1);

    driver->stop();
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitUntil(sendPipeToAsio)) << "served afresh after start";
    // The count runs on from the first round, so the request of the new run makes it 2.
    ASSERT_TRUE(waitUntil([] { return RecordingHost::resetRequests >= 2; }));
}

INSTANTIATE_TEST_SUITE_P(Starts, ResetPipe, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "starts"; });

TEST_F(Streaming, resetPipeWithoutCallbacksRaisesNothing) {
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    ASSERT_TRUE(waitUntil(sendPipeToAsio)) << "start restarts the pipe thread all the same";
    // Whatever the run does with the connection, it is done once the pipe is not served.
    ASSERT_TRUE(waitUntil([] { return !sendPipeToAsio(); }));
    // The pipe was served and its connection used up, but with no createBuffers there is no
    // callback to raise the request through.
    EXPECT_EQ(RecordingHost::resetRequests.load(), 0);
}

// The pipe thread is still waiting for a client when the driver goes. Release has to wake it, and
// the thread must not take that for a panel's connection.
TEST_F(Streaming, releaseEndsThePipeThreadWithoutAResetRequest) {
    ASSERT_EQ(create(64), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    driver.release();
    EXPECT_EQ(RecordingHost::resetRequests.load(), 0) << "an ended wait is no connection";
    // A connection that succeeded here would mean that the pipe outlived the driver.
    EXPECT_FALSE(sendPipeToAsio());
}

} // namespace
