#pragma once
// What the busdriver benchmarks share: the clock they stamp with and a bare client request.

#include "brisel/busdriver/state.h"
#include "brisel/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <time.h>
#include <vector>

namespace brisel::busdriver::bench {

inline int64_t nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// What every busdriver benchmark streams.
struct StreamSettings {
    double seconds = 10.0;
    uint32_t frames = 64;
    uint32_t rate = 48000;
};

// --seconds S --frames N --rate HZ, and the flags other takes (true when it knew the flag);
// false on anything else or a stream the device does not run.
inline bool parseStream(int argc, char** argv, StreamSettings& s,
                        const std::function<bool(std::string_view, const char*)>& other = {}) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--seconds") {
            s.seconds = std::atof(value);
        } else if (flag == "--frames") {
            s.frames = static_cast<uint32_t>(std::atoi(value));
        } else if (flag == "--rate") {
            s.rate = static_cast<uint32_t>(std::atoi(value));
        } else if (!other || !other(flag, value)) {
            return false;
        }
    }
    return argc % 2 == 1 && s.seconds > 0 && isSupportedBufferSize(s.frames) &&
           isSupportedSampleRate(s.rate);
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
