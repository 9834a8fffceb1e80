// asio-host: a small ASIO host. It finds "Brisel Audio" under SOFTWARE\ASIO, creates the
// registered driver with CoCreateInstance and streams a test tone for a while, answering
// reset requests the way hosts do.

#include <windows.h>

#include <objbase.h>
#include <winreg.h>

#include "asiotypes.h"
#include "device_less_checks.h"
#include "device_stamps.h"
#include "host_stats.h"
#include "iasio.h"
#include "never_destroyed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    bool registerServer = false;
    bool unregisterServer = false;
    bool controlPanel = false;
    bool stats = false;
    bool resetInline = false;
    bool timeInfo = true;
    unsigned bus = 0;
    bool expectNoDevice = false;
    bool noStream = false;           // describe the device only (init, control panel, getters)
    bool exitWithoutRelease = false; // leave main with the driver as it is, as some hosts do
    bool startOnInput = false;       // start only once a line (or the end) comes on stdin
    // Test seams for the end of a run on a busy machine: the loop looks at the clock this
    // late, and this long passes between the end of the run and the driver's stop.
    std::chrono::milliseconds lateClockRead{0};
    std::chrono::milliseconds slowStop{0};
    double seconds = 1.0;
    double rate = 48000;
    int32_t buffer = 0; // 0: the driver's preferred size
    int32_t inputs = 2;
    int32_t outputs = 2;
    std::string driverPath; // for --register / --unregister
};

constexpr const char* kUsage =
    "usage: asio-host [--register|--unregister] [--driver PATH] [--seconds S] [--rate HZ]\n"
    "                 [--buffer FRAMES] [--inputs N] [--outputs N] [--control-panel]\n"
    "                 [--no-time-info] [--stats] [--bus N] [--reset-inline]\n"
    "                 [--expect-no-device] [--no-stream] [--exit-without-release]\n"
    "                 [--start-on-input] [--late-clock-read MS] [--slow-stop MS]\n"
    "SIGTERM or SIGINT ends the stream early, as the end of --seconds does.\n"
    "--start-on-input: the buffers made, the host waits for a line on standard input\n"
    "before it starts.\n"
    "--late-clock-read, --slow-stop (tests): the loop reads the clock MS late at the end of\n"
    "the run; MS pass between the end of the run and the driver's stop.\n";

// Set by SIGTERM/SIGINT: the stream ends as if its time were up, so its summary still comes.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const auto number = [&](double& out) {
            const char* text = value();
            char* end = nullptr;
            if (text == nullptr) {
                return false;
            }
            out = std::strtod(text, &end);
            return end != text && *end == '\0' && std::isfinite(out);
        };
        const auto count = [&](int32_t& out, int32_t low, int32_t high) {
            double d = 0;
            if (!number(d) || d < low || d > high || d != std::floor(d)) {
                return false;
            }
            out = static_cast<int32_t>(d);
            return true;
        };
        bool ok = true;
        if (arg == "--register") {
            options.registerServer = true;
        } else if (arg == "--unregister") {
            options.unregisterServer = true;
        } else if (arg == "--control-panel") {
            options.controlPanel = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--reset-inline") {
            options.resetInline = true;
        } else if (arg == "--bus") {
            int32_t bus = 0;
            ok = count(bus, 0, 4);
            options.bus = static_cast<unsigned>(bus);
        } else if (arg == "--expect-no-device") {
            options.expectNoDevice = true;
        } else if (arg == "--no-stream") {
            options.noStream = true;
        } else if (arg == "--exit-without-release") {
            options.exitWithoutRelease = true;
        } else if (arg == "--start-on-input") {
            options.startOnInput = true;
        } else if (arg == "--late-clock-read" || arg == "--slow-stop") {
            int32_t ms = 0;
            ok = count(ms, 0, 600000);
            (arg == "--slow-stop" ? options.slowStop : options.lateClockRead) =
                std::chrono::milliseconds(ms);
        } else if (arg == "--no-time-info") {
            options.timeInfo = false;
        } else if (arg == "--seconds") {
            ok = number(options.seconds) && options.seconds >= 0 && options.seconds <= 86400;
        } else if (arg == "--rate") {
            ok = number(options.rate) && options.rate > 0;
        } else if (arg == "--buffer") {
            ok = count(options.buffer, 1, 1 << 16);
        } else if (arg == "--inputs") {
            ok = count(options.inputs, 0, 128);
        } else if (arg == "--outputs") {
            ok = count(options.outputs, 0, 128);
        } else if (arg == "--driver") {
            const char* path = value();
            ok = path != nullptr;
            if (ok) {
                options.driverPath = path;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "asio-host: bad option %s\n%s", argv[i], kUsage);
            return std::nullopt;
        }
    }
    return options;
}

