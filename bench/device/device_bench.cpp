// Times one io_set_mixer of the whole mix record and one io_get_meter_data against the
// in-process simulated device, a bare socket round trip of the same 66,304 bytes for
// comparison, and the dB conversion of one meter poll (192 values).

#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "gui/uis/windows/main_window/IoControl.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times the panel's device calls beside two pieces of work that need no device: a plain socket
// exchange and the conversion of meter levels. The two device benchmarks share one session,
// started by whichever runs first and kept until the process ends, while the other two build their
// own data. SummaryReporter receives the result of each run, turns it into nanoseconds and keeps
// it by name. After the last run it looks the figures up again, so the ratio does not depend on
// the order in which the benchmarks ran.
constexpr std::size_t kHeaderBytes = 16; // the platform's request and answer headers

// One simulated device and one open connection, kept for the whole run.
struct DeviceSession {
    // The member order matters: members are destroyed in reverse, so the client goes first, then
    // the device, and the runtime folder outlives both.
    brisel::testing::TempRuntime runtime;
    brisel::busdriver::Device device;
    std::unique_ptr<BriselIoControl> io;

    DeviceSession() {
        device.start();
        io = std::make_unique<BriselIoControl>();
        if (!io->createDevice()) {
            throw std::runtime_error("the simulated device did not open");
        }
    }
};

DeviceSession& session() {
    // Built on the first call, so a run filtered down to the socket or conversion benchmark starts
    // no device.
    static DeviceSession instance;
    return instance;
}

void BM_io_set_mixer(benchmark::State& state) {
    auto& io = *session().io;
    MixerMixDataForSendProcessor processor;
    processor.set_OutFromIn(0, 0, 0);
    for (auto _ : state) {
        // A failed call marks the run as an error, and ReportRuns leaves such runs out of the
        // summary.
        if (!io.io_set_mixer(G_FADER_DATA)) {
            state.SkipWithError("io_set_mixer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sizeof(MIXER_MIX_DATA_STRUCT)));
}
// Real time is what counts here: a caller waiting for an answer uses little CPU time of its own.
BENCHMARK(BM_io_set_mixer)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_io_get_meter_data(benchmark::State& state) {
    auto& io = *session().io;
    MIXER_METER_DATA_STRUCT meters{};
    for (auto _ : state) {
        if (!io.io_get_meter_data(meters)) {
            state.SkipWithError("io_get_meter_data failed");
            break;
        }
        benchmark::DoNotOptimize(meters);
    }
}
BENCHMARK(BM_io_get_meter_data)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor under io_set_mixer: one message of the record's size over a local socket to a
// thread that answers with a header, with no device behind it.
void BM_bare_socket_round_trip(benchmark::State& state) {
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv takes one whole message and neither
    // side needs a loop to collect the pieces.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    // The thread takes its end of the pair by value and closes it itself; the benchmark closes
    // only fds[0].
    std::thread echo([server = fds[1]] {
        std::vector<char> buffer(kHeaderBytes + sizeof(MIXER_MIX_DATA_STRUCT) + 64);
        const std::array<char, kHeaderBytes> answer{};
        while (::recv(server, buffer.data(), buffer.size(), 0) > 0) {
            if (::send(server, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
                break;
            }
        }
        ::close(server);
    });
    std::vector<char> message(kHeaderBytes + sizeof(MIXER_MIX_DATA_STRUCT), 1);
    std::array<char, kHeaderBytes> answer{};
    for (auto _ : state) {
        if (::send(fds[0], message.data(), message.size(), MSG_NOSIGNAL) < 0 ||
            ::recv(fds[0], answer.data(), answer.size(), 0) <= 0) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown has to come before this join: it makes the echo thread's recv return 0, which
    // ends its loop. Without it the thread would wait for another message and the join would not
    // return.
    echo.join();
    ::close(fds[0]);
}
BENCHMARK(BM_bare_socket_round_trip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_meter_conversion(benchmark::State& state) {
    MIXER_METER_DATA_STRUCT raw{};
    int32_t level = 255;
    for (auto* levels : {&raw.INPUT_METER, &raw.OUTPUT_METER, &raw.ASIO_OUT_METER,
                         &raw.WDM_IN_METER, &raw.WDM_OUT_METER, &raw.ASIO_LOOP_IN_METER}) {
        for (auto& value : *levels) {
            value = level;
            level = level * 3 + 4099; // spread over silence, quiet and loud levels
        }
    }
    MIXER_METER_DB_DATA_STRUCT db{};
    for (auto _ : state) {
        // Makes the compiler treat the input as used and possibly changed, so it cannot convert
        // once and reuse the result for later iterations.
        benchmark::DoNotOptimize(raw);
        convert_meter_data(raw, db);
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_meter_conversion)->Unit(benchmark::kNanosecond);

// Prints the console table and then the two figures the team tracks.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) {
                // The time is per iteration in the run's own unit: 12.5 in microseconds is stored
                // as 12.5 * 1e3 = 12500 ns. A later run of the same name replaces the earlier
                // figure.
                nanoseconds_[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * multiplier(run.time_unit);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto send = find("BM_io_set_mixer");
        const auto bare = find("BM_bare_socket_round_trip");
        const auto convert = find("BM_meter_conversion");
        // A filtered or failed benchmark leaves its figure empty, and the line that needs it is
        // then not printed. With 26000 ns against 20000 ns the ratio printed is 1.30.
        if (send && bare && *bare > 0) {
            std::printf("io_set_mixer / bare 66,304-byte round trip: %.2f (target <= 1.3)\n",
                        *send / *bare);
        }
        if (convert) {
            std::printf("meter conversion: %.0f ns per poll (192 values)\n", *convert);
        }
    }

private:
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1.0;
        }
    }

    std::optional<double> find(const std::string& prefix) const {
        for (const auto& [name, ns] : nanoseconds_) {
            // Matches only at position 0, a starts-with test. It is needed because the reported
            // names carry suffixes such as "/real_time" after the function's name.
            if (name.rfind(prefix, 0) == 0) {
                return ns;
            }
        }
        return std::nullopt;
    }

    std::map<std::string, double> nanoseconds_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken the flags it knows out of argv, so whatever is left is a
    // mistyped or foreign argument.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
