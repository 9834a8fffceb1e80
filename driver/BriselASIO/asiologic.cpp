/*
 * Pure calculations behind what the driver tells its host: each function turns plain arguments
 * into a name, latency, verdict or split value and keeps no state, so calls may come in any order.
 * Channel names go through tableIndex, both rate checks share one divisibility test, and the
 * millisecond conversion runs through splitPosition.
 */
#include "asiologic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace brisel::asio {

namespace {

constexpr double kTwoTo32 = 4294967296.0;

// Table index of a channel, or -1 when the product has no name for it.
int tableIndex(uint32_t productId, bool isInput, int32_t channel) {
    struct Group {
        int first;
        int count;
    };
    Group group{};
    if (productId == 1) {
        group = isInput ? Group{0, 12} : Group{12, 12};
    } else if (productId == 2) {
        group = isInput ? Group{24, 12} : Group{36, 14};
    } else {
        return -1;
    }
    // Product 2, output 13 gives 36 + 13 = 49, the last table entry; output 14 gives -1, and
    // channelName then writes "OUT 15".
    if (channel < 0 || channel >= group.count) {
        return -1;
    }
    return group.first + channel;
}

bool isMultipleOfBaseRates(int64_t whole) {
    return whole % 44100 == 0 || whole % 48000 == 0;
}

} // namespace

void channelName(uint32_t productId, bool isInput, int32_t channel, char (&name)[32]) {
    std::memset(name, 0, sizeof name);
    const int index = tableIndex(productId, isInput, channel);
    if (index >= 0) {
        std::snprintf(name, sizeof name, "%s", kChannelNameTable[static_cast<std::size_t>(index)]);
    } else {
        std::snprintf(name, sizeof name, isInput ? "IN %d" : "OUT %d", channel + 1);
    }
}

Latencies latencies(double sampleRate, int32_t bufferFrames) {
    // Integer halves, truncated only after the sum: 44100 Hz with 256 frames gives 88.2 + 128, so
    // 216 in, and 132.3 + 128, so 260 out.
    const int32_t half = bufferFrames / 2;
    return {static_cast<int32_t>(std::trunc(sampleRate * 2 / 1000 + half)),
            static_cast<int32_t>(std::trunc(sampleRate * 3 / 1000 + half))};
}

bool canSampleRate(double rate) {
    // Negative and non-numbers are no rates at all; checking first also keeps the
    // truncation below defined.
    if (!(rate >= 0.0) || rate > 192000.0) {
        return false;
    }
    return isMultipleOfBaseRates(static_cast<int32_t>(rate));
}

bool acceptsSampleRate(double rate) {
    // The negated comparison also rejects NaN; the upper bound is only what the uint32_t cast can
    // hold.
    if (!(rate >= 0.0) || rate >= kTwoTo32) {
        return false;
    }
    return isMultipleOfBaseRates(static_cast<uint32_t>(rate));
}

ASIOSamples splitPosition(double position) {
    if (position >= kTwoTo32) {
        const double hi = std::floor(position / kTwoTo32);
        return {static_cast<uint32_t>(hi), static_cast<uint32_t>(position - hi * kTwoTo32)};
    }
    // Negative and NaN positions fail both comparisons and end as zero.
    return {0, position > 0 ? static_cast<uint32_t>(position) : 0u};
}

ASIOTimeStamp nanosecondsFromMilliseconds(uint32_t milliseconds) {
    // 5000 ms is 5,000,000,000 ns, split into hi 1 and lo 705,032,704. Even the largest argument
    // stays below 2^53, so the double is exact.
    const ASIOSamples split = splitPosition(static_cast<double>(milliseconds) * 1000000.0);
    return {split.hi, split.lo};
}

uint32_t timeCodeLow(double sampleRate, uint32_t positionLow) {
    const double ahead = sampleRate * 600;
    // At 48000 Hz the lead is 28,800,000 samples; a lead that does not fit 32 bits counts as zero.
    const auto aheadWhole = (ahead >= 0 && ahead < kTwoTo32) ? static_cast<uint32_t>(ahead) : 0u;
    return aheadWhole + positionLow;
}

int32_t wholeRate(double rate) {
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    // NaN must go first, because clamp would pass it through and the cast would be undefined.
    if (std::isnan(rate)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(rate, lo, hi));
}

} // namespace brisel::asio
