#pragma once
// What the host measures while streaming, kept allocation-free on the callback path: the
// arrival time of every buffer switch goes into a buffer sized before the stream starts.

#include <cstdint>
#include <string>
#include <vector>

namespace brisel::asiohost {

struct LatencySummary {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

class SwitchStats {
public:
    // Room for this many switches; later ones are counted but not timed.
    void reserve(std::size_t switches);
    void setPeriodNs(double periodNs) { periodNs_ = periodNs; }

    // Audio thread: one call per buffer switch.
    void record(int32_t halfIndex, int64_t arrivalNs);
    // A new stream (after a reset) starts a new timing run.
    void newRun();

    uint64_t switches() const { return switches_; }
    uint64_t repeated() const { return repeated_; }
    uint64_t missed() const { return missed_; }

    // Wake-up latency: how much later than one period after the previous switch each
    // switch arrived (jitter of the device's signal to the callback); switches after a gap
    // of a period or more count as missed instead.
    LatencySummary latency() const;

private:
    std::vector<double> lateUs_;
    std::size_t used_ = 0;
    double periodNs_ = 0;
    uint64_t switches_ = 0;
    uint64_t repeated_ = 0;
    uint64_t missed_ = 0;
    bool runStarted_ = false;
    int32_t lastHalf_ = -1;
    int64_t lastArrivalNs_ = 0;
};

// {"bufferSwitches":...,"missedHalves":...,"repeatedHalves":...,"resetRequests":...,
//  "wakeLatencyUs":{"median":...,"p99":...,"max":...}}
std::string statsJson(const SwitchStats& stats, uint64_t resetRequests);

} // namespace brisel::asiohost
