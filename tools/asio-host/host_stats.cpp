#include "host_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brisel::asiohost {

void SwitchStats::reserve(std::size_t switches) {
    lateUs_.assign(switches, 0.0);
}

void SwitchStats::newRun() {
    runStarted_ = false;
    lastHalf_ = -1;
}

void SwitchStats::record(int32_t halfIndex, int64_t arrivalNs) {
    ++switches_;
    if (runStarted_ && periodNs_ > 0) {
        const double periods = static_cast<double>(arrivalNs - lastArrivalNs_) / periodNs_;
        if (periods >= 1.5) {
            // A period or more went by unseen: those halves missed their time.
            missed_ += static_cast<uint64_t>(std::max<int64_t>(1, std::llround(periods) - 1));
        } else {
            if (halfIndex == lastHalf_) {
                ++repeated_;
            }
            // Lateness of this wake beyond one period after the previous one.
            const double lateNs = static_cast<double>(arrivalNs - lastArrivalNs_) - periodNs_;
            if (used_ < lateUs_.size()) {
                lateUs_[used_++] = std::max(0.0, lateNs) / 1000.0;
            }
        }
    }
    runStarted_ = true;
    lastHalf_ = halfIndex;
    lastArrivalNs_ = arrivalNs;
}

LatencySummary SwitchStats::latency() const {
    std::vector<double> sorted(lateUs_.begin(),
                               lateUs_.begin() + static_cast<std::ptrdiff_t>(used_));
    LatencySummary summary;
    if (sorted.empty()) {
        return summary;
    }
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        const auto rank =
            static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
        return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
    };
    summary.median = at(0.5);
    summary.p99 = at(0.99);
    summary.max = sorted.back();
    return summary;
}

std::string statsJson(const SwitchStats& stats, uint64_t resetRequests) {
    const LatencySummary latency = stats.latency();
    char line[512];
    std::snprintf(line, sizeof line,
                  "{\"bufferSwitches\":%llu,\"missedHalves\":%llu,\"repeatedHalves\":%llu,"
                  "\"resetRequests\":%llu,\"wakeLatencyUs\":{\"median\":%.1f,\"p99\":%.1f,"
                  "\"max\":%.1f}}",
                  static_cast<unsigned long long>(stats.switches()),
                  static_cast<unsigned long long>(stats.missed()),
                  static_cast<unsigned long long>(stats.repeated()),
                  static_cast<unsigned long long>(resetRequests), latency.median, latency.p99,
                  latency.max);
    return line;
}

} // namespace brisel::asiohost
