#pragma once
// The host's stream events are written on a thread of their own. A host can make its
// events blocking again (the flag belongs to the open file it shares with the device) and
// fill them, so a write to them may wait for as long as the host likes: only this thread
// ever writes them, and nobody waits on it while it does. Posting never blocks, and the
// events' replacement or the device's stop interrupts a write that waits.

#include "brisel/wire.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace brisel::busdriver {

class EventSignaller {
public:
    // Half 0, half 1 and the stop event.
    using Events = std::array<wire::UniqueFd, 3>;

    EventSignaller() = default;
    ~EventSignaller();
    EventSignaller(const EventSignaller&) = delete;
    EventSignaller& operator=(const EventSignaller&) = delete;

    // Hands over new events (nothing: withdraws them). What was posted to the old ones is
    // written to them first, except where a write waits on them. Throws std::system_error
    // when no thread can be started; the device then has no events.
    void replace(std::optional<Events> events);
    // Queues one signal of events[index], in order after those posted before. Never
    // blocks or allocates; dropped when no events are set or the host is far behind.
    void post(std::size_t index);
    bool eventsSet() const;

private:
    void run(Events events);
    void end();

    std::mutex replaceMutex_; // one replacement at a time
    std::thread thread_;

    mutable std::mutex mutex_; // never held while an event is written
    std::condition_variable posted_;
    std::condition_variable ended_;
    std::array<uint8_t, 64> queue_{};
    std::size_t head_ = 0;
    std::size_t queued_ = 0;
    bool set_ = false;
    bool stopping_ = false;
    bool done_ = false;
};

} // namespace brisel::busdriver
