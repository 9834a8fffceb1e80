#pragma once
// What the host measures while streaming. The callback path only stamps each buffer switch
// into a buffer sized before the stream starts; at the end the switches are matched
// against the device's own half stamps, which tells the device clock's misses apart from
// the host's wake-up cost.

#include <cstdint>
#include <string>
#include <vector>

namespace brisel::asiohost {

struct LatencySummary {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// One half as the device signalled it (from its stamp ring).
struct DeviceStamp {
    uint64_t seq = 0;
    int half = 0;
    int64_t ns = 0;       // CLOCK_MONOTONIC, before the signal
    uint64_t skipped = 0; // periods the device clock skipped just before
};

// One buffer switch as the host's callback saw it.
struct HostSwitch {
    int32_t half = 0;
    int64_t ns = 0; // CLOCK_MONOTONIC, on entry to the callback
};

struct MatchResult {
    uint64_t switches = 0;
    uint64_t matched = 0;       // switches that found the signal of their half
    uint64_t wrongHalves = 0;   // on-time switches that named another half than the one
                                // just signalled, and switches with no signal of their half
    uint64_t hostMissed = 0;    // signals never answered, or answered after the next signal
    uint64_t deviceSkipped = 0; // periods the device clock skipped
    uint64_t repeated = 0;      // a switch with the same half as the one before
    LatencySummary latencyUs;   // signal to callback, matched switches
};

// The host's stream: from its start call to its stop call, CLOCK_MONOTONIC.
struct StreamSpan {
    int64_t startNs = 0;
    int64_t stopNs = 0;
};

// Both lists in time order. A switch answers the newest unanswered signal of its half at or
// before it (a signal the host never answered, or answered after the next one, is missed).
// Only a switch that comes within half a period of the newest signal, with the one before
// answered, is judged for its half: then that signal is the only one pending. A period of 0
// is taken from the stamps. Every signal of the span that the host never answered is missed,
// however long before the stop its switches ended, but for those of the last period, which
// the stop may have overtaken; signals outside the span do not count.
MatchResult matchSwitches(const std::vector<DeviceStamp>& stamps,
                          const std::vector<HostSwitch>& switches, int64_t periodNs,
                          StreamSpan span);

// The part of the stream the kept switches can judge. Once more switches came than were
// kept, the signals after the last kept one were answered by switches not kept: the span
// ends at that switch (at its start when none was kept).
StreamSpan judgedSpan(StreamSpan span, uint64_t switches, const std::vector<HostSwitch>& kept);

class SwitchStats {
public:
    // Room for this many more switches than are kept (those stay); later ones are counted
    // but not kept. Not while a switch may be recorded.
    void reserve(std::size_t more);
    // Audio thread: one call per buffer switch; allocates nothing.
    void record(int32_t halfIndex, int64_t monotonicNs);

    uint64_t switches() const { return switches_; }
    std::vector<HostSwitch> kept() const;

private:
    std::vector<HostSwitch> switchBuffer_;
    std::size_t used_ = 0;
    uint64_t switches_ = 0;
};

// {"bufferSwitches":...,"wrongHalves":...,"hostMissedHalves":...,"deviceSkippedHalves":...,
//  "repeatedHalves":...,"resetRequests":...,"signalToCallbackUs":{"median":...,"p99":...,
//  "max":...}}
std::string statsJson(const MatchResult& result, uint64_t resetRequests);

} // namespace brisel::asiohost
