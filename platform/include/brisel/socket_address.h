#pragma once
// Socket addresses of the stand-in's objects: a socket file anywhere in the runtime folder,
// however deep, for connect(2) and bind(2).

#include "brisel/wire.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>

namespace brisel::wire {

// The longest path a socket address holds (sun_path and its terminator).
inline constexpr std::size_t kMaxSocketAddressPath = sizeof(sockaddr_un::sun_path) - 1;

// Where connect(2) or bind(2) reaches the socket file at a path. A path too long for a socket
// address is reached through its folder, which the address holds open while it lives:
// "/proc/self/fd/<folder>/<name>", so a client reaches a socket however deep its folder is.
class SocketAddress {
public:
    // Nothing (errno set) when the path neither fits nor ends in a file name whose folder
    // can be opened.
    static std::optional<SocketAddress> of(const std::filesystem::path& path);

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof(address_); }

private:
    sockaddr_un address_{};
    UniqueFd folder_;
};

} // namespace brisel::wire
