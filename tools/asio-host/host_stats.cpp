/*
 * Pairs the buffer switches a host recorded with the half signals its device stamped, and turns
 * the pairs into miss counts and latencies. SwitchStats fills a presized buffer during the stream;
 * afterwards kept() copies the used part, judgedSpan() shortens the span if that buffer ran full,
 * and matchSwitches() walks both time-ordered lists once. statsJson() then prints the result as
 * one line.
 */
#include "host_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brisel::asiohost {
namespace {

// How far back an unanswered signal may still be answered: a host this many signals late
// has lost it.
constexpr std::size_t kMatchWindow = 16;

LatencySummary summarise(std::vector<double> values) {
    LatencySummary summary;
    if (values.empty()) {
        return summary;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        // Nearest rank, from 1: of 10 values the median is rank 5 (index 4) and p99 is rank 10
        // (index 9).
        const auto rank =
            static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
    };
    summary.median = at(0.5);
    summary.p99 = at(0.99);
    summary.max = values.back();
    return summary;
}

} // namespace

MatchResult matchSwitches(const std::vector<DeviceStamp>& stamps,
                          const std::vector<HostSwitch>& switches, int64_t periodNs,
                          StreamSpan span) {
    MatchResult result;
    result.switches = switches.size();
    // The median gap stands for the period, since a few long gaps from skipped periods hardly move
    // it. With fewer than two stamps it stays 0 and no switch counts as on time.
    if (periodNs <= 0 && stamps.size() > 1) {
        std::vector<int64_t> gaps;
        for (std::size_t k = 1; k < stamps.size(); ++k) {
            gaps.push_back(stamps[k].ns - stamps[k - 1].ns);
        }
        std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2),
                         gaps.end());
        periodNs = gaps[gaps.size() / 2];
    }
    std::vector<bool> answered(stamps.size(), false);
    std::vector<double> latencies;
    latencies.reserve(switches.size());
    std::size_t seen = 0; // stamps at or before the current switch
    int32_t previousHalf = -1;
    for (const HostSwitch& s : switches) {
        if (s.half == previousHalf) {
            ++result.repeated;
        }
        previousHalf = s.half;
        // seen only moves forward, which is why both lists must be in time order.
        while (seen < stamps.size() && stamps[seen].ns <= s.ns) {
            ++seen;
        }
        if (seen > 0) {
            const DeviceStamp& newest = stamps[seen - 1];
            // Nothing else pending: the previous signal was answered, this one just came.
            const bool onTime = !answered[seen - 1] && (seen == 1 || answered[seen - 2]) &&
                                s.ns - newest.ns < periodNs / 2;
            // The signal stays unanswered, so the last loop can count it as missed too.
            if (onTime && newest.half != s.half) {
                ++result.wrongHalves;
                continue;
            }
        }
        std::size_t match = seen;
        // Newest first. Adding the window to k avoids an unsigned wrap below zero: with seen at
        // 20, k runs from 20 to 5, which is 16 stamps.
        for (std::size_t k = seen; k > 0 && k + kMatchWindow > seen; --k) {
            if (!answered[k - 1] && stamps[k - 1].half == s.half) {
                match = k - 1;
                break;
            }
        }
        if (match == seen) {
            ++result.wrongHalves;
            continue;
        }
        answered[match] = true;
        ++result.matched;
        latencies.push_back(static_cast<double>(s.ns - stamps[match].ns) / 1000.0);
        // A late answer marks its signal answered, so the last loop does not count it again.
        if (match + 1 < seen) {
            ++result.hostMissed; // the next signal came before this callback
        }
    }
    for (std::size_t k = 0; k < stamps.size(); ++k) {
        const int64_t ns = stamps[k].ns;
        if (ns < span.startNs || ns > span.stopNs) {
            continue;
        }
        result.deviceSkipped += stamps[k].skipped;
        // With a stop at 1000 and a period of 10, an unanswered signal at 990 is missed, one at
        // 991 is not.
        if (!answered[k] && ns <= span.stopNs - periodNs) {
            ++result.hostMissed;
        }
    }
    result.latencyUs = summarise(std::move(latencies));
    return result;
}

StreamSpan judgedSpan(StreamSpan span, uint64_t switches, const std::vector<HostSwitch>& kept) {
    // The total exceeds the kept count only when record() found the buffer full.
    if (switches > kept.size()) {
        span.stopNs = kept.empty() ? span.startNs : std::min(span.stopNs, kept.back().ns);
    }
    return span;
}

void SwitchStats::reserve(std::size_t more) {
    // Resized, not just reserved, so that record() can assign to existing elements. It never
    // shrinks: with 100 used of 300, asking for 150 more changes nothing.
    switchBuffer_.resize(std::max(switchBuffer_.size(), used_ + more));
}

void SwitchStats::record(int32_t halfIndex, int64_t monotonicNs) {
    ++switches_;
    if (used_ < switchBuffer_.size()) {
        switchBuffer_[used_++] = HostSwitch{halfIndex, monotonicNs};
    }
}

std::vector<HostSwitch> SwitchStats::kept() const {
    // Elements past used_ are unfilled defaults and must stay out.
    return {switchBuffer_.begin(), switchBuffer_.begin() + static_cast<std::ptrdiff_t>(used_)};
}

std::string statsJson(const MatchResult& result, uint64_t resetRequests) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "{\"bufferSwitches\":%llu,\"wrongHalves\":%llu,\"hostMissedHalves\":%llu,"
                  "\"deviceSkippedHalves\":%llu,\"repeatedHalves\":%llu,\"resetRequests\":%llu,"
                  "\"signalToCallbackUs\":{\"median\":%.1f,\"p99\":%.1f,\"max\":%.1f}}",
                  static_cast<unsigned long long>(result.switches),
                  static_cast<unsigned long long>(result.wrongHalves),
                  static_cast<unsigned long long>(result.hostMissed),
                  static_cast<unsigned long long>(result.deviceSkipped),
                  static_cast<unsigned long long>(result.repeated),
                  static_cast<unsigned long long>(resetRequests), result.latencyUs.median,
                  result.latencyUs.p99, result.latencyUs.max);
    return line;
}

} // namespace brisel::asiohost
