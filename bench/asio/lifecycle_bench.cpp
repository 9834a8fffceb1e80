// How long the host waits in createBuffers, start, stop and the release of the driver object,
// against an in-process simulated device with the panel absent. Target: each within 50 ms
// (start includes its fixed 10 ms settling wait).
//
// usage: asio_lifecycle_bench [--cycles N]

#include <windows.h>

#include "AsioBrisel.h"
#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Counted on whichever thread the driver calls back from and read by main, hence atomic. It is
// never reset between drivers, so a reader compares it with a value taken earlier.
std::atomic<int> switches{0};
void bufferSwitch(int32_t, ASIOBool) {
    ++switches;
}
void sampleRateDidChange(ASIOSampleRate) {}
int32_t asioMessage(int32_t, int32_t, void*, double*) {
    return 0;
}
// Counts like bufferSwitch, so the stream is seen running whichever of the two callbacks the
// driver uses.
ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, int32_t, ASIOBool) {
    ++switches;
    return params;
}
ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};

// Gets the object straight from the class factory. The class id doubles as the interface id, as is
// the ASIO convention. The caller owns the returned reference and ends it with Release().
IASIO* createDriver() {
    IClassFactory* factory = nullptr;
    IASIO* driver = nullptr;
    if (DllGetClassObject(CLSID_BriselASIO, IID_IClassFactory,
                          reinterpret_cast<void**>(&factory)) != S_OK) {
        return nullptr;
    }
    factory->CreateInstance(nullptr, CLSID_BriselASIO, reinterpret_cast<void**>(&driver));
    factory->Release();
    return driver;
}

// The action's result is dropped, so a call that fails is timed like one that succeeds.
template <typename F> double millisecondsOf(F action) {
    const auto begin = Clock::now();
    action();
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Waits for a few switches so the stream is really running before it is stopped.
bool streaming(int from) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    // With 12 switches counted before the start, this waits for 16, or gives up after two seconds.
    while (switches < from + 4) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Both print() and met() need at least one value. met() reads the last one, which is the maximum
// only once print() has sorted them, so print() has to come first. For 20 values the median is the
// one at index 10, the upper of the middle two.
struct Figures {
    std::vector<double> values;
    void add(double ms) { values.push_back(ms); }
    void print(const char* name) {
        std::sort(values.begin(), values.end());
        const double median = values[values.size() / 2];
        const double max = values.back();
        std::printf("%-22s median %6.2f ms, max %6.2f ms  %s\n", name, median, max,
                    max <= 50.0 ? "target met" : "target missed");
    }
    bool met() const { return values.back() <= 50.0; }
};

} // namespace

int main(int argc, char** argv) {
    int cycles = 20;
    if (argc == 3 && std::strcmp(argv[1], "--cycles") == 0) {
        // A count that is not a number reads as 0 and is raised to 1, so no figure is left empty.
        cycles = std::max(1, std::atoi(argv[2]));
    }
    brisel::testing::TempRuntime runtime;
    brisel::busdriver::Device device;
    device.updateState([](auto& state) { state.bufferSize = 64; });
    device.start();

    Figures create, start, stop, releaseStreaming, releaseStopped;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // Each cycle uses two fresh drivers, one stopped before its release and one released while
        // running. So create and start collect two values a cycle, the other figures one.
        for (const bool stopFirst : {true, false}) {
            IASIO* driver = createDriver();
            if (driver == nullptr || driver->init(nullptr) != ASIOTrue) {
                std::printf("cannot create the driver\n");
                return 1;
            }
            std::array<ASIOBufferInfo, 4> infos = {
                ASIOBufferInfo{ASIOTrue, 0, {}}, ASIOBufferInfo{ASIOTrue, 1, {}},
                ASIOBufferInfo{ASIOFalse, 0, {}}, ASIOBufferInfo{ASIOFalse, 1, {}}};
            create.add(
                millisecondsOf([&] { driver->createBuffers(infos.data(), 4, 64, &callbacks); }));
            // Taken before start(), so switches that arrive while start() is still waiting count
            // too.
            const int before = switches;
            start.add(millisecondsOf([&] { driver->start(); }));
            if (!streaming(before)) {
                std::printf("the stream did not run\n");
                return 1;
            }
            if (stopFirst) {
                stop.add(millisecondsOf([&] { driver->stop(); }));
                // Left untimed, so that the next figure holds the release alone.
                driver->disposeBuffers();
                releaseStopped.add(millisecondsOf([&] { driver->Release(); }));
            } else {
                releaseStreaming.add(millisecondsOf([&] { driver->Release(); }));
            }
        }
    }
    std::printf("asio lifecycle, %d cycles each, 48 kHz, 64 frames, no panel:\n", cycles);
    // Printing also sorts, which the verdict in the return statement relies on.
    create.print("createBuffers");
    start.print("start");
    stop.print("stop");
    releaseStopped.print("release after stop");
    releaseStreaming.print("release while running");
    return create.met() && start.met() && stop.met() && releaseStopped.met() &&
                   releaseStreaming.met()
               ? 0
               : 1;
}
