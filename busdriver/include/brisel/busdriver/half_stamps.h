#pragma once
// The device's own record of when it signalled each half: written by the clock thread
// without a lock, read by anyone. Hosts match their buffer switches against it to tell the
// device clock's misses from their own wake-up cost.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::busdriver {

struct HalfStamp {
    uint64_t seq = 0;     // 1 for the device's first signalled half, across every stream
    int half = 0;         // the half index signalled
    int64_t ns = 0;       // CLOCK_MONOTONIC, taken right before the event was written
    uint64_t skipped = 0; // periods the clock fell behind and skipped just before this one
};

// {"seq":N,"half":H,"ns":T,"skipped":S}
std::string toJsonLine(const HalfStamp& stamp);
std::optional<HalfStamp> halfStampFromJson(std::string_view line);

// A bounded ring of the newest stamps; older ones are overwritten.
class HalfStampRing {
public:
    static constexpr std::size_t kCapacity = 32768; // about 43 s at 750 halves a second

    // Clock thread only.
    void push(int half, int64_t ns, uint64_t skipped);
    // The stamps after afterSeq that are still in the ring, oldest first.
    std::vector<HalfStamp> after(uint64_t afterSeq) const;
    uint64_t lastSeq() const { return head_.load(std::memory_order_acquire); }

private:
    struct Slot {
        std::atomic<uint64_t> seq{0};
        std::atomic<int64_t> ns{0};
        std::atomic<uint64_t> skipped{0};
        std::atomic<int> half{0};
    };
    std::array<Slot, kCapacity> slots_{};
    std::atomic<uint64_t> head_{0}; // seq of the newest stamp
};

} // namespace brisel::busdriver