// --------------------------------------------------------------------------------------
// Loading the driver

class Library {
public:
    explicit Library(const std::string& path) : handle_(LoadLibraryA(path.c_str())) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (handle_ != nullptr) {
            FreeLibrary(handle_);
        }
    }
    explicit operator bool() const { return handle_ != nullptr; }
    // Through the generic function type, which converts to any other without a warning.
    template <typename F> F symbol(const char* name) const {
        using Generic = void (*)();
        return reinterpret_cast<F>(reinterpret_cast<Generic>(GetProcAddress(handle_, name)));
    }

private:
    HMODULE handle_;
};

std::string defaultDriverPath() {
    char self[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string dir = n > 0 && n < sizeof self ? std::string(self, n) : std::string();
    dir = dir.substr(0, dir.find_last_of("/\\")); // bin/
    const std::size_t separator = dir.find_last_of("/\\");
    const char slash = separator != std::string::npos ? dir[separator] : '/';
    dir = dir.substr(0, separator); // build folder
    return dir + slash + "driver" + slash + "BriselASIO.dll";
}

int callServerExport(const Options& options, const char* exportName) {
    const std::string path = options.driverPath.empty() ? defaultDriverPath() : options.driverPath;
    Library library(path);
    if (!library) {
        std::printf("cannot load %s: error %d\n", path.c_str(), static_cast<int>(GetLastError()));
        return 1;
    }
    using Export = HRESULT(STDAPICALLTYPE*)();
    const auto function = library.symbol<Export>(exportName);
    if (function == nullptr) {
        std::printf("%s has no %s\n", path.c_str(), exportName);
        return 1;
    }
    const HRESULT hr = function();
    std::printf("%s: %d\n", exportName, static_cast<int>(hr));
    return hr == S_OK ? 0 : 1;
}

std::optional<std::string> readText(HKEY root, const std::string& subKey, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    char value[1024] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const LONG rc =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<GUID> parseGuid(const std::string& text) {
    // The text form is ASCII; CLSIDFromString takes it as OLECHAR text.
    std::basic_string<OLECHAR> wide(text.begin(), text.end());
    CLSID clsid{};
    if (FAILED(CLSIDFromString(wide.c_str(), &clsid))) {
        return std::nullopt;
    }
    return clsid;
}

// --------------------------------------------------------------------------------------
// Streaming state shared with the callbacks (which carry no context of their own).

struct Stream {
    IASIO* driver = nullptr;
    int32_t frames = 0;
    std::vector<ASIOBufferInfo> infos;
    int32_t inputs = 0;
    double toneStep = 0;
    double tonePhase = 0;
    std::atomic<int32_t> inputPeak{0};
    brisel::asiohost::SwitchStats stats;
    // The end of the run (monotonic ns): its length, or sooner on a stop signal. The switches
    // after it, until a stop that a busy machine makes slow has ended, are neither judged nor
    // room kept for.
    std::atomic<int64_t> recordUntilNs{INT64_MAX};
    std::atomic<bool> resetRequested{false};
    std::atomic<uint64_t> resetRequests{0};
    std::atomic<uint64_t> rateChanges{0};
    bool resetInline = false;
    int32_t outputs = 0;
    double rate = 0; // the driver's, which the device runs at whatever the host asked
    Clock::time_point deadline;
};

// Never destroyed: the driver's threads call back into it while a host that left without
// releasing the driver exits.
brisel::NeverDestroyed<Stream> streamState;
Stream& stream = streamState.get();

void processHalf(int32_t index) {
    if (const int64_t now = brisel::asiohost::monotonicNs();
        now < stream.recordUntilNs.load(std::memory_order_relaxed)) {
        stream.stats.record(index, now);
    }
    int32_t peak = stream.inputPeak.load(std::memory_order_relaxed);
    for (std::size_t c = 0; c < stream.infos.size(); ++c) {
        auto* samples = static_cast<int32_t*>(stream.infos[c].buffers[index]);
        if (samples == nullptr) {
            continue;
        }
        if (stream.infos[c].isInput) {
            for (int32_t i = 0; i < stream.frames; ++i) {
                peak = std::max(peak, samples[i] == INT32_MIN ? INT32_MAX : std::abs(samples[i]));
            }
        }
    }
    // One tone for every output: 440 Hz at -12 dBFS.
    double phase = stream.tonePhase;
    for (int32_t i = 0; i < stream.frames; ++i) {
        const auto sample = static_cast<int32_t>(std::sin(phase) * 0.25 * INT32_MAX);
        for (std::size_t c = 0; c < stream.infos.size(); ++c) {
            auto* samples = static_cast<int32_t*>(stream.infos[c].buffers[index]);
            if (!stream.infos[c].isInput && samples != nullptr) {
                samples[i] = sample;
            }
        }
        phase += stream.toneStep;
    }
    stream.tonePhase = std::fmod(phase, 2 * std::numbers::pi);
    stream.inputPeak.store(peak, std::memory_order_relaxed);
}

// What a failed call's result says, for the line that reports it.
const char* failureReason(ASIOError error) {
    switch (error) {
    case ASE_NotPresent:
        return "the device is not present or another host streams through it";
    case ASE_HWMalfunction:
        return "the hardware does not answer as it should";
    case ASE_NoMemory:
        return "out of memory";
    case ASE_InvalidParameter:
        return "a parameter is invalid";
    case ASE_InvalidMode:
        return "the driver is in the wrong state";
    default:
        return "unknown error";
    }
}

// The rate the driver reports; fallback when it reports none.
double reportedRate(IASIO* driver, double fallback) {
    ASIOSampleRate rate = 0;
    return driver->getSampleRate(&rate) == ASE_OK && rate > 0 ? rate : fallback;
}

// Follows the device's rate, and keeps room for every switch of the next seconds: at its
// own buffer size where it differs from the host's, the shorter period.
void followDevice(double rate, int32_t preferred, double seconds) {
    stream.rate = rate;
    stream.toneStep = 2 * std::numbers::pi * 440.0 / rate;
    const int32_t frames = preferred > 0 ? std::min(stream.frames, preferred) : stream.frames;
    const double periodSeconds = frames / rate;
    stream.stats.reserve(static_cast<std::size_t>(seconds / periodSeconds * 1.25) + 64);
}

void bufferSwitch(int32_t index, ASIOBool /*directProcess*/) {
    processHalf(index);
}

ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool /*directProcess*/) {
    if (params != nullptr && (params->timeInfo.flags & kSampleRateChanged) != 0) {
        stream.rateChanges.fetch_add(1, std::memory_order_relaxed);
    }
    processHalf(index);
    return params;
}

void sampleRateDidChange(ASIOSampleRate /*rate*/) {}

bool useTimeInfo = true;

ASIOError createBuffers(int32_t outputs);
void restartAfterReset(const char* how);

int32_t asioMessage(int32_t selector, int32_t value, void* /*message*/, double* /*opt*/) {
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioResetRequest || value == kAsioEngineVersion ||
                       value == kAsioSupportsTimeInfo
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
        stream.resetRequests.fetch_add(1);
        if (stream.resetInline) {
            // As many hosts do: stop and start again on the spot, on the driver's thread.
            restartAfterReset("inline");
        } else {
            stream.resetRequested = true; // answered on the host's own thread
        }
        return 1;
    case kAsioSupportsTimeInfo:
        return useTimeInfo ? 1 : 0;
    default:
        return 0;
    }
}

ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};

