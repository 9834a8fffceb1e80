#include "host_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace brisel::asiohost {

void SwitchStats::reserve(std::size_t switches) {
    arrivals_.assign(switches, Arrival{});
}

void SwitchStats::newRun() {
    ++run_;
    runStarted_ = false;
    lastHalf_ = -1;
}

void SwitchStats::record(int32_t halfIndex, int64_t arrivalNs) {
    ++switches_;
    if (!runStarted_) {
        runStarted_ = true;
        runStartNs_ = arrivalNs;
        runSwitches_ = 0;
    } else {
        int64_t gaps = 1;
        if (periodNs_ > 0) {
            // A gap of n periods means n - 1 halves never reached the host.
            const double periods = static_cast<double>(arrivalNs - lastArrivalNs_) / periodNs_;
            gaps = std::max<int64_t>(1, std::llround(periods));
            missed_ += static_cast<uint64_t>(gaps - 1);
            runSwitches_ += static_cast<uint64_t>(gaps - 1);
        }
        // The halves alternate; after an odd number of lost halves the same index is due.
        const bool sameIndexDue = (gaps - 1) % 2 == 1;
        if ((halfIndex == lastHalf_) != sameIndexDue) {
            ++repeated_;
        }
    }
    lastHalf_ = halfIndex;
    lastArrivalNs_ = arrivalNs;
    const auto expected = static_cast<int64_t>(static_cast<double>(runSwitches_) * periodNs_);
    if (used_ < arrivals_.size()) {
        arrivals_[used_++] = Arrival{run_, arrivalNs - runStartNs_ - expected};
    }
    ++runSwitches_;
}

LatencySummary SwitchStats::latency() const {
    std::map<uint32_t, int64_t> earliest;
    for (std::size_t i = 0; i < used_; ++i) {
        auto [it, inserted] = earliest.try_emplace(arrivals_[i].run, arrivals_[i].offsetNs);
        if (!inserted) {
            it->second = std::min(it->second, arrivals_[i].offsetNs);
        }
    }
    std::vector<double> lateUs;
    lateUs.reserve(used_);
    for (std::size_t i = 0; i < used_; ++i) {
        lateUs.push_back(static_cast<double>(arrivals_[i].offsetNs - earliest[arrivals_[i].run]) /
                         1000.0);
    }
    LatencySummary summary;
    if (lateUs.empty()) {
        return summary;
    }
    std::sort(lateUs.begin(), lateUs.end());
    const auto at = [&](double q) {
        const auto index =
            static_cast<std::size_t>(std::ceil(q * static_cast<double>(lateUs.size())));
        return lateUs[std::min(lateUs.size() - 1, index == 0 ? 0 : index - 1)];
    };
    summary.median = at(0.5);
    summary.p99 = at(0.99);
    summary.max = lateUs.back();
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
