/*
 * Sends one request and reads its one answer over a seqpacket socket, for tests that want the raw
 * status, bytes and descriptors. Both the open handshake and the throwing variant go through the
 * same exchange, which hands back nothing when sending or receiving fails. Answers are paired with
 * requests by order alone, so calls on one client must not overlap.
 */
#pragma once
// A raw client of the device's framed protocol, for tests that drive the server directly.

#include "brisel/busdriver/device.h"
#include "brisel/wire.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace brisel::busdriver::testing {

struct Reply {
    uint32_t status = 0;
    std::vector<std::byte> output;
    std::vector<wire::UniqueFd> fds;
};

class WireClient {
public:
    explicit WireClient(const std::filesystem::path& socket)
        : fd_(wire::connectSeqpacket(socket.c_str())) {}

    bool connected() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

    // The open handshake; the answer's status, or nothing when the server closed.
    std::optional<uint32_t> open() {
        auto reply = call(kOpenCode, {}, 0);
        if (!reply) {
            return std::nullopt;
        }
        return reply->status;
    }

    // A non-zero status is still a reply; an empty result means that no whole answer header
    // arrived.
    std::optional<Reply> call(uint32_t code, std::span<const std::byte> input, uint32_t outLength,
                              std::span<const int> fds = {}) {
        wire::RequestHeader header;
        header.code = code;
        header.inLength = static_cast<uint32_t>(input.size());
        header.outLength = outLength;
        if (!wire::sendMessage(fd_.get(), std::as_bytes(std::span(&header, 1)), input, fds)) {
            return std::nullopt;
        }
        // Room for the header and the most output asked for: with outLength 32, the header's size
        // plus 32 bytes.
        std::vector<std::byte> buffer(sizeof(wire::AnswerHeader) + outLength);
        auto received = wire::receiveMessage(fd_.get(), buffer);
        if (!received || received->length < sizeof(wire::AnswerHeader)) {
            return std::nullopt;
        }
        wire::AnswerHeader answer;
        std::memcpy(&answer, buffer.data(), sizeof(answer));
        Reply reply;
        reply.status = answer.status;
        // Cut to the length received, so a short answer gives a short output rather than zero
        // padding.
        reply.output.assign(buffer.begin() + sizeof(answer),
                            buffer.begin() + static_cast<std::ptrdiff_t>(received->length));
        reply.fds = std::move(received->fds);
        return reply;
    }

    // Throws only when there is no answer; callers still check the status.
    Reply require(uint32_t code, std::span<const std::byte> input = {}, uint32_t outLength = 0,
                  std::span<const int> fds = {}) {
        auto reply = call(code, input, outLength, fds);
        if (!reply) {
            throw std::runtime_error("the device closed the connection");
        }
        return std::move(*reply);
    }

private:
    wire::UniqueFd fd_;
};

// Each value keeps its low eight bits: 256 becomes 0.
inline std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

// Least significant byte first, whatever the machine's own order: 0x01020304 gives 04 03 02 01.
inline std::vector<std::byte> u32(uint32_t v) {
    return bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

} // namespace brisel::busdriver::testing
