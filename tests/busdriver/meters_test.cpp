/*
 * Checks how peak meters are computed from a device state, its mix record and the ASIO playback
 * peaks, with no device running. Two helpers turn a matrix cell or a bus fader into an index in
 * one flat array of gains. The mixing tests fill a few gains, copy the record into the state and
 * then compute, so a gain changed after the copy would not count.
 */
#include "brisel/busdriver/state.h"

#include <gtest/gtest.h>

namespace brisel::busdriver {
namespace {

MixRecord::Values::size_type offset(Matrix m, std::size_t d, std::size_t s) {
    return static_cast<std::size_t>(m) * kMatrixCells + d * kMaxChannels + s;
}
std::size_t busOffset(BusVector v, std::size_t channel) {
    return MixRecord::kMatrixCount * kMatrixCells + static_cast<std::size_t>(v) * kMaxChannels +
           channel;
}

TEST(Meters, asioPlaybackPeaksReachLoopBackAndOutputBuses) {
    DeviceState state;
    MixRecord mix;
    mix.values[offset(Matrix::AsioLoopFromAsio, 0, 2)] = 1.0;
    mix.values[busOffset(BusVector::AsioLoop, 0)] = 0.5;
    mix.values[offset(Matrix::OutFromAsio, 3, 2)] = 1.0;
    mix.values[busOffset(BusVector::Out, 3)] = 1.0;
    state.mix = mix;
    std::array<int32_t, kMaxChannels> peaks{};
    // 2^28 times cell 1.0 times loop fader 0.5 gives 2^27; the output path has both gains at 1.0
    // and keeps 2^28.
    peaks[2] = 1 << 28;

    const MeterRecord meters = computeMeters(state, peaks);
    EXPECT_EQ(meters.asioOut[2], 1 << 28);
    EXPECT_EQ(meters.asioLoopIn[0], 1 << 27);
    EXPECT_EQ(meters.output[3], 1 << 28);
    EXPECT_EQ(meters.wdmOut[2], 0) << "nothing plays on the WDM endpoints";
}

TEST(Meters, busSumIsClippedToFullScale) {
    DeviceState state;
    MixRecord mix;
    for (std::size_t s = 0; s < 12; ++s) {
        mix.values[offset(Matrix::OutFromIn, 0, s)] = 2.0;
    }
    mix.values[busOffset(BusVector::Out, 0)] = 2.0;
    state.mix = mix;
    const MeterRecord meters = computeMeters(state, {});
    EXPECT_EQ(meters.output[0], 8388607 * 256);
}

TEST(Meters, outputsBeyondTheProductAreSilent) {
    DeviceState state; // 12 outputs
    MixRecord mix;
    mix.values[offset(Matrix::OutFromIn, 12, 0)] = 1.0;
    mix.values[busOffset(BusVector::Out, 12)] = 1.0;
    state.mix = mix;
    EXPECT_EQ(computeMeters(state, {}).output[12], 0);
    state.outputs = 14;
    EXPECT_GT(computeMeters(state, {}).output[12], 0);
}

TEST(Meters, recordBytesAreLittleEndianInFieldOrder) {
    MeterRecord meters;
    meters.input[0] = 0x01020304;
    // -255 is 0xFFFFFF01, and channel 31 of the sixth array starts at 5 * 128 + 31 * 4 = 764.
    meters.asioLoopIn[31] = -255;
    const auto bytes = meters.toBytes();
    ASSERT_EQ(bytes.size(), 768u);
    EXPECT_EQ(bytes[0], std::byte{0x04});
    EXPECT_EQ(bytes[3], std::byte{0x01});
    EXPECT_EQ(bytes[764], std::byte{0x01});
    EXPECT_EQ(bytes[767], std::byte{0xFF});
}

} // namespace
} // namespace brisel::busdriver
