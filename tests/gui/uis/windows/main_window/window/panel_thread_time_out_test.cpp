// A request that runs out on one of the panel's own threads (here the strips' sender) while the
// device goes on answering the meter poll. The window's own poll then finds the stall, and it
// ends through a reconnection: the strips are built anew, the stored state is recalled and the
// stored settings applied, which sends what the stall cut short. The device is only slow (see
// dialog/slow_answer_device.h): it stands on bus 0 in front of the simulated device on bus 1 and
// holds the one request the test chooses, on a connection the test gives a short time limit.

#include "window_fixture.h"

#include "dialog/slow_answer_device.h"

#include "brisel/busdriver/codes.h"
#include "brisel/count_of.h"
#include "brisel/device_hooks.h"
#include "brisel/runtime.h"
#include "brisel/wait_until.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/widgets/py_slider/py_slider.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace window_test;
using namespace std::chrono_literals;
using dialog_test::SlowAnswerDevice;

// How long the slow request's connection waits for its answer: the request is held until
// released, so any limit runs out; a short one keeps the test short.
constexpr auto kSlowRequestLimit = 200ms;
// What the window does in its own time (retries, a reconnection, a sequence's deferred steps)
// under a sanitizer on a loaded machine: only a fault runs it out.
constexpr auto kPanelsOwnTime = 120s;

constexpr std::string_view kStallBegins =
    "The device does not answer; waiting for it to answer again";
constexpr std::string_view kApplyLeftToTheDevice =
    "The device does not answer: the settings are applied when it answers again";
constexpr std::string_view kApplyEnded = "Driver is need reset!";
constexpr std::string_view kStripsBuilt = "Pipe created"; // once per connection that builds

// The user's settings; the device starts at 48 kHz, ASIO 512, USB 48, one WDM pair.
constexpr std::string_view kStoredSettings =
    R"({"usb_buffer": "16", "audio_buffer": "256", "sampleRate": "96000",
        "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "2"})";

using Steps = std::vector<std::string>;

const Steps kReads = {"IOCTL_ASIO_BUFFER_SIZE", "IOCTL_GET_USB_BUFFER_SIZE",
                      "IOCTL_ASIO_GET_SAMPLERATE", "GET_UDE_NUM"};
const Steps kTheStoredSettings = {"IOCTL_SET_BUFFER_SIZE 256",  "IOCTL_SET_USB_BUFFER_SIZE 16",
                                  "SET_CLOCK_SOURCE 0",         "SET_SAFE_MODE_ON",
                                  "IOCTL_SET_SAMPLERATE 96000", "SET_UDE_NUM 2"};
const Steps kOtgPowerCycle = {"USB_CONTROL_WRITE 94", "USB_CONTROL_WRITE 95"};