ASIOError createBuffers(int32_t outputs) {
    stream.infos.clear();
    for (int32_t i = 0; i < stream.inputs; ++i) {
        stream.infos.push_back(ASIOBufferInfo{ASIOTrue, i, {nullptr, nullptr}});
    }
    for (int32_t i = 0; i < outputs; ++i) {
        stream.infos.push_back(ASIOBufferInfo{ASIOFalse, i, {nullptr, nullptr}});
    }
    return stream.driver->createBuffers(
        stream.infos.data(), static_cast<int32_t>(stream.infos.size()), stream.frames, &callbacks);
}

void restartAfterReset(const char* how) {
    std::printf("reset request (%s)\n", how);
    stream.driver->stop();
    stream.driver->disposeBuffers();
    // A reset often follows a change of the device's rate or buffer size (the panel's): the
    // rest of the run is at the new period.
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    stream.driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    const double left = std::chrono::duration<double>(stream.deadline - Clock::now()).count();
    followDevice(reportedRate(stream.driver, stream.rate), preferred, std::max(0.0, left));
    if (const ASIOError rc = createBuffers(stream.outputs); rc != ASE_OK) {
        std::printf("createBuffers after reset failed: %d\n", static_cast<int>(rc));
        return;
    }
    std::printf("start after reset: %d\n", static_cast<int>(stream.driver->start()));
    std::fflush(stdout);
}

