// The device wire protocol: any sequence of frames from a local client, received and
// handled by a device's connection handling as a connected client's would be.
//
// Input: frames of [u16 length][length bytes]; the bytes of each frame go out as one
// message. A frame's first 16 bytes are taken as the request header, so the fuzzer reaches
// the handshake and every request code with every input length. Afterwards what the log
// keeps must be bounded and its streamed text must be its lines.

#include "device_impl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr std::size_t kMaxFrames = 32;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace brisel;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return 0;
    }
    wire::UniqueFd client(ends[0]);
    wire::UniqueFd server(ends[1]);
    // Answers queue up unread until the device is done; never wait on them.
    const timeval limit{0, 100'000};
    ::setsockopt(server.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));

    std::size_t frames = 0;
    std::size_t offset = 0;
    while (offset + 2 <= size && frames < kMaxFrames) {
        const std::size_t length = std::min<std::size_t>(
            static_cast<std::size_t>(data[offset] | data[offset + 1] << 8), size - offset - 2);
        offset += 2;
        std::vector<std::byte> frame(reinterpret_cast<const std::byte*>(data) + offset,
                                     reinterpret_cast<const std::byte*>(data) + offset + length);
        offset += length;
        if (frame.size() >= 4) {
            // Most frames carry the right magic, so the fuzzer gets past it.
            const uint32_t magic = wire::kRequestMagic;
            if ((frames & 3) != 3) {
                std::memcpy(frame.data(), &magic, sizeof(magic));
            }
        }
        if (!wire::sendMessage(client.get(), frame, {})) {
            break;
        }
        ++frames;
    }
    ::shutdown(client.get(), SHUT_WR);

    busdriver::Device::Impl device(busdriver::DeviceOptions{});
    device.serveClient(server.get());

    // What the log keeps for sharing stays within what known requests take.
    for (const auto& [code, input] : device.lastInputs) {
        if (!busdriver::requestName(code) || input.size() > busdriver::MixRecord::kByteSize) {
            std::abort();
        }
    }
    // The log streamed in pieces is its lines, each piece bounded.
    std::string expected;
    for (const busdriver::StoredEntry& entry : device.logEntries) {
        expected += busdriver::toJsonLine({entry.seq, entry.code, entry.input.bytes(),
                                           entry.outLength, entry.status == 0, entry.status}) +
                    "\n";
    }
    std::string streamed;
    uint64_t seq = 0;
    const bool sent = device.streamLog(seq, device.nextSeq - 1, [&](std::string_view piece) {
        if (piece.size() > 2 * busdriver::kLogPieceBytes) {
            std::abort();
        }
        streamed += piece;
        return true;
    });
    if (!sent || streamed != expected || seq != device.nextSeq - 1) {
        std::abort();
    }
    return 0;
}
