// brisel-busctl: reads and steers a running brisel-busd through its control socket.

#include "brisel/busdriver/control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

void usage() {
    std::cerr << "usage: brisel-busctl [--runtime DIR] [--bus N] COMMAND\n"
                 "  list | state | log [--follow] | fail CODE|all [--count N] | heal\n"
                 "  refuse-open | allow-open | hide | show | errors N | hw-stop\n"
                 "  stamps [AFTER_SEQ]\n"
                 "  set KEY VALUE   keys: product_id inputs outputs sample_rate buffer_size\n"
                 "                  usb_buffer_size clock_source safe_mode wdm_count\n"
                 "                  master_volume master_mute usb_errors driver_version\n"
                 "                  firmware_version audio_running otg_chip_on\n";
}

// Whether standard output took everything written to it; says so on standard error if not.
bool outputWritten() {
    // Cleared first so that an error number left by some earlier call is not blamed for this
    // flush. If the stream had already failed, the flush may set none, and the message falls back
    // to "the stream failed".
    errno = 0;
    if (std::cout.flush()) {
        return true;
    }
    std::cerr << "cannot write the output: "
              << (errno != 0 ? std::strerror(errno) : "the stream failed") << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv) {
    unsigned bus = 0;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Options count only before the first command word, so in `--bus 1 fail all --count 3` the
        // bus is taken here and `--count 3` stays with the command. An option given last, without
        // a value, becomes a command word itself.
        if (words.empty() && (arg == "--runtime" || arg == "--bus") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "--runtime") {
                ::setenv("BRISEL_RUNTIME_DIR", value, 1);
            } else {
                const auto parsed = brisel::busdriver::parseNumber(value);
                if (!parsed) {
                    std::cerr << "brisel-busctl: "
                              << brisel::busdriver::badNumberText("--bus", value) << "\n";
                    return 2;
                }
                // The number is unsigned, so only the upper end needs a check: "0x4" passes as 4,
                // 5 is refused here, and "-1" has already failed to parse.
                if (*parsed > 4) {
                    std::cerr << "brisel-busctl: value out of range for --bus: " << value
                              << " (0 to 4)\n";
                    return 2;
                }
                bus = *parsed;
            }
            continue;
        }
        words.emplace_back(arg);
    }
    if (words.empty() || words[0] == "--help") {
        usage();
        return 2;
    }
    try {
        // Answered without a control command to one bus, so `--bus` has no effect on it. With
        // further words, `list` goes to the device like any other command.
        if (words.size() == 1 && words[0] == "list") {
            brisel::busdriver::listDevices(std::cout);
            // The number of devices found is ignored: finding none still exits with 0, and only
            // failed output gives 1.
            return outputWritten() ? 0 : 1;
        }
        return brisel::busdriver::sendControlCommand(brisel::busdriver::controlSocketPath(bus),
                                                     words, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "brisel-busctl: " << error.what() << "\n";
        return 2;
    }
}
