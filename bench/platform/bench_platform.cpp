// DeviceIoControl through the platform layer against a bare Unix-socket round trip of
// the same sizes (66,304 bytes in, 4 bytes out: the mix record request), in one run.
// Prints the ratio of the two; the layer should stay within 1.3 of the bare socket.

#include <windows.h>

#include "brisel/runtime.h"
#include "brisel/test_runtime.h"
#include "brisel/wire.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using brisel::wire::UniqueFd;

// Runs the same exchange twice, once through CreateFileA and DeviceIoControl and once with plain
// send and recv, and compares the medians. EchoServer stands at the other end in both cases:
// framed, it speaks the platform layer's request and answer headers; bare, it returns the first
// bytes of what it got. Each benchmark starts its server before it connects and has to drop its
// connection before the server is destroyed. RatioReporter collects the medians as they are
// reported, and main divides them once all repetitions are done.
constexpr std::size_t kInSize = 66304;
constexpr std::size_t kOutSize = 4;
const char* const kDevicePath = R"(\\.\BriselAudioBus0)";

// One client, served on its own thread until it leaves.
class EchoServer {
public:
    EchoServer(const std::string& socketPath, bool framed)
        : listener_(brisel::wire::listenSeqpacket(socketPath.c_str())), framed_(framed),
          thread_([this] { serve(); }) {}
    // Waits for the serving thread, which leaves its loop once the client's connection is closed
    // or fails. A client still connected here would keep the join waiting.
    ~EchoServer() { thread_.join(); }

private:
    void serve() {
        // Accepts a single connection; a second client would never be served.
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::vector<std::byte> buffer(sizeof(brisel::wire::RequestHeader) + kInSize);
        if (framed_) {
            serveFramed(client.get(), buffer);
        } else {
            serveBare(client.get(), buffer);
        }
    }

    static void serveBare(int client, std::vector<std::byte>& buffer) {
        for (;;) {
            if (::recv(client, buffer.data(), buffer.size(), 0) <= 0) {
                return;
            }
            if (::send(client, buffer.data(), kOutSize, MSG_NOSIGNAL) < 0) {
                return;
            }
        }
    }

    static void serveFramed(int client, std::vector<std::byte>& buffer) {
        using brisel::wire::AnswerHeader;
        using brisel::wire::RequestHeader;
        for (;;) {
            auto received = brisel::wire::receiveMessage(client, buffer);
            // A closed connection, a receive error or a message too short to hold a header all end
            // the serving.
            if (!received || received->length < sizeof(RequestHeader)) {
                return;
            }
            RequestHeader request;
            // Copied out rather than cast, since the buffer is plain bytes and holds no
            // RequestHeader object.
            std::memcpy(&request, buffer.data(), sizeof(request));
            AnswerHeader answer{};
            std::span<const std::byte> payload;
            // An open request gets the zeroed header alone. Any other code gets back the start of
            // its own input, at most kOutSize bytes: with an outLength of 4 that is the 4 bytes
            // right after the request header.
            if (request.code != brisel::wire::kOpenCode) {
                answer.bytesReturned = std::min<uint32_t>(request.outLength, kOutSize);
                payload = std::span(buffer.data() + sizeof(request), answer.bytesReturned);
            }
            if (!brisel::wire::sendMessage(client, std::as_bytes(std::span(&answer, 1)), payload)) {
                return;
            }
        }
    }

    UniqueFd listener_;
    bool framed_;
    // Declared last so that it is started last: serve() reads listener_ and framed_, which must be
    // set by then.
    std::thread thread_;
};

void deviceIoControlRoundTrip(benchmark::State& state) {
    brisel::testing::TempRuntime temp;
    const auto socketPath = *brisel::runtime::deviceSocketPath(kDevicePath);
    EchoServer server(socketPath.string(), true);
    HANDLE device =
        CreateFileA(kDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        state.SkipWithError("cannot open the echo device");
        return;
    }
    std::vector<unsigned char> in(kInSize, 0x5A);
    unsigned char out[kOutSize];
    for (auto _ : state) {
        DWORD returned = 0;
        // The server compares the code only with the open code, so this value just has to differ
        // from that one. Checking the returned count as well catches an answer that came back
        // short.
        if (!DeviceIoControl(device, 0x222010, in.data(), kInSize, out, kOutSize, &returned,
                             nullptr) ||
            returned != kOutSize) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kInSize + kOutSize));
    // Has to happen before the server goes out of scope, because its destructor waits for the
    // client to leave.
    CloseHandle(device);
}

void bareSocketRoundTrip(benchmark::State& state) {
    brisel::testing::TempRuntime temp;
    const auto socketPath = temp.root() / "bare.sock";
    EchoServer server(socketPath.string(), false);
    // Declared after the server and so destroyed before it, which closes the connection and lets
    // the server's thread finish.
    UniqueFd client = brisel::wire::connectSeqpacket(socketPath.c_str());
    std::vector<unsigned char> in(kInSize, 0x5A);
    unsigned char out[kOutSize];
    for (auto _ : state) {
        if (::send(client.get(), in.data(), kInSize, MSG_NOSIGNAL) !=
                static_cast<ssize_t>(kInSize) ||
            ::recv(client.get(), out, kOutSize, 0) != static_cast<ssize_t>(kOutSize)) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kInSize + kOutSize));
}

// Many short repetitions, interleaved (see main), so that load from other programs on the
// machine falls on both alike; the medians are compared.
BENCHMARK(bareSocketRoundTrip)->UseRealTime()->MinTime(0.2)->Repetitions(9);
// With nine repetitions the median is the fifth value in order, so a few disturbed ones do not
// move it far.
BENCHMARK(deviceIoControlRoundTrip)->UseRealTime()->MinTime(0.2)->Repetitions(9);

// Keeps the median of each benchmark besides the usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // function_name is the bare name without suffixes for real time or repetitions,
                // which is why main can look up the plain function names. Both benchmarks keep the
                // default time unit, so the medians divide directly.
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name, ahead of the user's own flags, so that the same flag
    // given on the command line is read later and wins. The vector holds a pointer into the
    // string, which must therefore outlive Initialize.
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto bare = reporter.medians_.find("bareSocketRoundTrip");
    const auto layer = reporter.medians_.find("deviceIoControlRoundTrip");
    // A filter that leaves out either benchmark ends here without a ratio; the last test keeps the
    // division from running on zero.
    if (bare == reporter.medians_.end() || layer == reporter.medians_.end() || bare->second <= 0) {
        std::printf("ratio: not measured (run both benchmarks)\n");
        return 0;
    }
    // Medians of 26 and 20 give 1.300, which still counts as met. The exit code is 0 either way,
    // so a script has to read the printed word.
    const double ratio = layer->second / bare->second;
    std::printf("DeviceIoControl / bare socket round trip (66304 bytes in, 4 out): %.3f "
                "(target <= 1.3): %s\n",
                ratio, ratio <= 1.3 ? "met" : "missed");
    return 0;
}
