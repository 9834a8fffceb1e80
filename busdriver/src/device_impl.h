#pragma once
// Internals of Device shared by its source files.

#include "brisel/busdriver/device.h"
#include "brisel/busdriver/event_writer.h"
#include "brisel/runtime.h"
#include "brisel/wire.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <sys/types.h>
#include <thread>

namespace brisel::busdriver {

// An answer's output bytes, held inline: the largest answer is the meter record.
class AnswerBytes {
public:
    static constexpr std::size_t kCapacity = MeterRecord::kByteSize;

    AnswerBytes() = default;
    AnswerBytes(std::initializer_list<std::byte> bytes) { append(bytes); }
    explicit AnswerBytes(std::size_t size) { resize(size); }

    void append(std::span<const std::byte> bytes);
    void resize(std::size_t size);
    std::byte* data() { return bytes_.data(); }
    std::size_t size() const { return size_; }
    std::span<const std::byte> span() const { return std::span(bytes_).first(size_); }
    std::span<std::byte> span() { return std::span(bytes_).first(size_); }

private:
    std::array<std::byte, kCapacity> bytes_; // only the first size_ are set
    std::size_t size_ = 0;
};

struct Answer {
    uint32_t status = 0;
    AnswerBytes output;
    std::vector<int> fds; // borrowed, sent as copies
};

// The input bytes of one logged request, kept in immutable chunks. A chunk equal to the
// same chunk of the previous input with the same code is shared with it, so a large
// request that repeats most of the one before costs a comparison, not a copy.
class LoggedInput {
public:
    static constexpr std::size_t kChunkBytes = 4096;
    using Chunk = std::vector<std::byte>;

    LoggedInput() = default;
    // bytes, sharing the chunks of previous that hold the same bytes.
    LoggedInput(std::span<const std::byte> bytes, const LoggedInput* previous);

    std::size_t size() const { return size_; }
    std::vector<std::byte> bytes() const;
    std::span<const std::shared_ptr<const Chunk>> chunks() const { return chunks_; }

private:
    std::vector<std::shared_ptr<const Chunk>> chunks_;
    std::size_t size_ = 0;
};

// One logged request; Device::log() hands out copies as LogEntry.
struct StoredEntry {
    uint64_t seq = 0;
    uint32_t code = 0;
    LoggedInput input;
    uint32_t outLength = 0;
    uint32_t status = 0;
};

// One shared sample area: a memfd mapped into this process.
class SharedArea {
public:
    SharedArea() = default;
    ~SharedArea();
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;
    void create(const char* name, std::size_t bytes);
    // Silence in the whole area, for every process that maps it.
    void clear();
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

// Real-time priority for the calling thread where the system grants it (clock.cpp).
void tryRealtimePriority();

struct Device::Impl {
    explicit Impl(DeviceOptions opts);

    DeviceOptions options;

    // Device state, faults and events.
    mutable std::mutex mutex;
    DeviceState state;
    std::map<uint32_t, Fault> faults; // by code
    std::optional<Fault> failAll;
    bool refuseOpen = false;
    // The host's events. The clock thread holds a reference while it writes, so this lock
    // is never held across a write.
    mutable std::mutex eventsMutex;
    std::shared_ptr<HostEvents> events;
    std::function<void(uint32_t)> wdmCallback;
    std::mutex wdmMutex; // from a change of the WDM count until it is published

    // Request log.
    mutable std::mutex logMutex;
    mutable std::condition_variable logChanged;
    std::deque<StoredEntry> logEntries;
    std::size_t logBytes = 0;
    uint64_t nextSeq = 1;
    std::map<uint32_t, LoggedInput> lastInputs; // the latest large input of each known code

    // The device serves one stream at a time, as a single-client device does. The client that
    // handed over its events holds the stream while they are set or its stream runs; a client
    // is a process, so every connection of one host is the same client. Lock order:
    // ownerMutex, then clockMutex, then eventsMutex.
    mutable std::mutex ownerMutex;
    std::optional<pid_t> streamOwner;
    std::map<pid_t, std::size_t> openedConnections; // by process, counted from the open

    SharedArea inputArea, outputArea;
    std::array<std::atomic<int32_t>, kMaxChannels> asioPeaks{};

