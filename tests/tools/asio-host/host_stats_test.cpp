#include "host_stats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using brisel::asiohost::SwitchStats;

constexpr int64_t kPeriod = 1'000'000; // 1 ms

SwitchStats feed(std::initializer_list<std::pair<int32_t, int64_t>> arrivals) {
    SwitchStats stats;
    stats.reserve(64);
    stats.setPeriodNs(kPeriod);
    stats.newRun();
    for (auto [half, at] : arrivals) {
        stats.record(half, at);
    }
    return stats;
}

TEST(SwitchStats, steadyAlternationHasNothingMissedOrRepeated) {
    const auto stats = feed({{0, 0}, {1, kPeriod}, {0, 2 * kPeriod}, {1, 3 * kPeriod}});
    EXPECT_EQ(stats.switches(), 4u);
    EXPECT_EQ(stats.missed(), 0u);
    EXPECT_EQ(stats.repeated(), 0u);
    EXPECT_EQ(stats.latency().max, 0.0);
}

TEST(SwitchStats, gapsCountMissedHalvesAndSameHalfTwiceCountsRepeated) {
    // 0 at 0, 1 missed, 0 at 2 ms (due after one lost half), then 0 again at 3 ms.
    const auto stats = feed({{0, 0}, {0, 2 * kPeriod}, {0, 3 * kPeriod}});
    EXPECT_EQ(stats.missed(), 1u);
    EXPECT_EQ(stats.repeated(), 1u);
}

TEST(SwitchStats, wakeAPeriodLateCountsAsMissedNotAsLatency) {
    const auto stats = feed({{0, 0}, {1, 3 * kPeriod}, {0, 4 * kPeriod}});
    EXPECT_EQ(stats.missed(), 2u);
    EXPECT_EQ(stats.repeated(), 0u);
    EXPECT_DOUBLE_EQ(stats.latency().max, 0.0);
}

TEST(SwitchStats, latencyIsLatenessBeyondOnePeriodAfterThePreviousWake) {
    // Wakes 100 us, 0 us, 300 us and 100 us after their deadlines.
    const auto stats =
        feed({{0, 100'000}, {1, kPeriod}, {0, 2 * kPeriod + 300'000}, {1, 3 * kPeriod + 100'000}});
    const auto latency = stats.latency();
    EXPECT_DOUBLE_EQ(latency.median, 0.0); // early against the previous wake counts as 0
    EXPECT_DOUBLE_EQ(latency.p99, 300.0);
    EXPECT_DOUBLE_EQ(latency.max, 300.0);
}

TEST(SwitchStats, newRunRestartsTheTimeline) {
    SwitchStats stats;
    stats.reserve(8);
    stats.setPeriodNs(kPeriod);
    stats.newRun();
    stats.record(0, 0);
    stats.record(1, kPeriod);
    stats.newRun(); // a reset: the next stream starts whenever it starts
    stats.record(1, 50 * kPeriod + 123);
    stats.record(0, 51 * kPeriod + 123);
    EXPECT_EQ(stats.missed(), 0u);
    EXPECT_EQ(stats.repeated(), 0u);
    EXPECT_EQ(stats.latency().max, 0.0);
}

TEST(SwitchStats, jsonLineNamesEveryFigure) {
    const auto stats = feed({{0, 0}, {1, kPeriod + 2500}});
    EXPECT_EQ(brisel::asiohost::statsJson(stats, 1),
              "{\"bufferSwitches\":2,\"missedHalves\":0,\"repeatedHalves\":0,"
              "\"resetRequests\":1,\"wakeLatencyUs\":{\"median\":2.5,\"p99\":2.5,\"max\":2.5}}");
}

} // namespace
