// One registry read as the panel's endpoint renaming does it, 1000 times a round:
// RegOpenKeyExA + RegQueryValueExA + RegCloseKey against a hive of a realistic size
// (128 endpoint keys with a few values each).

#include <windows.h>

#include "brisel/test_runtime.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Fills a registry hive in a temporary runtime with numbered endpoint keys, then times rounds of
// opening a key, reading its name and closing it again. Filling happens before the timed loop,
// while building each key's path is part of what is timed. Failed reads are counted during the
// rounds and reported once at the end.
constexpr int kEndpoints = 128;
constexpr int kReadsPerRound = 1000;
const char* const kEndpointsKey = R"(SOFTWARE\Brisel\Endpoints)";

void fillHive() {
    for (int i = 0; i < kEndpoints; ++i) {
        const std::string path = std::string(kEndpointsKey) + "\\" + std::to_string(i);
        HKEY key = nullptr;
        // Gives up at the first key that cannot be created; the keys missing after that show up as
        // failed reads in the benchmark.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        const std::string name = "Brisel Endpoint " + std::to_string(i);
        // The size of a REG_SZ value includes the terminating null: "Brisel Endpoint 7" has 17
        // characters and is stored as 18 bytes.
        RegSetValueExA(key, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>(name.size() + 1));
        const DWORD index = static_cast<DWORD>(i);
        RegSetValueExA(key, "Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index),
                       sizeof(index));
        RegCloseKey(key);
    }
}

void openQueryClose(benchmark::State& state) {
    brisel::testing::TempRuntime temp;
    fillHive();
    int failures = 0;
    for (auto _ : state) {
        for (int i = 0; i < kReadsPerRound; ++i) {
            // Wraps around the 128 keys: 1000 reads make seven full passes and 104 more, so keys 0
            // to 103 are read eight times and the rest seven.
            const std::string path =
                std::string(kEndpointsKey) + "\\" + std::to_string(i % kEndpoints);
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) !=
                ERROR_SUCCESS) {
                ++failures;
                continue;
            }
            char buffer[128];
            // Set anew for each read, because the query overwrites it with the length of the value
            // it found.
            DWORD size = sizeof(buffer);
            DWORD type = 0;
            if (RegQueryValueExA(key, "FriendlyName", nullptr, &type,
                                 reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
                ++failures;
            }
            benchmark::DoNotOptimize(buffer);
            RegCloseKey(key);
        }
    }
    if (failures != 0) {
        // A single failed read is enough to mark the whole run as an error.
        state.SkipWithError("registry reads failed");
    }
    state.SetItemsProcessed(state.iterations() * kReadsPerRound);
}

// With 1000 reads a round, the milliseconds shown are also the microseconds per read: 2.5 ms a
// round is 2.5 µs each.
BENCHMARK(openQueryClose)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
