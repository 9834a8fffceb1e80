// How soon brisel-busd is done after SIGTERM while control clients hold, ignore or drop the
// log it sends them: for each kind of client, from the signal to the daemon's objects gone
// and its connections closed, and to its exit. The target is a second. Each round starts a
// daemon of its own on a private runtime folder, fills its log with 64 MiB of inputs and
// gives it four clients of the kind. Run by hand:
// build/<preset>/bin/busdriver_sigterm_bench [--rounds N]. Not part of ctest.

#include "brisel/busdriver/control.h"
#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "control_stream.h"
#include "daemon_process.h"
#include "wire_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace brisel::busdriver;
using namespace brisel::busdriver::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct ClientKind {
    const char* name;
    const char* line; // nothing: the client sends nothing
    bool hangsUp;
};

constexpr ClientKind kKinds[] = {{"log, never read", "[\"log\"]\n", false},
                                 {"log --follow, never read", "[\"log\",\"--follow\"]\n", false},
                                 {"log, hung up", "[\"log\"]\n", true},
                                 {"log --follow, hung up", "[\"log\",\"--follow\"]\n", true},
                                 {"silent", nullptr, false}};

struct Round {
    double doneMs = 0;  // objects removed, connections closed
    double endedMs = 0; // the process gone
};

bool fillTheLog(const std::filesystem::path& deviceSocket) {
    WireClient sender(deviceSocket);
    const int buffer = 8 << 20;
    ::setsockopt(sender.fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    if (sender.open() != std::optional<uint32_t>(0u)) {
        return false;
    }
    std::vector<std::byte> input(2u << 20);
    for (int i = 0; i < 32; ++i) {
        std::fill(input.begin(), input.end(), std::byte(i));
        sender.require(IOCTL_SET_MIXER, input);
    }
    return true;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<Round> runRound(const ClientKind& kind) {
    const brisel::testing::TempRuntime runtime;
    DaemonProcess daemon(runtime.root() / "busd.out");
    const auto deviceSocket = runtime.runtimeDir() / "devices" / "BriselAudioBus0";
    if (!daemon.waitServing() || !fillTheLog(deviceSocket)) {
        return std::nullopt;
    }
    std::vector<brisel::wire::UniqueFd> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectStream(controlSocketPath(0)));
        if (kind.line == nullptr) {
            continue;
        }
        sendText(clients.back().get(), kind.line);
        (void)brisel::testing::waitUntil([&] { return allTaken(clients.back().get()); }, 10s);
        if (kind.hangsUp) {
            clients.back().reset();
        }
    }
    const auto closed = [](const brisel::wire::UniqueFd& fd) {
        pollfd polled{fd.get(), POLLRDHUP, 0};
        return !fd || ::poll(&polled, 1, 0) > 0;
    };
    const auto sent = Clock::now();
    ::kill(daemon.pid(), SIGTERM);
    Round round;
    if (!brisel::testing::waitUntil(
            [&] {
                return !std::filesystem::exists(controlSocketPath(0)) &&
                       !std::filesystem::exists(deviceSocket) &&
                       std::all_of(clients.begin(), clients.end(), closed);
            },
            120s)) {
        return std::nullopt;
    }
    round.doneMs = msSince(sent);
    if (!brisel::testing::waitUntil([&] { return !daemon.running(); }, 120s)) {
        return std::nullopt;
    }
    round.endedMs = msSince(sent);
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: busdriver_sigterm_bench [--rounds N]\n");
            return 64;
        }
    }
    std::printf("%-26s %12s %12s %12s %12s  (target: 1000 ms)\n", "clients", "done median",
                "done max", "ended median", "ended max");
    int over = 0;
    for (const ClientKind& kind : kKinds) {
        std::vector<double> done, ended;
        for (int r = 0; r < rounds; ++r) {
            const auto round = runRound(kind);
            if (!round) {
                std::printf("%-26s the daemon did not serve or did not stop\n", kind.name);
                return 1;
            }
            done.push_back(round->doneMs);
            ended.push_back(round->endedMs);
        }
        const double worst = *std::max_element(ended.begin(), ended.end());
        over += worst > 1000.0 ? 1 : 0;
        std::printf("%-26s %9.1f ms %9.1f ms %9.1f ms %9.1f ms\n", kind.name, median(done),
                    *std::max_element(done.begin(), done.end()), median(ended), worst);
    }
    std::printf("%d of %zu kinds past the target in their slowest round\n", over,
                std::size(kKinds));
    return 0;
}
