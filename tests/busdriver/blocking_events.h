#pragma once
// The stream events of a hostile host: handed over as the device asks, then made blocking
// again (the flag belongs to the open file the host shares with the device) and filled one
// short of full, so that every write to them waits until the host reads.

#include "wire_client.h"

#include <array>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace brisel::busdriver::testing {

class BlockingEvents {
public:
    BlockingEvents() {
        for (auto& event : events_) {
            event.reset(::eventfd(0, EFD_CLOEXEC));
        }
    }
    ~BlockingEvents() { release(); }
    BlockingEvents(const BlockingEvents&) = delete;
    BlockingEvents& operator=(const BlockingEvents&) = delete;

    // Hands the events over on client; true once they block and are full.
    bool handOver(WireClient& client) {
        const int fds[3] = {events_[0].get(), events_[1].get(), events_[2].get()};
        const std::vector<std::byte> handles(24, std::byte{0x11});
        if (client.require(IOCTL_ASIO_SET_EVENTS, handles, 1, fds).status != 0) {
            return false;
        }
        for (const auto& event : events_) {
            const uint64_t almostFull = 0xFFFFFFFFFFFFFFFEull;
            const int flags = ::fcntl(event.get(), F_GETFL);
            if (::fcntl(event.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
                ::write(event.get(), &almostFull, sizeof(almostFull)) != sizeof(almostFull)) {
                return false;
            }
        }
        return true;
    }

    // Empties the counters, so that a writer waiting on them goes on.
    void release() {
        for (const auto& event : events_) {
            ::fcntl(event.get(), F_SETFL, ::fcntl(event.get(), F_GETFL) | O_NONBLOCK);
            uint64_t count = 0;
            (void)!::read(event.get(), &count, sizeof(count));
        }
    }

private:
    std::array<wire::UniqueFd, 3> events_;
};

} // namespace brisel::busdriver::testing
