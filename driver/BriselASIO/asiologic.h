#pragma once
// The arithmetic of the driver that needs no device: channel names, the buffer layout in
// the shared areas, latencies, sample-rate checks and the time values handed to the host.
// Kept apart from the driver object so both builds can test it directly.

#include "asiotypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace brisel::asio {

inline constexpr int32_t kMaxChannels = 128;

// 50 names: product 1 inputs (0-11) and outputs (12-23), product 2 inputs (24-35) and
// outputs (36-49).
inline constexpr std::array<const char*, 50> kChannelNameTable = {
    "MIC1", "MIC2",  "OTG3",  "OTG4",  "IN5",  "IN6",   "IN7",   "IN8",   "IN9",   "IN10",
    "IN11", "IN12",  "OUT1",  "OUT2",  "OUT3", "OUT4",  "OUT5",  "OUT6",  "OUT7",  "OUT8",
    "OUT9", "OUT10", "OUT11", "OUT12", "MIC1", "MIC2",  "OTG3",  "OTG4",  "IN5",   "IN6",
    "IN7",  "IN8",   "IN9",   "IN10",  "IN11", "IN12",  "OUT1",  "OUT2",  "OUT3",  "OUT4",
    "OUT5", "OUT6",  "OUT7",  "OUT8",  "OUT9", "OUT10", "OUT11", "OUT12", "OUT13", "OUT14"};

// Writes the channel's name into the host's 32-byte field (cleared first). Channels that
// lie beyond their product's group get the generic "IN n" / "OUT n" names.
void channelName(uint32_t productId, bool isInput, int32_t channel, char (&name)[32]);

// Byte offsets of a channel's two halves in its direction's shared area.
struct HalfOffsets {
    std::size_t half0;
    std::size_t half1;
};
constexpr HalfOffsets halfOffsets(int32_t channel, int32_t bufferFrames) {
    const auto c = static_cast<std::size_t>(channel);
    const auto frames = static_cast<std::size_t>(bufferFrames);
    return {c * frames * 8, (2 * c + 1) * frames * 4};
}

struct Latencies {
    int32_t input;
    int32_t output;
};
Latencies latencies(double sampleRate, int32_t bufferFrames);

// canSampleRate: a multiple of 44100 or 48000 up to 192000.
bool canSampleRate(double rate);
// setSampleRate: a multiple of 44100 or 48000, no upper limit.
bool acceptsSampleRate(double rate);

// A frame count or nanosecond value split into the interface's high/low halves.
ASIOSamples splitPosition(double position);
ASIOTimeStamp nanosecondsFromMilliseconds(uint32_t milliseconds);

// Time code runs ten minutes of samples ahead of the position; 32-bit wrap-around.
uint32_t timeCodeLow(double sampleRate, uint32_t positionLow);

// A diagnostic's argument: the rate as a whole number, saturated so formatting never
// overflows.
int32_t wholeRate(double rate);

} // namespace brisel::asio
