#pragma once
// The framed protocol of DeviceIoControl between the platform layer and a device
// server (the simulated bus driver). One request is one SOCK_SEQPACKET message:
//   RequestHeader, then inLength input bytes; file descriptors ride along (SCM_RIGHTS).
// One answer is one message:
//   AnswerHeader, then bytesReturned output bytes (never more than the request's
//   outLength); file descriptors ride along.
// status is 0 on success, else the Win32 error code DeviceIoControl reports.
//
// Handles and shared memory cross the way a kernel's I/O manager translates them:
// - IOCTL_ASIO_SET_EVENTS (0xFFDC2008): the input bytes are the caller's handle values
//   as it passed them (24 bytes from a 64-bit client, 12 from a 32-bit one); the client
//   layer attaches the eventfd of each handle, in order.
// - IOCTL_ASIO_GET_SHARED_BUFFERS (0xFFDC2030): the server answers 32 bytes whose
//   bytes 16..23 and 24..31 hold the sizes (u64 LE) of the input and output areas and
//   attaches two memfds (input, output). The client layer maps both and writes their
//   addresses into bytes 0..7 and 8..15 of the caller's answer. The mappings stay for
//   the life of the process (callers reopen the device and keep using the addresses);
//   the same memfd handed out again maps to the same address.
//
// Opening a device: after connect, the client sends one RequestHeader with code
// kOpenCode (0) and inLength/outLength 0, and waits for one AnswerHeader: status 0 lets
// the open succeed; any other status (ERROR_ACCESS_DENIED = 5 for a refused open) makes
// CreateFile fail with that code. A server may instead close a refused client at once;
// the client then fails the open with ERROR_ACCESS_DENIED. Only then do requests follow.
// The configuration manager's interface list probes each interface socket with a
// connect that is closed again without sending anything: servers must accept and drop
// such connections quietly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brisel::wire {

inline constexpr uint32_t kRequestMagic = 0x51525242; // "BRRQ"
inline constexpr uint32_t kAnswerMagic = 0x41525242;  // "BRRA"
inline constexpr std::size_t kMaxPayload = 4u << 20;
inline constexpr std::size_t kMaxFds = 8;
inline constexpr uint32_t kOpenCode = 0;
inline constexpr uint32_t kSetEventsCode = 0xFFDC2008;        // IOCTL_ASIO_SET_EVENTS
inline constexpr uint32_t kGetSharedBuffersCode = 0xFFDC2030; // IOCTL_ASIO_GET_SHARED_BUFFERS
inline constexpr std::size_t kSharedBuffersAnswerSize = 32;

struct RequestHeader {
    uint32_t magic = kRequestMagic;
    uint32_t code = 0;
    uint32_t inLength = 0;
    uint32_t outLength = 0;
};

struct AnswerHeader {
    uint32_t magic = kAnswerMagic;
    uint32_t status = 0;
    uint32_t bytesReturned = 0;
    uint32_t reserved = 0;
};

static_assert(sizeof(RequestHeader) == 16 && sizeof(AnswerHeader) == 16);

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    int release();
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Sends header + payload as one message with the descriptors attached. false on error
// (errno set). Never raises SIGPIPE.
bool sendMessage(int socket, std::span<const std::byte> header, std::span<const std::byte> payload,
                 std::span<const int> fds = {});

struct Received {
    std::size_t length = 0; // bytes written into the caller's buffer
    bool truncated = false; // the message was longer than the buffer
    std::vector<UniqueFd> fds;
};

// Receives one message into buffer. Nothing on error or when the peer closed (errno 0
// for an orderly close). Descriptors beyond kMaxFds are closed.
std::optional<Received> receiveMessage(int socket, std::span<std::byte> buffer);

// The same into two buffers: the first bytes fill header, the rest payload (so an
// answer lands in the caller's output buffer without a copy). length counts both.
std::optional<Received> receiveMessage(int socket, std::span<std::byte> header,
                                       std::span<std::byte> payload);

// Connects a SOCK_SEQPACKET socket to path, of any length (brisel/socket_address.h); an
// invalid descriptor on failure (errno set).
// A listener that does not accept (a stopped peer) fills its queue, and a connect to a
// full queue waits: at most `limit`, then it fails with EAGAIN. The socket keeps no send
// time limit afterwards.
UniqueFd connectSeqpacket(const char* path,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// Binds and listens a SOCK_SEQPACKET socket at path (replacing a stale socket file). The
// path must fit a socket address: ENAMETOOLONG otherwise.
UniqueFd listenSeqpacket(const char* path, int backlog = 16);

} // namespace brisel::wire
