#pragma once
// A raw client of the control socket, for tests that hold a connection the way a careless
// or hostile client does.

#include "brisel/wire.h"

#include <cstring>
#include <filesystem>
#include <linux/sockios.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace brisel::busdriver::testing {

inline wire::UniqueFd connectStream(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    wire::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return {};
    }
    return fd;
}

inline bool sendText(int fd, std::string_view text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Whether the server has read everything sent on fd.
inline bool allTaken(int fd) {
    int unread = -1;
    return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
}

// Bytes the server sent that fd has not read yet.
inline int queuedForReading(int fd) {
    int queued = 0;
    ::ioctl(fd, FIONREAD, &queued);
    return queued;
}

// How much a new unix stream socket takes before a send must wait, sent in pieces of 64 KiB
// as the server sends the log: what a client that reads nothing leaves queued.
inline std::size_t socketQueueBytes() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return 0;
    }
    const wire::UniqueFd sender(pair[0]), receiver(pair[1]);
    const std::string piece(64 * 1024, 'x');
    std::size_t queued = 0;
    for (ssize_t sent; (sent = ::send(sender.get(), piece.data(), piece.size(),
                                      MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;) {
        queued += static_cast<std::size_t>(sent);
    }
    return queued;
}

} // namespace brisel::busdriver::testing
