/*
 * Keeps the latest half stamps in a fixed ring that readers can copy without a lock while the
 * clock goes on pushing, and turns stamps into JSON lines and back. Sequence numbers start at 1,
 * which leaves 0 to mark a slot being rewritten. A reader passes the last number it has seen and
 * gets what is newer and still held.
 */
#include "brisel/busdriver/half_stamps.h"

#include <nlohmann/json.hpp>

namespace brisel::busdriver {

// Needs a single writer: the head is loaded and stored in separate steps, so two concurrent pushes
// could take the same number.
void HalfStampRing::push(int half, int64_t ns, uint64_t skipped) {
    const uint64_t seq = head_.load(std::memory_order_relaxed) + 1;
    Slot& slot = slots_[seq % kCapacity];
    // A reader that sees any new field sees the slot's seq cleared or renewed (each field is
    // a release store after the clearing), and drops the slot.
    slot.seq.store(0, std::memory_order_relaxed);
    slot.ns.store(ns, std::memory_order_release);
    slot.skipped.store(skipped, std::memory_order_release);
    slot.half.store(half, std::memory_order_release);
    slot.seq.store(seq, std::memory_order_release);
    head_.store(seq, std::memory_order_release);
}

std::vector<HalfStamp> HalfStampRing::after(uint64_t afterSeq) const {
    const uint64_t head = head_.load(std::memory_order_acquire);
    // With head at kCapacity + 5 the oldest stamp still held is 6; stamps 1 to 5 have been
    // overwritten.
    const uint64_t oldest = head > kCapacity ? head - kCapacity + 1 : 1;
    std::vector<HalfStamp> stamps;
    for (uint64_t seq = std::max(afterSeq + 1, oldest); seq <= head; ++seq) {
        const Slot& slot = slots_[seq % kCapacity];
        HalfStamp stamp;
        stamp.ns = slot.ns.load(std::memory_order_acquire);
        stamp.skipped = slot.skipped.load(std::memory_order_acquire);
        stamp.half = slot.half.load(std::memory_order_acquire);
        stamp.seq = slot.seq.load(std::memory_order_relaxed);
        // The number is read after the fields, so a slot overwritten meanwhile shows 0 or a newer
        // number and is skipped. The result can therefore have gaps.
        if (stamp.seq == seq) {
            stamps.push_back(stamp);
        }
    }
    return stamps;
}

std::string toJsonLine(const HalfStamp& stamp) {
    return nlohmann::ordered_json{
        {"seq", stamp.seq}, {"half", stamp.half}, {"ns", stamp.ns}, {"skipped", stamp.skipped}}
        .dump();
}

std::optional<HalfStamp> halfStampFromJson(std::string_view line) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // ends in nullopt below.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object() || !json.contains("seq") || !json.contains("half") ||
        !json.contains("ns") || !json["seq"].is_number_unsigned() ||
        !json["half"].is_number_integer() || !json["ns"].is_number_integer()) {
        return std::nullopt;
    }
    HalfStamp stamp;
    stamp.seq = json["seq"].get<uint64_t>();
    stamp.half = json["half"].get<int>();
    stamp.ns = json["ns"].get<int64_t>();
    // The one optional field: a line without it reads as 0 skipped.
    stamp.skipped = json.value("skipped", uint64_t{0});
    return stamp;
}

} // namespace brisel::busdriver
