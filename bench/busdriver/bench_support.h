#pragma once
// What the busdriver benchmarks share: the clock they stamp with and a bare client request.

#include "brisel/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <time.h>
#include <vector>

namespace brisel::busdriver::bench {

inline int64_t nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One request on a connected device socket; whether the device answered it with success.
inline bool request(brisel::wire::UniqueFd& fd, uint32_t code, std::vector<std::byte> input,
                    uint32_t outLength, std::vector<int> fds = {}) {
    brisel::wire::RequestHeader header;
    header.code = code;
    header.inLength = uint32_t(input.size());
    header.outLength = outLength;
    if (!brisel::wire::sendMessage(fd.get(), std::as_bytes(std::span(&header, 1)), input, fds)) {
        return false;
    }
    std::vector<std::byte> buffer(sizeof(brisel::wire::AnswerHeader) + outLength);
    const auto received = brisel::wire::receiveMessage(fd.get(), buffer);
    brisel::wire::AnswerHeader answer;
    if (!received || received->length < sizeof(answer)) {
        return false;
    }
    std::memcpy(&answer, buffer.data(), sizeof(answer));
    return answer.status == 0;
}

} // namespace brisel::busdriver::bench
