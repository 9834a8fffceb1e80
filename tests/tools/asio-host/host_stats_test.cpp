#include "host_stats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using brisel::asiohost::DeviceStamp;
using brisel::asiohost::HostSwitch;
using brisel::asiohost::MatchResult;
using brisel::asiohost::matchSwitches;

constexpr int64_t kPeriod = 1'000'000; // 1 ms
constexpr int64_t kWake = 20'000;      // 20 us from signal to callback

// Signals of alternating halves every period, starting with half 0 at t = kPeriod.
std::vector<DeviceStamp> alternating(int count) {
    std::vector<DeviceStamp> stamps;
    for (int i = 0; i < count; ++i) {
        stamps.push_back({static_cast<uint64_t>(i + 1), i % 2, (i + 1) * kPeriod, 0});
    }
    return stamps;
}

// A host that answers each signal kWake later with the half given by halfOf.
template <typename HalfOf>
std::vector<HostSwitch> answering(const std::vector<DeviceStamp>& stamps, HalfOf halfOf) {
    std::vector<HostSwitch> switches;
    for (const DeviceStamp& stamp : stamps) {
        switches.push_back({halfOf(stamp.half), stamp.ns + kWake});
    }
    return switches;
}

TEST(MatchSwitches, aHostThatAnswersEverySignalOnTimeMissesNothing) {
    const auto stamps = alternating(100);
    const MatchResult result =
        matchSwitches(stamps, answering(stamps, [](int h) { return h; }), kPeriod);
    EXPECT_EQ(result.switches, 100u);
    EXPECT_EQ(result.matched, 100u);
    EXPECT_EQ(result.wrongHalves, 0u);
    EXPECT_EQ(result.hostMissed, 0u);
    EXPECT_EQ(result.deviceSkipped, 0u);
    EXPECT_EQ(result.repeated, 0u);
    EXPECT_DOUBLE_EQ(result.latencyUs.median, 20.0);
    EXPECT_DOUBLE_EQ(result.latencyUs.max, 20.0);
}

TEST(MatchSwitches, aDriverHandingTheOtherHalfIsCaught) {
    const auto stamps = alternating(100);
    const MatchResult result =
        matchSwitches(stamps, answering(stamps, [](int h) { return 1 - h; }), kPeriod);
    EXPECT_GT(result.wrongHalves, 0u);
    EXPECT_GE(result.hostMissed, 98u) << "every half it answers is the one before";
}

TEST(MatchSwitches, aLateCallbackIsAMissedHalfAndALostSignalToo) {
    auto stamps = alternating(6);
    std::vector<HostSwitch> switches = answering(stamps, [](int h) { return h; });
    switches[2].ns = stamps[3].ns + kWake; // answered after the next signal came
    switches[3].ns = stamps[3].ns + 2 * kWake;
    switches.erase(switches.begin() + 4); // never answered
    const MatchResult result = matchSwitches(stamps, switches, kPeriod);
    EXPECT_EQ(result.wrongHalves, 0u);
    EXPECT_EQ(result.hostMissed, 2u);
    EXPECT_EQ(result.repeated, 1u) << "half 1 twice around the lost half 0";
    EXPECT_DOUBLE_EQ(result.latencyUs.max, (kPeriod + kWake) / 1000.0);
}

TEST(MatchSwitches, halvesDeliveredOutOfOrderStillMatchTheirSignals) {
    // Both events were set when the driver woke; it took the lower index first.
    const std::vector<DeviceStamp> stamps = {
        {1, 0, kPeriod, 0}, {2, 1, 2 * kPeriod, 0}, {3, 0, 3 * kPeriod, 0}};
    const std::vector<HostSwitch> switches = {
        {0, kPeriod + kWake}, {0, 3 * kPeriod + kWake}, {1, 3 * kPeriod + 2 * kWake}};
    const MatchResult result = matchSwitches(stamps, switches, kPeriod);
    EXPECT_EQ(result.wrongHalves, 0u);
    EXPECT_EQ(result.matched, 3u);
    EXPECT_EQ(result.hostMissed, 1u) << "half 1 was answered after the next signal";
    EXPECT_EQ(result.repeated, 1u);
}

TEST(MatchSwitches, aHostLateAfterALostSignalIsNotJudgedForItsHalf) {
    // Half 0 pending and half 1 just signalled: the driver takes the lower index first.
    const std::vector<DeviceStamp> stamps = {{1, 0, kPeriod, 0}, {2, 1, 2 * kPeriod, 0}};
    const std::vector<HostSwitch> switches = {{0, 2 * kPeriod + kWake},
                                              {1, 2 * kPeriod + 2 * kWake}};
    const MatchResult result = matchSwitches(stamps, switches, kPeriod);
    EXPECT_EQ(result.wrongHalves, 0u);
    EXPECT_EQ(result.matched, 2u);
    EXPECT_EQ(result.hostMissed, 1u);
}

TEST(MatchSwitches, thePeriodIsTakenFromTheStampsWhenNotGiven) {
    const auto stamps = alternating(20);
    auto switches = answering(stamps, [](int h) { return 1 - h; });
    EXPECT_EQ(matchSwitches(stamps, switches, 0).wrongHalves,
              matchSwitches(stamps, switches, kPeriod).wrongHalves);
}

TEST(MatchSwitches, deviceSkipsAreTheDevicesAndSignalsAfterTheLastSwitchDoNotCount) {
    auto stamps = alternating(10);
    stamps[5].skipped = 3;
    std::vector<HostSwitch> switches = answering(stamps, [](int h) { return h; });
    switches.resize(8);
    const MatchResult result = matchSwitches(stamps, switches, kPeriod);
    EXPECT_EQ(result.deviceSkipped, 3u);
    EXPECT_EQ(result.hostMissed, 0u) << "the host had stopped";
}

TEST(MatchSwitches, aSwitchBeforeAnySignalIsAWrongHalf) {
    const MatchResult result = matchSwitches(alternating(2), {{0, 10}}, kPeriod);
    EXPECT_EQ(result.wrongHalves, 1u);
    EXPECT_EQ(result.matched, 0u);
}

TEST(SwitchStats, keepsWhatFitsAndCountsEverySwitch) {
    brisel::asiohost::SwitchStats stats;
    stats.reserve(2);
    stats.record(0, 10);
    stats.record(1, 20);
    stats.record(0, 30);
    EXPECT_EQ(stats.switches(), 3u);
    const auto kept = stats.kept();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].half, 1);
    EXPECT_EQ(kept[1].ns, 20);
}

TEST(SwitchStats, jsonLineNamesEveryFigure) {
    const auto stamps = alternating(2);
    const MatchResult result =
        matchSwitches(stamps, answering(stamps, [](int h) { return h; }), kPeriod);
    EXPECT_EQ(brisel::asiohost::statsJson(result, 1),
              "{\"bufferSwitches\":2,\"wrongHalves\":0,\"hostMissedHalves\":0,"
              "\"deviceSkippedHalves\":0,\"repeatedHalves\":0,\"resetRequests\":1,"
              "\"signalToCallbackUs\":{\"median\":20.0,\"p99\":20.0,\"max\":20.0}}");
}

} // namespace
