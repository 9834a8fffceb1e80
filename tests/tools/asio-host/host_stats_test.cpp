#include "host_stats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using brisel::asiohost::DeviceStamp;
using brisel::asiohost::HostSwitch;
using brisel::asiohost::MatchResult;
using brisel::asiohost::StreamSpan;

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

// A host that stopped right after its last switch.
MatchResult matchSwitches(const std::vector<DeviceStamp>& stamps,
                          const std::vector<HostSwitch>& switches, int64_t periodNs) {
    const int64_t stop = switches.empty() ? 0 : switches.back().ns;
    return brisel::asiohost::matchSwitches(stamps, switches, periodNs, StreamSpan{0, stop});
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

TEST(MatchSwitches, deviceSkipsAreTheDevicesAndSignalsAfterTheStopDoNotCount) {
    auto stamps = alternating(10);
    stamps[5].skipped = 3;
    std::vector<HostSwitch> switches = answering(stamps, [](int h) { return h; });
    switches.resize(8);
    const MatchResult result = matchSwitches(stamps, switches, kPeriod);
    EXPECT_EQ(result.deviceSkipped, 3u);
    EXPECT_EQ(result.hostMissed, 0u) << "the host had stopped";
}

struct SpanCase {
    const char* name;
    int firstAnswered; // stamps answered, by index: [firstAnswered, lastAnswered)
    int lastAnswered;
    StreamSpan span;
    uint64_t missed;
    // Switches the host recorded after those it kept (its buffer was full).
    uint64_t unkept = 0;
};

class MatchSwitchesInSpan : public ::testing::TestWithParam<SpanCase> {};

// Only the switches' own end was judged: a host whose events another client took reported
// the thousands of halves it never got as none.
TEST_P(MatchSwitchesInSpan, everyUnansweredSignalOfTheStreamIsMissed) {
    const SpanCase& c = GetParam();
    const auto stamps = alternating(100);
    const std::vector<DeviceStamp> answered(stamps.begin() + c.firstAnswered,
                                            stamps.begin() + c.lastAnswered);
    const auto kept = answering(answered, [](int h) { return h; });
    const StreamSpan span = brisel::asiohost::judgedSpan(c.span, kept.size() + c.unkept, kept);
    const MatchResult result = brisel::asiohost::matchSwitches(stamps, kept, kPeriod, span);
    EXPECT_EQ(result.hostMissed, c.missed);
    EXPECT_EQ(result.wrongHalves, 0u);
}

// The stamps are at 1 ms .. 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchSwitchesInSpan,
    ::testing::Values(
        SpanCase{"fullRun", 0, 100, {0, 100 * kPeriod + kWake}, 0},
        SpanCase{"starvedAfterThirtyHalves", 0, 30, {0, 101 * kPeriod}, 70},
        SpanCase{"starvedFromTheStart", 0, 0, {0, 101 * kPeriod}, 100},
        // The stop came before the host could answer the last half.
        SpanCase{"theStopOvertakesTheLastHalf", 0, 99, {0, 100 * kPeriod + kWake / 2}, 0},
        SpanCase{"theStopOvertakesNoMoreThanTheLastPeriod", 0, 97, {0, 100 * kPeriod + 1}, 2},
        // Another host's stream before this one started.
        SpanCase{"signalsBeforeTheStartDoNotCount", 50, 100, {50 * kPeriod + 1, 101 * kPeriod}, 0},
        SpanCase{"signalsAfterTheStopDoNotCount", 0, 60, {0, 60 * kPeriod + kWake}, 0},
        // The host answered every half but kept only its first 60 switches: the halves after
        // the last kept one are not judged.
        SpanCase{"moreSwitchesThanKeptEndAtTheLastKept", 0, 60, {0, 101 * kPeriod}, 0, 40},
        SpanCase{"switchesWithNoneKeptJudgeNothing", 0, 0, {0, 101 * kPeriod}, 0, 100}),
    [](const auto& info) { return info.param.name; });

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

// Room made again at a reset (the device's period may be shorter now) dropped the switches
// kept before it.
TEST(SwitchStats, moreRoomKeepsTheSwitchesKeptBefore) {
    brisel::asiohost::SwitchStats stats;
    stats.reserve(2);
    stats.record(0, 10);
    stats.record(1, 20);
    stats.reserve(1);
    stats.record(0, 30);
    stats.record(1, 40);
    EXPECT_EQ(stats.switches(), 4u);
    const auto kept = stats.kept();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].ns, 10);
    EXPECT_EQ(kept[1].ns, 20);
    EXPECT_EQ(kept[2].ns, 30);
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
