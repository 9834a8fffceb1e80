/*
 * Carries single messages, with open file descriptors attached, over Unix sequenced-packet sockets
 * and sets up both ends of a connection. connectSeqpacket takes its address from
 * SocketAddress::of, which has a detour for paths too long for a socket address, while
 * listenSeqpacket fills one in directly. Connected sockets then go to sendMessage and
 * receiveMessage, which handle one message per call. Failure comes back as false or an empty
 * result, and UniqueFd closes what was opened on the way.
 */
#include "brisel/wire.h"
#include "brisel/socket_address.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace brisel::wire {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // Releasing first leaves other with -1, so its destructor closes nothing and the
        // descriptor keeps a single owner.
        reset(other.release());
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// The held descriptor is closed before the new one is stored, so fd must not be the one already
// held.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool sendMessage(int socket, std::span<const std::byte> header, std::span<const std::byte> payload,
                 std::span<const int> fds) {
    iovec parts[2] = {
        {const_cast<std::byte*>(header.data()), header.size()},
        {const_cast<std::byte*>(payload.data()), payload.size()},
    };
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    if (!fds.empty()) {
        if (fds.size() > kMaxFds) {
            errno = EINVAL;
            return false;
        }
        message.msg_control = control;
        // The kernel reads this many control bytes, so the length covers the given descriptors and
        // not the whole array.
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent;
    do {
        // A peer that has closed yields EPIPE here instead of a SIGPIPE, which by default ends the
        // process.
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(header.size() + payload.size());
}

std::optional<Received> receiveMessage(int socket, std::span<std::byte> buffer) {
    return receiveMessage(socket, buffer, {});
}

std::optional<Received> receiveMessage(int socket, std::span<std::byte> header,
                                       std::span<std::byte> payload) {
    // The header span fills up first: with 16 bytes there, a 100-byte message leaves 84 for the
    // payload span, and length is 100.
    iovec parts[2] = {{header.data(), header.size()}, {payload.data(), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    message.msg_control = control;
    message.msg_controllen = sizeof(control);

    ssize_t got;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);

    Received received;
    if (message.msg_controllen > 0) {
        for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message); cmsg; cmsg = CMSG_NXTHDR(&message, cmsg)) {
            if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) {
                continue;
            }
            // cmsg_len includes the control header, so two 4-byte descriptors leave 8 bytes and a
            // count of 2.
            const std::size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
                // The kernel has already opened this descriptor in the process; owning it now
                // means the early return below closes it too.
                received.fds.emplace_back(fd);
            }
        }
    }
    if (got <= 0) {
        // Zero is the peer's close or an empty message, not an error; errno 0 lets the caller tell
        // it from a failed call.
        if (got == 0) {
            errno = 0;
        }
        return std::nullopt;
    }
    received.length = static_cast<std::size_t>(got);
    // Set when bytes or descriptors did not fit. The message is still returned, so the caller has
    // to look at this flag.
    received.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    return received;
}

std::optional<SocketAddress> SocketAddress::of(const std::filesystem::path& path) {
    SocketAddress result;
    result.address_.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() <= kMaxSocketAddressPath) {
        std::memcpy(result.address_.sun_path, text.c_str(), text.size() + 1);
        return result;
    }
    // Only a plain file name is joined to the folder's descriptor.
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // The address refers to this descriptor by number, so the result keeps it open for as long as
    // the address is used.
    result.folder_.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!result.folder_) {
        return std::nullopt;
    }
    // With descriptor 7 and the name bus.sock this gives /proc/self/fd/7/bus.sock, 24 bytes
    // however deep the folder lies.
    const std::string through =
        "/proc/self/fd/" + std::to_string(result.folder_.get()) + "/" + name;
    if (through.size() > kMaxSocketAddressPath) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    std::memcpy(result.address_.sun_path, through.c_str(), through.size() + 1);
    return result;
}

namespace {

bool fillAddress(const char* path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, since strcpy also writes the terminating
    // null.
    if (std::strlen(path) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::strcpy(address.sun_path, path);
    return true;
}

// Zero: no limit.
bool setSendLimit(int socket, std::chrono::microseconds limit) {
    // 1,500,000 microseconds become 1 second and 500,000 microseconds.
    const timeval value{static_cast<time_t>(limit.count() / 1'000'000),
                        static_cast<suseconds_t>(limit.count() % 1'000'000)};
    return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) == 0;
}

} // namespace

UniqueFd connectSeqpacket(const char* path, std::chrono::milliseconds limit) {
    const auto address = SocketAddress::of(path);
    if (!address) {
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        return {};
    }
    // A connect waits for room in the listener's queue for as long as the send time limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int result;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        // A remainder under one microsecond rounds to zero and ends here; passed on, zero would
        // mean waiting without limit.
        if (left.count() <= 0) {
            errno = EAGAIN;
            return {};
        }
        // Set again on every round, so an interrupted connect goes on with the time left and not
        // the full limit.
        if (!setSendLimit(fd.get(), left)) {
            return {};
        }
        result = ::connect(fd.get(), address->get(), address->size());
    } while (result != 0 && errno == EINTR);
    // The limit was meant for the connect alone; left in place, it would also time out later
    // sends.
    if (result != 0 || !setSendLimit(fd.get(), std::chrono::microseconds(0))) {
        return {};
    }
    return fd;
}

UniqueFd listenSeqpacket(const char* path, int backlog) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        return {};
    }
    ::unlink(path);
    // bind fails on a name that exists, hence the unlink before it. The socket file outlives the
    // descriptor, so removing it is up to the caller.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        return {};
    }
    return fd;
}

} // namespace brisel::wire
