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

    // Wake-up latency: each switch's lateness against the earliest-arriving switch of its
    // run, measured on the device's fixed period.
    LatencySummary latency() const;

private:
    struct Arrival {
        uint32_t run;
        int64_t offsetNs; // arrival minus k periods since the run's first switch
    };
    std::vector<Arrival> arrivals_;
    std::size_t used_ = 0;
    double periodNs_ = 0;
    uint64_t switches_ = 0;
    uint64_t repeated_ = 0;
    uint64_t missed_ = 0;
    uint32_t run_ = 0;
    bool runStarted_ = false;
    int32_t lastHalf_ = -1;
    int64_t runStartNs_ = 0;
    int64_t lastArrivalNs_ = 0;
    uint64_t runSwitches_ = 0;
};

// {"bufferSwitches":...,"missedHalves":...,"repeatedHalves":...,"resetRequests":...,
//  "wakeLatencyUs":{"median":...,"p99":...,"max":...}}
std::string statsJson(const SwitchStats& stats, uint64_t resetRequests);

} // namespace brisel::asiohost