    // Streaming clock.
    std::mutex clockMutex; // start/stop of the clock thread
    std::thread clockThread;
    std::atomic<bool> clockStop{false};
    std::atomic<bool> stopEventDue{false}; // the clock signals the stop event as it ends
    std::atomic<bool> running{false};
    std::atomic<bool> eventsStarved{false};
    std::atomic<uint64_t> halvesSignalled{0};
    std::atomic<uint64_t> missedPeriods{0};
    std::atomic<int> lastHalf{-1};
    std::atomic<uint32_t> streamFrames{0};
    std::atomic<uint32_t> streamRate{0};
    HalfStampRing halfStamps;

    // Server: one thread accepts, and each client is served on a thread of its own.
    std::atomic<bool> started{false};
    std::atomic<bool> isHidden{false};
    std::mutex hideMutex; // one hide or show at a time
    std::thread serverThread;
    wire::UniqueFd wakeFd;
    std::mutex listenMutex;
    wire::UniqueFd pendingListen; // a new listening socket handed to the loop by show()
    bool listenChanged = false;
    std::atomic<std::size_t> clients{0};
    wire::UniqueFd busLock; // held while started: one server per bus

    // requests.cpp
    Answer serve(uint32_t code, std::span<const std::byte> input, uint32_t outLength,
                 std::vector<wire::UniqueFd>& fds, pid_t client);
    Answer dispatch(uint32_t code, std::span<const std::byte> input, uint32_t outLength,
                    std::vector<wire::UniqueFd>& fds, pid_t client);
    Answer usbControl(bool read, std::span<const std::byte> frame, uint32_t outLength);
    std::optional<uint32_t> injectedFailure(uint32_t code);
    void record(uint32_t code, std::span<const std::byte> input, uint32_t outLength,
                uint32_t status);
    MeterRecord currentMeters() const;
    // The entries after afterSeq up to upTo that hold at most maxInputBytes (at least one).
    std::vector<StoredEntry> logBatch(uint64_t afterSeq, uint64_t upTo,
                                      std::size_t maxInputBytes) const;
    // Device::streamLog.
    bool streamLog(uint64_t& afterSeq, uint64_t upTo,
                   const std::function<bool(std::string_view)>& write) const;
    // Changes the state; a changed WDM count is published before the next change.
    void changeState(const std::function<void(DeviceState&)>& change);
    Answer setWdmCount(std::span<const std::byte> in);
    Answer setEvents(std::span<const std::byte> in, std::vector<wire::UniqueFd>& fds, pid_t client);
    std::shared_ptr<HostEvents> currentEvents() const;
    void replaceEvents(std::shared_ptr<HostEvents> replacement);
    // The stream's requests of one client; refused while another client holds the stream.
    Answer startStream(pid_t client);
    Answer stopStream(pid_t client);
    Answer sharedAreas(uint32_t outLength, pid_t client);
    // Under ownerMutex: whether a client other than client holds the stream, or any does.
    bool heldByOther(pid_t client) const;
    bool held() const;
    // A connection of client completed its open, or ended after it; the end of a client's
    // last connection ends the stream it holds.
    void connectionOpened(pid_t client);
    void connectionEnded(pid_t client);
    // Silence in both areas: no host's samples outlive its stream.
    void clearAreas();

    // clock.cpp
    bool startClock();
    // Ends the clock thread; with the stop event, it is the thread's last signal. Whether a
    // stream was running.
    bool stopClock(bool withStopEvent = false);
    void clockLoop(uint32_t frames, uint32_t rate, uint32_t inputs);
    void signalEvent(EventWriter& writer, std::size_t index);
    bool stopStreamWithEvent();

    // device.cpp
    void serverLoop(wire::UniqueFd listen);
    void serveClient(int fd);
    void serveOpened(int fd, pid_t client, bool& opened);
    void wake();
    std::filesystem::path socketPath(runtime::Folder folder = runtime::Folder::existing) const;
    std::filesystem::path interfaceEntry() const;
    void lockBus();
    void createObjects(wire::UniqueFd& listen);
    void removeObjects();
};

} // namespace brisel::busdriver
