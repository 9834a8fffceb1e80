/*
 * Checks the driver's pure calculations against fixed numbers: channel names, the place of a
 * channel's two buffer halves, latencies, sample rates and the time values handed to hosts. No
 * device, host or driver object takes part, so a failure points at the calculation itself. Names
 * and rates run as tables, one case per row; the other tests state their numbers in place. Many
 * inputs sit on an edge, such as the last channel of a group, a rate that is not a number or a
 * counter about to wrap.
 */
#include "asiologic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

using namespace brisel::asio;

// Channels count from zero but names from one: channel 2 of product 1 is "OTG3".
struct NameCase {
    uint32_t productId;
    bool isInput;
    int32_t channel;
    const char* name;
};

class ChannelNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ChannelNames, nameFollowsProductAndDirection) {
    const NameCase c = GetParam();
    char name[32];
    // Filled beforehand, so that a missing terminator or an uncleared tail shows.
    std::memset(name, 'x', sizeof name);
    channelName(c.productId, c.isInput, c.channel, name);
    EXPECT_STREQ(name, c.name);
    // The field is cleared beyond the text.
    for (std::size_t i = std::strlen(c.name); i < sizeof name; ++i) {
        EXPECT_EQ(name[i], '\0') << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelNames,
    ::testing::Values(NameCase{1, true, 0, "MIC1"}, NameCase{1, true, 2, "OTG3"},
                      NameCase{1, true, 11, "IN12"}, NameCase{1, false, 0, "OUT1"},
                      NameCase{1, false, 11, "OUT12"}, NameCase{2, true, 1, "MIC2"},
                      NameCase{2, false, 13, "OUT14"}, NameCase{3, true, 4, "IN 5"},
                      NameCase{0, false, 0, "OUT 1"}, NameCase{3, false, 127, "OUT 128"},
                      // Beyond a product's group: generic, never a neighbour group's name.
                      NameCase{1, true, 12, "IN 13"}, NameCase{1, false, 12, "OUT 13"},
                      NameCase{2, true, 12, "IN 13"}, NameCase{2, false, 14, "OUT 15"}));

TEST(Layout, halvesDependOnChannelNumberOnly) {
    // Three channels of two halves lie before channel 3: 3 * 2 * 256 frames * 4 bytes = 6144; its
    // second half follows 1024 bytes later.
    EXPECT_EQ(halfOffsets(3, 256).half0, 6144u);
    EXPECT_EQ(halfOffsets(3, 256).half1, 7168u);
    EXPECT_EQ(halfOffsets(0, 64).half0, 0u);
    EXPECT_EQ(halfOffsets(0, 64).half1, 256u);
    // Channel 127 at the largest size still fits in size_t arithmetic in both builds.
    EXPECT_EQ(halfOffsets(127, 2048).half1, (2u * 127 + 1) * 2048 * 4);
}

TEST(Latencies, followRateAndHalfTheBuffer) {
    // Input counts two milliseconds of samples, output three, each plus half the buffer: 96 + 128
    // and 144 + 128.
    EXPECT_EQ(latencies(48000, 256).input, 224);
    EXPECT_EQ(latencies(48000, 256).output, 272);
    EXPECT_EQ(latencies(44100, 256).input, 216);
    EXPECT_EQ(latencies(44100, 256).output, 260);
    // 44.1 * 2 = 88.2 and 33 / 2 = 16: both truncated.
    EXPECT_EQ(latencies(44100, 33).input, 104);
    EXPECT_EQ(latencies(44100, 33).output, 148);
}

// The two answers differ on purpose: 384000 is a multiple of 48000 that may be set, though
// canSampleRate denies it.
struct RateCase {
    double rate;
    bool canSample;
    bool accepts;
};

class SampleRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(SampleRates, checksMultiplesOfBaseRates) {
    const RateCase c = GetParam();
    EXPECT_EQ(canSampleRate(c.rate), c.canSample) << c.rate;
    EXPECT_EQ(acceptsSampleRate(c.rate), c.accepts) << c.rate;
}

// The fraction is dropped before the check, so 48000.9 passes as 48000; zero passes as a multiple
// of anything.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleRates,
    ::testing::Values(RateCase{44100, true, true}, RateCase{48000, true, true},
                      RateCase{176400, true, true}, RateCase{192000, true, true},
                      RateCase{0, true, true}, RateCase{48000.9, true, true},
                      RateCase{220500, false, true}, RateCase{384000, false, true},
                      RateCase{22050, false, false}, RateCase{96001, false, false},
                      RateCase{-44100, false, false}, RateCase{1e12, false, false},
                      RateCase{std::numeric_limits<double>::quiet_NaN(), false, false}));

TEST(TimeValues, positionSplitsIntoHighAndLow) {
    EXPECT_EQ(splitPosition(256).hi, 0u);
    EXPECT_EQ(splitPosition(256).lo, 256u);
    const double big = 3.0 * 4294967296.0 + 17;
    EXPECT_EQ(splitPosition(big).hi, 3u);
    EXPECT_EQ(splitPosition(big).lo, 17u);
}

TEST(TimeValues, nanosecondsComeFromMilliseconds) {
    // 5000 ms are 5000000000 ns, more than 32 bits hold, so the high word has to carry 1.
    const ASIOTimeStamp stamp = nanosecondsFromMilliseconds(5000);
    const uint64_t ns = (uint64_t{stamp.hi} << 32) | stamp.lo;
    EXPECT_EQ(ns, 5000ull * 1000000ull);
    const ASIOTimeStamp top = nanosecondsFromMilliseconds(0xFFFFFFFFu);
    EXPECT_EQ((uint64_t{top.hi} << 32) | top.lo, 0xFFFFFFFFull * 1000000ull);
}

TEST(TimeValues, timeCodeRunsTenMinutesAheadAndWraps) {
    // Ten minutes at 48000 Hz are 600 * 48000 = 28800000 samples.
    EXPECT_EQ(timeCodeLow(48000, 256), 28800000u + 256u);
    EXPECT_EQ(timeCodeLow(44100, 0), 26460000u);
    // The sum wraps at 32 bits: adding 0xFFFFFFFF equals subtracting 1.
    EXPECT_EQ(timeCodeLow(48000, 0xFFFFFFFFu), 28800000u - 1u);
}

TEST(TimeValues, wholeRateSaturates) {
    EXPECT_EQ(wholeRate(384000.7), 384000);
    EXPECT_EQ(wholeRate(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(wholeRate(std::numeric_limits<double>::quiet_NaN()), 0);
}

} // namespace
