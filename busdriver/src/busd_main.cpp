// brisel-busd: the simulated bus audio driver and the USB audio interface behind it.

#include "brisel/busdriver/control.h"
#include "brisel/busdriver/device.h"
#include "brisel/busdriver/endpoints.h"
#include "brisel/busdriver/event_writer.h"
#include "brisel/runtime.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

struct Options {
    std::string runtime;
    brisel::busdriver::DeviceOptions device;
};

void usage() {
    std::fprintf(stderr, "usage: brisel-busd [--runtime DIR] [--bus N] [--pid 0x0001|0x0002|...]"
                         " [--rate HZ]\n");
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        if (flag == "--runtime") {
            options.runtime = value;
            continue;
        }
        if (flag != "--bus" && flag != "--pid" && flag != "--rate") {
            std::fprintf(stderr, "brisel-busd: unknown option %s\n", argv[i - 1]);
            return false;
        }
        const auto number = brisel::busdriver::parseNumber(value);
        if (!number) {
            std::fprintf(stderr, "brisel-busd: %s\n",
                         brisel::busdriver::badNumberText(flag, value).c_str());
            return false;
        }
        if (flag == "--bus" && *number <= 4) {
            options.device.bus = *number;
        } else if (flag == "--pid" && *number <= 0xFFFF) {
            options.device.productId = *number;
        } else if (flag == "--rate" && brisel::busdriver::isSupportedSampleRate(*number)) {
            options.device.sampleRate = *number;
        } else {
            std::fprintf(stderr, "brisel-busd: value out of range for %s: %s\n", argv[i - 1],
                         value);
            return false;
        }
    }
    return true;
}

// Serves in the absolute form of a relative runtime folder: the interface entry links to
// the device socket by the folder's path, and a client resolves a relative link from the
// link's own folder, not from the daemon's working folder.
void useAbsoluteRuntimeFolder() {
    const auto folder = brisel::runtime::runtimeDir(brisel::runtime::Folder::existing);
    if (folder.is_relative()) {
        ::setenv("BRISEL_RUNTIME_DIR", std::filesystem::absolute(folder).c_str(), 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }
    if (!options.runtime.empty()) {
        ::setenv("BRISEL_RUNTIME_DIR", options.runtime.c_str(), 1);
    }
    // A peer that goes away mid-write is an error on that write, never the daemon's end.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit fails the registry write, which keeps the old file, instead of
    // ending the daemon.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM and SIGINT are taken synchronously by the main thread, and the events'
    // interrupt only by the clock thread it is aimed at: every thread the device starts
    // inherits the blocked mask, so a signal sent from outside interrupts none of them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t blocked = stopSignals;
    sigaddset(&blocked, brisel::busdriver::kEventInterruptSignal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    try {
        useAbsoluteRuntimeFolder();
        // Refused before anything is made: a path a client could not reach serves nobody.
        if (const auto tooLong = brisel::busdriver::socketPathTooLong(options.device.bus)) {
            std::fprintf(stderr, "brisel-busd: %s\n", tooLong->c_str());
            return 1;
        }
        brisel::busdriver::Device device(options.device);
        auto publish = [](uint32_t wdmCount) {
            if (const auto error = brisel::busdriver::publishEndpoints(wdmCount)) {
                std::fprintf(stderr, "brisel-busd: audio endpoints: %s\n", error->c_str());
            }
        };
        publish(device.state().wdmCount);
        device.onWdmCountChanged(publish);
        device.start();
        brisel::busdriver::ControlServer control(device, options.device.bus);
        control.start();
        std::printf("brisel-busd: serving %s (control %s)\n", device.devicePath().c_str(),
                    control.path().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        std::printf("brisel-busd: stopping on signal %d\n", received);
        control.stop();
        device.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brisel-busd: %s\n", error.what());
        return 1;
    }
    return 0;
}
