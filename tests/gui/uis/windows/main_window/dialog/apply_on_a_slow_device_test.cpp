// An apply on a device that is only slow: one request is answered, but later than its
// connection waits. The apply ends there and the device is left as it is; a meter poll that
// finds the device answering ends the stall; the next connection's apply, run as the start-up
// recall runs it, then sends the whole sequence, and the device ends in the stored settings.
// So it does when the device is slow again before that apply has sent anything.

#include "dialog_fixture.h"
#include "slow_answer_device.h"

#include "brisel/runtime.h"
#include "gui/uis/windows/main_window/MixerMeterThread.h"

#include <QCoreApplication>
#include <gmock/gmock.h>

namespace {

using namespace dialog_test;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// How long the slow request's connection waits for its answer: it is held until released,
// so any limit runs out; a short one keeps the test short.
constexpr auto kSlowRequestLimit = 200ms;
// How long a verdict waits for what another thread does: only a broken run needs it all.
constexpr auto kEventPatience = 120s;

struct SlowCase {
    const char* name = "";
    Choices ok{};                            // the OK's choices; the device starts as kAsTheDevice
    uint32_t slowCode{};                     // the request that is answered late
    std::chrono::milliseconds pauseBefore{}; // the apply's pause before that request's connection
    // What the device takes in until the late request, which comes last: after the apply
    // has ended and given the monitor its MUTE state back.
    Timeline untilTheLateAnswer{};
    Timeline nextConnection{}; // the next connection's apply
    bool restartsShell = false;
};

// What the next connection's apply sends after its mute and stop, though the device may hold
// the stored settings already: the clock source and slow-USB mode, and with rate and WDM count
// as the device has them, the start-up call's stop and audio init.
const Timeline kWholeAfterTheSettings = {"SET_CLOCK_SOURCE 0", "SET_SAFE_MODE_ON", "wait 100 ms",
                                         "STOP_ALL_AUDIO", "AUDIO_INIT"};

const SlowCase kCases[] = {
    {.name = "bufferSizeAfterTheStop",
     .ok = Choices{"48000", "1024", "24", "INTERNAL", "ON", "1"},
     .slowCode = IOCTL_SET_BUFFER_SIZE,
     .pauseBefore = 800ms,
     .untilTheLateAnswer =
         join({kReads, kMuteAndStop, {"IOCTL_SET_MASTER_MUTE 0", "IOCTL_SET_BUFFER_SIZE 1024"}}),
     .nextConnection = join({kReads, kMuteAndStop, kWholeAfterTheSettings, kDeferred})},
    // Every setting has reached the device; only its audio init is late.
    {.name = "audioInitAfterARateChange",
     .ok = Choices{"96000", "512", "24", "INTERNAL", "ON", "1"},
     .slowCode = AUDIO_INIT,
     .pauseBefore = 700ms,
     .untilTheLateAnswer =
         join({kReads,
               kMuteAndStop,
               {"SET_CLOCK_SOURCE 0", "SET_SAFE_MODE_ON", "IOCTL_SET_SAMPLERATE 96000",
                "SET_UDE_NUM 1", "wait 700 ms", "IOCTL_SET_MASTER_MUTE 0", "AUDIO_INIT"}}),
     .nextConnection = join({kReads, kMuteAndStop, kWholeAfterTheSettings, kDeferred}),
     .restartsShell = true},
    {.name = "restartAfterAClockChange",
     .ok = Choices{"48000", "512", "24", "EXTERNAL", "ON", "1"},
     .slowCode = RESTART_AUDIO,
     .pauseBefore = 100ms,
     .untilTheLateAnswer = join({kReads,
                                 kMuteAndStop,
                                 {"SET_CLOCK_SOURCE 1", "SET_SAFE_MODE_ON", "wait 100 ms",
                                  "IOCTL_SET_MASTER_MUTE 0", "RESTART_AUDIO"}}),
     .nextConnection = join(
         {kReads,
          kMuteAndStop,
          {"SET_CLOCK_SOURCE 1", "SET_SAFE_MODE_ON", "wait 100 ms", "STOP_ALL_AUDIO", "AUDIO_INIT"},
          kDeferred})},
};

void PrintTo(const SlowCase& c, std::ostream* out) {
    *out << c.name;
}

uint32_t number(const char* text) {
    return static_cast<uint32_t>(std::stoul(text));
}

// The simulated device stands on bus 1; the slow one in front of it on bus 0, which the
// dialog and the meter poll open first.
class ApplySequenceOnASlowDevice : public DialogTest,
                                   public ::testing::WithParamInterface<SlowCase> {
protected:
    ApplySequenceOnASlowDevice() : DialogTest(/*bus=*/1) {}

    void SetUp() override {
        DialogTest::SetUp();
        const auto socket = brisel::runtime::deviceSocketPath("\\\\.\\BriselAudioBus0",
                                                              brisel::runtime::Folder::create);
        ASSERT_TRUE(socket);
        slowDevice =
            std::make_unique<SlowAnswerDevice>(*socket, device.socketPath(), GetParam().slowCode,
                                               brisel::testing::deviceAnswerLimit());
        // The connection after the chosen pause is the one the device answers late.
        auto record = dialog->wait;
        dialog->wait = [this, record](std::chrono::milliseconds duration) {
            record(duration);
            if (!shortened_ && duration == GetParam().pauseBefore) {
                shortened_ = true;
                slowDevice->shortenNextConnection(kSlowRequestLimit);
            }
        };
    }

    void TearDown() override {
        slowDevice.reset();
        DialogTest::TearDown();
    }

    // A meter poll as the main window runs it: its first good answer ends the stall.
    bool aMeterPollEndsTheStall() {
        MixerMeterThread meter;
        QObject::connect(&meter, &MixerMeterThread::meterSignal, dialog.get(), [this](bool ok) {
            if (ok) {
                dialog->deviceStall->noteAnswered();
            }
        });
        meter.start();
        const bool ended = brisel::testing::waitUntil(
            [this] { return !dialog->deviceStall->stalled(); }, kEventPatience,
            [] {
                QCoreApplication::processEvents();
                brisel::testing::pauseBriefly();
            });
        meter.stopAndWait();
        return ended;
    }

    // The start-up recall's apply: the stored settings over the record, then the sequence.
    std::vector<std::string> applyOfTheNextConnection() {
        const json stored = json::parse(readUserFile());
        for (const auto& [key, value] : stored.items()) {
            G_DEVICE_SET_INFO[key] = value;
        }
        clearTimeline();
        return printed([&] { dialog->deviceIoSetting(true); });
    }

    void expectTheDeviceHolds(const Choices& c) const {
        const brisel::busdriver::DeviceState state = device.state();
        EXPECT_EQ(state.sampleRate, number(c.rate));
        EXPECT_EQ(state.bufferSize, number(c.asio));
        EXPECT_EQ(state.usbBufferSize, number(c.usb));
        EXPECT_EQ(state.clockSource, std::string(c.clock) == "EXTERNAL" ? 1u : 0u);
        EXPECT_EQ(state.safeMode, std::string(c.safemode) == "ON");
        EXPECT_EQ(state.wdmCount, number(c.wdm));
        EXPECT_TRUE(audioStartedAfterItsLastStop());
        EXPECT_TRUE(state.otgChipOn);
        EXPECT_EQ(state.masterMute, 0) << "the monitor is not left muted";
    }

    // Whether an audio init or restart followed the last stop of all audio.
    bool audioStartedAfterItsLastStop() const {
        const auto log = device.log();
        const auto stop = std::find_if(log.rbegin(), log.rend(), [](const auto& entry) {
            return entry.code == STOP_ALL_AUDIO;
        });
        return std::any_of(log.rbegin(), stop, [](const auto& entry) {
            return entry.code == AUDIO_INIT || entry.code == RESTART_AUDIO;
        });
    }

    std::unique_ptr<SlowAnswerDevice> slowDevice;

private:
    bool shortened_ = false;
};

TEST_P(ApplySequenceOnASlowDevice, endsAtTheLateAnswerAndTheNextConnectionSendsTheRest) {
    const SlowCase& c = GetParam();
    deviceAt(48000, 512, 24);
    writeUserFile(kMatchingFile);
    printed([&] { choose(*dialog, c.ok); });
    dialog->show();
    clearTimeline();

    const auto console = printed([&] { QTest::mousePress(dialog->okButton, Qt::LeftButton); });
    ASSERT_TRUE(slowDevice->waitForTheSlowRequest(kEventPatience));
    EXPECT_TRUE(dialog->deviceStall->stalled());
    EXPECT_TRUE(contains(
        console, "The device does not answer: the settings are applied when it answers again"));
    EXPECT_FALSE(contains(console, "Driver is need reset!, the asio status is:  0"));
    EXPECT_FALSE(dialog->isVisible()) << "OK hides the dialog";
    EXPECT_EQ(dialog->otg_turn_off_timer, nullptr) << "no power cycle on a stalled device";
    EXPECT_EQ(muteButton->value, 0) << "the monitor gets its state back at once";
    EXPECT_EQ(json::parse(readUserFile()), texts(c.ok)) << "the OK's choice is kept";
    ASSERT_TRUE(settle());

    slowDevice->release();
    ASSERT_TRUE(slowDevice->waitUntilAnsweredLate(kEventPatience));
    EXPECT_THAT(timeline(), ElementsAreArray(c.untilTheLateAnswer))
        << "the apply ended at the late answer";

    ASSERT_TRUE(aMeterPollEndsTheStall());

    const auto next = applyOfTheNextConnection();
    ASSERT_TRUE(settle());
    EXPECT_THAT(timeline(), ElementsAreArray(c.nextConnection));
    EXPECT_TRUE(contains(next, "Driver is need reset!, the asio status is:  0"));
    expectTheDeviceHolds(c.ok);
    EXPECT_EQ(json::parse(readUserFile()), texts(c.ok));

    using brisel::shell::ProgramRun;
    const std::vector<ProgramRun> shellRestart{{"taskkill", {"/f", "/im", "explorer.exe"}},
                                               {"explorer.exe", {}}};
    EXPECT_EQ(brisel::shell::record().programs,
              c.restartsShell ? shellRestart : std::vector<ProgramRun>{});
}

// Two stalls in a row: once the first has ended, the next connection's apply meets a slow
// answer to its first read and ends before it sends anything. The apply after that still
// sends what the first was cut short of, though the device may hold the settings already.
TEST_P(ApplySequenceOnASlowDevice, aSecondStallBeforeTheNextApplySendsLeavesTheRestToTheOneAfter) {
    const SlowCase& c = GetParam();
    deviceAt(48000, 512, 24);
    writeUserFile(kMatchingFile);
    printed([&] { choose(*dialog, c.ok); });
    dialog->show();
    printed([&] { QTest::mousePress(dialog->okButton, Qt::LeftButton); });
    ASSERT_TRUE(slowDevice->waitForTheSlowRequest(kEventPatience));
    ASSERT_TRUE(settle());
    slowDevice->release();
    ASSERT_TRUE(slowDevice->waitUntilAnsweredLate(kEventPatience));
    ASSERT_TRUE(aMeterPollEndsTheStall());

    slowDevice->holdTheNext(IOCTL_ASIO_BUFFER_SIZE);
    slowDevice->shortenNextConnection(kSlowRequestLimit);
    const auto stopped = applyOfTheNextConnection();
    EXPECT_TRUE(dialog->deviceStall->stalled());
    EXPECT_TRUE(contains(
        stopped, "The device does not answer: the settings are applied when it answers again"));
    slowDevice->release();
    ASSERT_TRUE(slowDevice->waitUntilAnsweredLate(kEventPatience));
    ASSERT_TRUE(settle());
    EXPECT_THAT(timeline(), ElementsAreArray(Timeline{"IOCTL_ASIO_BUFFER_SIZE"}))
        << "the second apply went on past its slow read";
    ASSERT_TRUE(aMeterPollEndsTheStall());

    const auto next = applyOfTheNextConnection();
    ASSERT_TRUE(settle());
    EXPECT_THAT(timeline(), ElementsAreArray(c.nextConnection));
    EXPECT_FALSE(contains(next, "no need to change"));
    EXPECT_TRUE(contains(next, "Driver is need reset!, the asio status is:  0"));
    expectTheDeviceHolds(c.ok);
    EXPECT_EQ(json::parse(readUserFile()), texts(c.ok));
}

INSTANTIATE_TEST_SUITE_P(SlowAnswers, ApplySequenceOnASlowDevice, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