Steps join(std::initializer_list<Steps> parts) {
    Steps out;
    for (const Steps& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

uint32_t u32At(const std::vector<std::byte>& bytes) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
}

// The requests of the settings sequence, as "IOCTL_SET_SAMPLERATE 96000": the reads, the
// stops, the settings, the audio start and the OTG chip's off (94) and on (95). The strips'
// mixes, the polls and the connection's own requests are left out.
std::optional<std::string> applyStep(const brisel::busdriver::LogEntry& entry) {
    const std::string name(brisel::busdriver::requestName(entry.code).value_or("?"));
    switch (entry.code) {
    case IOCTL_ASIO_BUFFER_SIZE:
    case IOCTL_GET_USB_BUFFER_SIZE:
    case IOCTL_ASIO_GET_SAMPLERATE:
    case GET_UDE_NUM:
    case STOP_ALL_AUDIO:
    case SET_SAFE_MODE_ON:
    case SET_SAFE_MODE_OFF:
    case AUDIO_INIT:
    case RESTART_AUDIO:
        return name;
    case IOCTL_SET_BUFFER_SIZE:
    case IOCTL_SET_USB_BUFFER_SIZE:
    case SET_CLOCK_SOURCE:
    case IOCTL_SET_SAMPLERATE:
    case SET_UDE_NUM:
        return name + " " + std::to_string(u32At(entry.input));
    case USB_CONTROL_WRITE:
        if (entry.input.size() > 1 &&
            (entry.input[1] == std::byte{94} || entry.input[1] == std::byte{95})) {
            return name + " " + std::to_string(static_cast<int>(entry.input[1]));
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

using brisel::testing::countOf;

class ATimeOutOnAPanelThread : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        G_DEVICE_SET_INFO = audio_setting::initial_device_settings();
        // Two strips of each kind: the reconnections rebuild the mixer.
        useSettings([](json& settings) {
            for (auto& [kind, strips] : settings["0x0001"].items()) {
                strips["TOTAL"] = 2;
            }
        });
        device_.start();
        const auto socket = brisel::runtime::deviceSocketPath(BRISEL_BUS_DEVICE_PATHS[0],
                                                              brisel::runtime::Folder::create);
        ASSERT_TRUE(socket);
        slowDevice_ = std::make_unique<SlowAnswerDevice>(
            *socket, device_.socketPath(), std::nullopt, brisel::testing::deviceAnswerLimit());
        writeUserFile("deviceSetting.json", std::string(kStoredSettings));
    }

    void TearDown() override {
        WindowTest::TearDown(); // the window and its threads go while the device answers
        slowDevice_.reset();
        G_DEVICE_SET_INFO = audio_setting::initial_device_settings();
    }

    // Runs the steps with standard output captured; they say what failed instead of
    // asserting, as a failure's text would go into the capture.
    std::string capturing(const std::function<std::string()>& steps) {
        StdoutCapture capture;
        std::string failed = steps();
        said_ = capture.text();
        return failed;
    }

    // Waits with the event loop turning, so the window's meter reports and retries run.
    bool waitFor(const std::function<bool()>& done) {
        return brisel::testing::waitUntil(done, kPanelsOwnTime, [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        });
    }

    // `send` makes one strip send on the sender's thread, which the device answers later than
    // the send waits: it runs out there, and only there. Called where the window's thread
    // opens nothing meanwhile, so the short limit is the send's; the meter poll and the
    // volume poll keep the connections they have. A late answer reaches the device once the
    // send has given up; without one the device never takes the send in.
    std::string aStripSendRunsOut(MainWindow& w, const std::function<void()>& send,
                                  bool answeredLate) {
        if (!deviceSender().waitForIdle(kPanelsOwnTime)) {
            return "the strips' earlier sends did not end";
        }
        slowDevice_->holdTheNext(IOCTL_SET_MIXER);
        slowDevice_->shortenNextConnection(kSlowRequestLimit);
        send();
        if (!slowDevice_->waitForTheSlowRequest(kPanelsOwnTime)) {
            return "the strip's send did not reach the device";
        }
        if (!deviceSender().waitForIdle(kPanelsOwnTime)) {
            return "the strip's send did not end";
        }
        if (!w.deviceStall->foundOffThreadOnly()) {
            return "the send's time-out is not a stall that only a thread found";
        }
        if (answeredLate) {
            slowDevice_->release();
            if (!slowDevice_->waitUntilAnsweredLate(kPanelsOwnTime)) {
                return "the device did not answer the send late";
            }
        }
        return {};
    }

    static bool timerRuns(const QPointer<QTimer>& timer) { return timer && timer->isActive(); }
    static bool sequenceRuns(MainWindow& w) {
        const AudioSetting& dialog = *w.audio_set_windows;
        return timerRuns(dialog.otg_turn_off_timer) || timerRuns(dialog.otg_turn_on_timer) ||
               timerRuns(dialog.muteCleanTimer);
    }

    // The settings sequence's requests the device took in after `after` (a log sequence
    // number), up to `upTo`.
    Steps applySteps(uint64_t after, uint64_t upTo = std::numeric_limits<uint64_t>::max()) const {
        Steps steps;
        for (const auto& entry : device_.log(after)) {
            if (entry.seq > upTo) {
                break;
            }
            if (auto step = applyStep(entry)) {
                steps.push_back(std::move(*step));
            }
        }
        return steps;
    }

    // A connection after `after` has recalled and applied, and what its apply deferred has
    // run: the apply's reads come from the recall, whose apply runs on the window's thread
    // in the same turn of the loop as the reads.
    bool appliedAfter(MainWindow& w, uint64_t after) const {
        const Steps steps = applySteps(after);
        return std::find(steps.begin(), steps.end(), kReads.front()) != steps.end() &&
               !sequenceRuns(w) && deviceSender().waitForIdle(0ms);
    }

    // Whether an audio init or restart followed the last stop of all audio.
    bool audioStartedAfterItsLastStop() const {
        const auto log = device_.log();
        const auto stop = std::find_if(log.rbegin(), log.rend(), [](const auto& entry) {
            return entry.code == STOP_ALL_AUDIO;
        });
        return std::any_of(log.rbegin(), stop, [](const auto& entry) {
            return entry.code == AUDIO_INIT || entry.code == RESTART_AUDIO;
        });
    }

    void expectTheDeviceInTheStoredSettings() const {
        const brisel::busdriver::DeviceState state = device_.state();
        EXPECT_EQ(state.sampleRate, 96000u);
        EXPECT_EQ(state.bufferSize, 256u);
        EXPECT_EQ(state.usbBufferSize, 16u);
        EXPECT_EQ(state.wdmCount, 2u);
        EXPECT_EQ(state.clockSource, 0u);
        EXPECT_TRUE(state.safeMode);
        EXPECT_TRUE(state.otgChipOn);
        EXPECT_TRUE(audioStartedAfterItsLastStop()) << "the device was left with its audio stopped";
    }

    // The last mix record the device took in.
    std::optional<MIXER_MIX_DATA_STRUCT> deviceMix() const {
        std::optional<MIXER_MIX_DATA_STRUCT> last;
        for (const auto& entry : device_.log()) {
            if (entry.code == IOCTL_SET_MIXER &&
                entry.input.size() == sizeof(MIXER_MIX_DATA_STRUCT)) {
                last.emplace();
                std::memcpy(&*last, entry.input.data(), sizeof(MIXER_MIX_DATA_STRUCT));
            }
        }
        return last;
    }

    const brisel::testing::DeviceAnswerLimit patience_; // generous: no other answer runs out
    brisel::busdriver::Device device_{brisel::busdriver::DeviceOptions{.bus = 1}};
    std::unique_ptr<SlowAnswerDevice> slowDevice_;
    std::string said_; // what the panel printed in capturing()
};

// The stall lands in the first pause of the start's apply, after its stop of all audio: the
// apply ends there, and the reconnection's apply sends the whole sequence.
TEST_F(ATimeOutOnAPanelThread, inTheStartsApplyEndsThroughAReconnectionThatAppliesItWhole) {
    uint64_t cut = 0; // the device's log when the apply was cut short
    QPointer<ChannelStrip> firstStrip;
    const std::string failed = capturing([&]() -> std::string {
        MainWindow& w = window();
        std::string inThePause;
        w.audio_set_windows->wait = [&](std::chrono::milliseconds pause) {
            if (cut == 0 && pause == 800ms) {
                firstStrip = G_OUT_MIXER_STRIP_LIST.front();
                inThePause = aStripSendRunsOut(
                    w, [&] { firstStrip->sendValueToDriver(); }, /*answeredLate=*/true);
                cut = std::max<uint64_t>(device_.lastLoggedSeq(), 1);
            }
        };
        if (!waitFor([&] { return cut != 0; })) {
            return "the start's apply did not pause after its stop";
        }
        if (!inThePause.empty()) {
            return inThePause;
        }
        if (!waitFor([&] { return appliedAfter(w, cut); })) {
            return "the panel did not reconnect, recall and apply once the meters answered";
        }
        return {};
    });
    ASSERT_EQ(failed, "");

    EXPECT_EQ(applySteps(0, cut), join({kReads, {"STOP_ALL_AUDIO"}}))
        << "the start's apply was not cut short in its first pause";
    EXPECT_EQ(
        applySteps(cut),
        join({kReads, {"STOP_ALL_AUDIO"}, kTheStoredSettings, {"AUDIO_INIT"}, kOtgPowerCycle}))
        << "the reconnection's apply did not send the whole sequence";
    expectTheDeviceInTheStoredSettings();

    runDeferredDeletes();
    EXPECT_TRUE(firstStrip.isNull()) << "the strips were not built anew";
    EXPECT_EQ(countOf(said_, kStripsBuilt), 2) << said_;
    EXPECT_EQ(countOf(said_, kStallBegins), 1) << said_;
    EXPECT_EQ(countOf(said_, kApplyLeftToTheDevice), 1) << said_;
    EXPECT_EQ(countOf(said_, kApplyEnded), 1) << said_;
}

// The stall comes after the start: a fader the user moves sends a mix the device never takes
// in. The reconnection's recall sends the stored mix, the moved fader with it; its apply finds
// the settings in place.
TEST_F(ATimeOutOnAPanelThread, afterTheStartEndsThroughAReconnectionWhoseRecallSendsTheMix) {
    constexpr double kMovedTo = -12.0;
    uint64_t sent = 0; // the device's log when the fader was moved
    QPointer<ChannelStrip> firstStrip;
    const std::string failed = capturing([&]() -> std::string {
        MainWindow& w = window();
        if (!waitFor([&] { return appliedAfter(w, 0); })) {
            return "the start did not recall and apply";
        }
        sent = std::max<uint64_t>(device_.lastLoggedSeq(), 1);
        firstStrip = G_OUT_MIXER_STRIP_LIST.front();
        ChannelStrip* moved = G_OUT_MIXER_STRIP_LIST.at(1);
        if (const std::string lost = aStripSendRunsOut(
                w,
                [&] {
                    moved->slider->slider->setValue(static_cast<int>(std::lround(kMovedTo * 10)));
                },
                /*answeredLate=*/false);
            !lost.empty()) {
            return lost;
        }
        if (!waitFor([&] { return appliedAfter(w, sent); })) {
            return "the panel did not reconnect, recall and apply once the meters answered";
        }
        return {};
    });
    ASSERT_EQ(failed, "");

    EXPECT_EQ(
        applySteps(0, sent),
        join({kReads, {"STOP_ALL_AUDIO"}, kTheStoredSettings, {"AUDIO_INIT"}, kOtgPowerCycle}));
    EXPECT_EQ(applySteps(sent), kReads) << "the reconnection's apply finds the settings in place";
    expectTheDeviceInTheStoredSettings();
    const auto buses = userFile("buses.json");
    ASSERT_TRUE(buses);
    EXPECT_DOUBLE_EQ((*buses)["0x0001"]["OUT1"].value("fader_value", 0.0), kMovedTo);
    const auto mix = deviceMix();
    ASSERT_TRUE(mix);
    EXPECT_DOUBLE_EQ(mix->Out[1], MixerMixDataForSendProcessor::db_to_double(kMovedTo))
        << "the moved fader did not reach the device";

    runDeferredDeletes();
    EXPECT_TRUE(firstStrip.isNull()) << "the strips were not built anew";
    EXPECT_EQ(countOf(said_, kStripsBuilt), 2) << said_;
    EXPECT_EQ(countOf(said_, kStallBegins), 1) << said_;
    EXPECT_EQ(countOf(said_, kApplyLeftToTheDevice), 0) << said_;
    EXPECT_EQ(countOf(said_, kApplyEnded), 1) << said_;
}

// Two stalls in a row. The first lands in the start's last pause, once the device holds every
// stored setting but has had no audio init; the second comes before the next connection's
// apply begins: a send of the strips that connection built runs out before its recall, which is
// due by then and comes before any meter poll can end the stall. The connection after that
// finds the settings in place, and still sends the rest of the sequence the first apply was cut
// short of.
TEST_F(ATimeOutOnAPanelThread, twiceInARowLeavesTheNextConnectionsApplySendingTheRest) {
    uint64_t firstCut = 0; // the device's log at the end of each stall's send
    uint64_t secondCut = 0;
    const std::string failed = capturing([&]() -> std::string {
        MainWindow& w = window();
        std::string inTheStall;
        w.audio_set_windows->wait = [&](std::chrono::milliseconds pause) {
            if (firstCut == 0 && pause == 700ms) {
                inTheStall = aStripSendRunsOut(
                    w, [] { G_OUT_MIXER_STRIP_LIST.front()->sendValueToDriver(); },
                    /*answeredLate=*/true);
                firstCut = std::max<uint64_t>(device_.lastLoggedSeq(), 1);
            }
        };
        // The reconnection's meter thread is made once its strips are built and its recall is
        // on its timer: the second stall goes there.
        w.meterThreadMade = [&](MixerMeterThread&) {
            if (firstCut == 0 || secondCut != 0 || !w.timerForRecall ||
                !w.timerForRecall->isActive()) {
                return;
            }
            inTheStall = aStripSendRunsOut(
                w, [] { G_OUT_MIXER_STRIP_LIST.front()->sendValueToDriver(); },
                /*answeredLate=*/true);
            if (inTheStall.empty() &&
                !brisel::testing::waitUntil([&] { return w.timerForRecall->remainingTime() == 0; },
                                            kPanelsOwnTime)) {
                inTheStall = "the recall did not fall due";
            }
            secondCut = std::max<uint64_t>(device_.lastLoggedSeq(), 1);
        };
        if (!waitFor([&] { return secondCut != 0 || !inTheStall.empty(); })) {
            return firstCut == 0 ? "the start's apply did not pause before its audio init"
                                 : "the panel did not reconnect after the first stall";
        }
        if (!inTheStall.empty()) {
            return inTheStall;
        }
        if (!waitFor([&] { return appliedAfter(w, secondCut); })) {
            return "the panel did not reconnect, recall and apply after the second stall";
        }
        return {};
    });
    ASSERT_EQ(failed, "");

    EXPECT_EQ(applySteps(0, firstCut), join({kReads, {"STOP_ALL_AUDIO"}, kTheStoredSettings}))
        << "the first apply was not cut short after it sent the settings";
    EXPECT_EQ(applySteps(firstCut, secondCut), Steps{})
        << "the first apply went on after its stall";
    EXPECT_EQ(applySteps(secondCut), join({kReads,
                                           {"STOP_ALL_AUDIO", "SET_CLOCK_SOURCE 0",
                                            "SET_SAFE_MODE_ON", "STOP_ALL_AUDIO", "AUDIO_INIT"},
                                           kOtgPowerCycle}))
        << "the third connection's apply did not send the rest of the sequence";
    expectTheDeviceInTheStoredSettings();

    EXPECT_EQ(countOf(said_, kStripsBuilt), 3) << said_;
    EXPECT_EQ(countOf(said_, kStallBegins), 2) << said_;
    EXPECT_EQ(countOf(said_, kApplyLeftToTheDevice), 2) << said_;
    EXPECT_EQ(countOf(said_, kApplyEnded), 1) << said_;
    EXPECT_EQ(countOf(said_, "no need to change"), 0) << said_;
}

} // namespace
