#pragma once
// Internals of Device shared by its source files.

#include "brisel/busdriver/device.h"
#include "brisel/wire.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <span>
#include <thread>

namespace brisel::busdriver {

struct Answer {
    uint32_t status = 0;
    std::vector<std::byte> output;
    std::vector<int> fds; // borrowed, sent as copies
};

// One shared sample area: a memfd mapped into this process.
class SharedArea {
public:
    SharedArea() = default;
    ~SharedArea();
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;
    void create(const char* name, std::size_t bytes);
    int fd() const { return fd_.get(); }
    int32_t* samples() const { return samples_; }
    std::size_t bytes() const { return bytes_; }

private:
    wire::UniqueFd fd_;
    int32_t* samples_ = nullptr;
    std::size_t bytes_ = 0;
};

struct Fault {
    std::optional<uint32_t> remaining; // nothing: until healed
    uint32_t error = ERROR_GEN_FAILURE;
};

struct Device::Impl {
    explicit Impl(DeviceOptions opts);

    DeviceOptions options;

    // Device state, faults and events.
    mutable std::mutex mutex;
    DeviceState state;
    std::map<uint32_t, Fault> faults; // by code
    std::optional<Fault> failAll;
    bool refuseOpen = false;
    // The host's events; their own lock keeps the clock thread clear of request handling.
    mutable std::mutex eventsMutex;
    std::array<wire::UniqueFd, 3> events;
    bool eventsSet = false;
    std::function<void(uint32_t)> wdmCallback;

    // Request log.
    mutable std::mutex logMutex;
    mutable std::condition_variable logChanged;
    std::deque<LogEntry> logEntries;
    std::size_t logBytes = 0;
    uint64_t nextSeq = 1;

    SharedArea inputArea, outputArea;
    std::array<std::atomic<int32_t>, kMaxChannels> asioPeaks{};

    // Streaming clock.
    std::mutex clockMutex; // start/stop of the clock thread
    std::thread clockThread;
    std::atomic<bool> clockStop{false};
    std::atomic<bool> running{false};
    std::atomic<uint64_t> halvesSignalled{0};
    std::atomic<uint64_t> missedPeriods{0};
    std::atomic<int> lastHalf{-1};
    std::atomic<uint32_t> streamFrames{0};
    std::atomic<uint32_t> streamRate{0};

    // Server.
    std::atomic<bool> started{false};
    std::atomic<bool> isHidden{false};
    std::thread serverThread;
    wire::UniqueFd wakeFd;
    std::mutex listenMutex;
    wire::UniqueFd pendingListen; // a new listening socket handed to the loop by show()
    bool listenChanged = false;
    std::atomic<std::size_t> clients{0};

    // requests.cpp
    Answer serve(uint32_t code, std::span<const std::byte> input, uint32_t outLength,
                 std::vector<wire::UniqueFd>& fds);
    Answer dispatch(uint32_t code, std::span<const std::byte> input, uint32_t outLength,
                    std::vector<wire::UniqueFd>& fds);
    Answer usbControl(bool read, std::span<const std::byte> frame, uint32_t outLength);
    std::optional<uint32_t> injectedFailure(uint32_t code);
    void record(uint32_t code, std::span<const std::byte> input, uint32_t outLength,
                uint32_t status);
    MeterRecord currentMeters() const;
    void setWdmCount(uint32_t count, std::unique_lock<std::mutex>& lock);

    // clock.cpp
    bool startClock();
    void stopClock();
    void clockLoop(uint32_t frames, uint32_t rate, uint32_t inputs);
    void signalEvent(std::size_t index);
    bool stopStreamWithEvent();

    // device.cpp
    void serverLoop(wire::UniqueFd listen);
    void wake();
    std::filesystem::path socketPath() const;
    std::filesystem::path interfaceEntry() const;
    void createObjects(wire::UniqueFd& listen);
    void removeObjects();
};

} // namespace brisel::busdriver