int describe(IASIO* driver, const Options& options, int32_t& inputs, int32_t& outputs,
             int32_t& preferred, double& rate) {
    char name[kDriverNameSize] = {};
    driver->getDriverName(name);
    std::printf("driver: %s, version %d\n", name, static_cast<int>(driver->getDriverVersion()));
    if (driver->init(nullptr) != ASIOTrue) {
        std::printf("init failed\n");
        return 3;
    }
    if (options.controlPanel) {
        std::printf("controlPanel: %d\n", static_cast<int>(driver->controlPanel()));
    }
    if (const ASIOError rc = driver->getChannels(&inputs, &outputs); rc != ASE_OK) {
        std::printf("getChannels failed: %d\n", static_cast<int>(rc));
        return 3;
    }
    std::printf("channels: %d in, %d out\n", static_cast<int>(inputs), static_cast<int>(outputs));
    int32_t minSize = 0, maxSize = 0, granularity = 0;
    if (const ASIOError rc = driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        rc != ASE_OK) {
        std::printf("getBufferSize failed: %d\n", static_cast<int>(rc));
        return 3;
    }
    std::printf("buffer sizes: min %d, max %d, preferred %d, granularity %d\n",
                static_cast<int>(minSize), static_cast<int>(maxSize), static_cast<int>(preferred),
                static_cast<int>(granularity));
    if (driver->canSampleRate(options.rate) == ASE_OK) {
        std::printf("setSampleRate %.0f: %d\n", options.rate,
                    static_cast<int>(driver->setSampleRate(options.rate)));
    } else {
        std::printf("sample rate %.0f not supported\n", options.rate);
    }
    ASIOSampleRate reported = 0;
    if (driver->getSampleRate(&reported) == ASE_OK) {
        std::printf("sample rate: %.0f\n", reported);
    }
    // The device runs at its own rate, whatever was asked: the run follows that one.
    rate = reported > 0 ? reported : options.rate;
    return 0;
}

