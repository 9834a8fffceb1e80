#pragma once
// The device's half stamps as the host gathers them while it streams (the device keeps a
// bounded ring), for matching against its own buffer switches at the end. Only the
// simulated bus driver gives them out; on Windows there is none and begin() says so.

#include "host_stats.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brisel::asiohost {

// The clock of the stamps on both sides: steady_clock is CLOCK_MONOTONIC on Linux, which
// the bus driver stamps with.
inline int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class DeviceStamps {
public:
    explicit DeviceStamps(unsigned bus) : bus_(bus) {}

    // Skips what the device stamped before this run; false when no stamps can be had.
    bool begin();
    // Adds the stamps that came since the last fetch.
    bool fetch();

    const std::vector<DeviceStamp>& stamps() const { return stamps_; }
    const std::string& error() const { return error_; }

private:
    unsigned bus_;
    uint64_t lastSeq_ = 0;
    std::vector<DeviceStamp> stamps_;
    std::string error_;
};

} // namespace brisel::asiohost
