// The apply's OTG power cycle when the device refuses or misses the chip's "on": the "on"
// is tried again, and a chip still off after every try is turned on by the next apply that
// finds nothing to change, as a reconnection's is.

#include "dialog_fixture.h"

#include <functional>

namespace {

using namespace dialog_test;
using Timeline = std::vector<std::string>;

// Fails the "on" writes that follow, or hides the device.
struct OnFault {
    const char* name;
    std::function<void(brisel::busdriver::Device&)> begin;
    std::function<void(brisel::busdriver::Device&)> end;
    int failedTries; // of the power cycle's own tries
    bool leftOff;    // after all of them
    friend void PrintTo(const OnFault& fault, std::ostream* out) { *out << fault.name; }
};

auto refused(uint32_t times) {
    return [times](brisel::busdriver::Device& device) {
        device.failRequests(USB_CONTROL_WRITE, times);
    };
}
void healed(brisel::busdriver::Device& device) {
    device.heal();
}

const OnFault kFaults[] = {
    {"refusedOnce", refused(1), healed, 1, false},
    {"refusedAllButTheLastTry", refused(AudioSetting::otgOnTries - 1), healed,
     AudioSetting::otgOnTries - 1, false},
    {"refusedEveryTry", refused(AudioSetting::otgOnTries), healed, AudioSetting::otgOnTries, true},
    {"theDeviceGone", [](auto& device) { device.setHidden(true); },
     [](auto& device) { device.setHidden(false); }, AudioSetting::otgOnTries, true},
};

class AnOtgChipOnThatFails : public DialogTest, public ::testing::WithParamInterface<OnFault> {
protected:
    // The "on" writes the device took, and those it refused.
    std::pair<int, int> onWrites() const {
        int taken = 0;
        int refused = 0;
        for (const auto& entry : device.log(since_)) {
            if (describe(entry) == "USB_CONTROL_WRITE 95") {
                ++(entry.ok ? taken : refused);
            }
        }
        return {taken, refused};
    }
};

TEST_P(AnOtgChipOnThatFails, isTriedAgainAndTheNextApplyTurnsOnAChipLeftOff) {
    const OnFault& fault = GetParam();
    deviceAt(48000, 512, 24);
    writeUserFile(R"({"clock": "INTERNAL", "safemode": "ON"})");
    // A slow-USB change as OK makes it: the sequence runs and stores the choice.
    G_DEVICE_SET_INFO = {{"usb_buffer", "24"},  {"audio_buffer", "512"}, {"sampleRate", "48000"},
                         {"clock", "INTERNAL"}, {"safemode", "OFF"},     {"wdmNumbers", "1"}};
    printed([&] { dialog->deviceIoSetting(false); });
    ASSERT_TRUE(dialog->otg_turn_off_timer && dialog->otg_turn_off_timer->isActive());
    printed([&] { dialog->turn_off_otg(); });
    ASSERT_FALSE(device.state().otgChipOn);

    clearTimeline();
    fault.begin(device);
    bool settled = false;
    std::vector<std::string> console = printed([&] { settled = settle(); });
    ASSERT_TRUE(settled) << "the tries do not end";
    const int refused = fault.failedTries;
    for (int attempt = 1; attempt <= std::min(refused, AudioSetting::otgOnTries - 1); ++attempt) {
        EXPECT_TRUE(contains(console, "OTG chip on failed (try " + std::to_string(attempt) +
                                          " of 10); trying again in 500 ms"));
    }
    EXPECT_EQ(device.state().otgChipOn, !fault.leftOff);
    EXPECT_EQ(dialog->otgChipLeftOff(), fault.leftOff);
    EXPECT_EQ(contains(console, "OTG chip on failed 10 times; the next connection turns it on"),
              fault.leftOff);
    if (!fault.leftOff) {
        EXPECT_EQ(onWrites(), std::make_pair(1, refused));
        EXPECT_TRUE(contains(console, "OTG chip on at try " + std::to_string(refused + 1)));
    }
    const Timeline log = timeline();
    EXPECT_EQ(std::count(log.begin(), log.end(), "timer 500 ms"),
              std::min(refused, AudioSetting::otgOnTries - 1))
        << "one wait before each try again";

    // The device answers again; the next apply (a reconnection's) finds nothing to change.
    fault.end(device);
    clearTimeline();
    console = printed([&] { dialog->deviceIoSetting(true); });
    ASSERT_TRUE(settle());
    EXPECT_TRUE(contains(console, "no need to change"));
    EXPECT_TRUE(device.state().otgChipOn);
    EXPECT_FALSE(dialog->otgChipLeftOff());
    EXPECT_EQ(onWrites(), std::make_pair(fault.leftOff ? 1 : 0, 0));
    EXPECT_EQ(contains(console, "The OTG chip was left off; turning it on"), fault.leftOff);
    EXPECT_FALSE(contains(timeline(), "STOP_ALL_AUDIO")) << "no sequence ran";
}

INSTANTIATE_TEST_SUITE_P(Faults, AnOtgChipOnThatFails, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