int streamFor(IASIO* driver, const Options& options) {
    int32_t inputs = 0, outputs = 0, preferred = 0;
    double rate = 0;
    if (const int rc = describe(driver, options, inputs, outputs, preferred, rate); rc != 0) {
        return rc;
    }
    if (options.noStream) {
        return 0;
    }
    stream.driver = driver;
    stream.frames = options.buffer > 0 ? options.buffer : preferred;
    if (stream.frames != preferred) {
        std::printf("buffer %d frames differs from the device's %d: the device runs at its own\n",
                    static_cast<int>(stream.frames), static_cast<int>(preferred));
    }
    stream.inputs = std::min(options.inputs, inputs);
    const int32_t outputCount = std::min(options.outputs, outputs);
    stream.outputs = outputCount;
    stream.resetInline = options.resetInline;
    followDevice(rate, preferred, options.seconds);

    if (const ASIOError rc = createBuffers(outputCount); rc != ASE_OK) {
        std::printf("createBuffers failed: %d (%s)\n", static_cast<int>(rc), failureReason(rc));
        return 4;
    }
    int32_t inLatency = 0, outLatency = 0;
    driver->getLatencies(&inLatency, &outLatency);
    std::printf("buffers: %d in, %d out, %d frames; latencies %d in, %d out\n",
                static_cast<int>(stream.inputs), static_cast<int>(outputCount),
                static_cast<int>(stream.frames), static_cast<int>(inLatency),
                static_cast<int>(outLatency));
    if (options.startOnInput) {
        std::fflush(stdout);
        char line[64];
        (void)std::fgets(line, sizeof line, stdin);
    }
    brisel::asiohost::DeviceStamps deviceStamps(options.bus);
    bool stampsAvailable = options.stats && deviceStamps.begin();
    if (options.stats && !stampsAvailable) {
        std::printf("device stamps unavailable: %s\n", deviceStamps.error().c_str());
    }
    brisel::asiohost::StreamSpan span;
    span.startNs = brisel::asiohost::monotonicNs();
    const int64_t lengthNs = static_cast<int64_t>(options.seconds * 1e9);
    stream.recordUntilNs = span.startNs + lengthNs;
    // Set before the start: a reset may come as soon as the stream runs.
    stream.deadline = Clock::now() + std::chrono::nanoseconds(lengthNs);
    const ASIOError started = driver->start();
    std::printf("start: %d\n", static_cast<int>(started));
    if (started != ASE_OK) {
        std::printf("start failed: %s\n", failureReason(started));
        driver->stop();
        driver->disposeBuffers();
        return 6;
    }
    std::fflush(stdout);
    auto nextFetch = Clock::now() + std::chrono::milliseconds(500);

    while (Clock::now() < stream.deadline && stopRequested == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (stampsAvailable && Clock::now() >= nextFetch) {
            stampsAvailable = deviceStamps.fetch();
            nextFetch = Clock::now() + std::chrono::milliseconds(500);
        }
        if (stream.resetRequested.exchange(false)) {
            restartAfterReset("deferred");
        }
    }
    // The loop may look at the clock late (a slow fetch of the stamps): the run still ends
    // at its length.
    std::this_thread::sleep_for(options.lateClockRead);
    span.stopNs = std::min(brisel::asiohost::monotonicNs(), span.startNs + lengthNs);
    stream.recordUntilNs = span.stopNs;
    if (options.exitWithoutRelease) {
        std::printf("leaving while streaming\n");
        std::fflush(stdout);
        return 0;
    }
    // The switches go on until the stop has ended the stream: none of them is the run's.
    std::this_thread::sleep_for(options.slowStop);
    driver->stop();
    if (stampsAvailable) {
        stampsAvailable = deviceStamps.fetch();
    }
    driver->disposeBuffers();
    std::printf("switches: %llu, input peak: %d, rate changes seen: %llu\n",
                static_cast<unsigned long long>(stream.stats.switches()),
                static_cast<int>(stream.inputPeak.load()),
                static_cast<unsigned long long>(stream.rateChanges.load()));
    if (options.stats && stampsAvailable) {
        const auto kept = stream.stats.kept();
        const auto result = brisel::asiohost::matchSwitches(
            deviceStamps.stamps(), kept, 0, // the device's own period
            brisel::asiohost::judgedSpan(span, stream.stats.switches(), kept));
        std::printf("%s\n", brisel::asiohost::statsJson(result, stream.resetRequests).c_str());
    }
    return 0;
}

int runHost(const Options& options) {
    const auto clsidText = readText(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Brisel Audio", "CLSID");
    if (!clsidText) {
        std::printf("Brisel Audio is not registered under SOFTWARE\\ASIO\n");
        return 2;
    }
    const auto clsid = parseGuid(*clsidText);
    if (!clsid) {
        std::printf("bad CLSID %s\n", clsidText->c_str());
        return 2;
    }
    // As hosts do: COM reads InprocServer32, loads that library and asks its class factory
    // for the driver, with the class id as the interface id.
    IASIO* driver = nullptr;
    const HRESULT created = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, *clsid,
                                             reinterpret_cast<void**>(&driver));
    if (created != S_OK || driver == nullptr) {
        std::printf("cannot create the driver %s: 0x%08x\n", clsidText->c_str(),
                    static_cast<unsigned>(created));
        return 2;
    }
    int rc = 0;
    if (options.expectNoDevice) {
        std::printf("\n");
        const int failures = brisel::asiohost::checkWithoutDevice(*driver, *clsid, stdout);
        std::printf("device-less checks: %d failed\n", failures);
        rc = failures == 0 ? 0 : 5;
    } else {
        rc = streamFor(driver, options);
    }
    if (options.exitWithoutRelease) {
        std::printf("leaving without Release\n");
        std::fflush(stdout);
        return rc;
    }
    const ULONG left = driver->Release();
    if (options.expectNoDevice && left != 0) {
        std::printf("FAIL Release: %u references left\n", static_cast<unsigned>(left));
        rc = 5;
    }
    return rc;
}

} // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A file-size limit fails a registration's registry write instead of ending the host.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const auto options = parseOptions(argc, argv);
    if (!options) {
        return 64;
    }
    if (options->registerServer) {
        return callServerExport(*options, "DllRegisterServer");
    }
    if (options->unregisterServer) {
        return callServerExport(*options, "DllUnregisterServer");
    }
    useTimeInfo = options->timeInfo;
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    const HRESULT com = CoInitialize(nullptr);
    const int rc = runHost(*options);
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return rc;
}
