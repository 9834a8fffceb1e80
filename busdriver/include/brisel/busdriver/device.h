#pragma once
// One simulated bus device served in-process: the device object \\.\BriselAudioBus<N>, its
// interface entry, the request handling, the meters and the streaming clock. Everything
// here is thread-safe; the device runs its own server and clock threads.

#include "brisel/busdriver/codes.h"
#include "brisel/busdriver/half_stamps.h"
#include "brisel/busdriver/state.h"
#include "brisel/wire.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisel::busdriver {

// The open handshake a client sends right after connecting.
inline constexpr uint32_t kOpenCode = wire::kOpenCode;

class EventWriter;

// One half event as the clock thread signalled it.
struct SignalRecord {
    uint64_t tick = 0; // 1 for the first period after the start
    int half = 0;
    int64_t deadlineNs = 0;  // CLOCK_MONOTONIC
    int64_t signalledNs = 0; // CLOCK_MONOTONIC, right after the event was written
};

struct DeviceOptions {
    unsigned bus = 0;
    uint32_t productId = 0x0001;
    uint32_t sampleRate = 48000;
    // Connections served at once; more are closed as soon as they are accepted.
    std::size_t maxClients = 64;
    // How long a new connection may take to send its open; one that sends nothing in time
    // is closed, so idle sockets cannot hold the slots of real clients.
    std::chrono::milliseconds handshakeLimit{1000};
    // How long the accept loop waits before it tries again when it cannot take a
    // connection (descriptor limit, no memory); connected clients are served meanwhile.
    std::chrono::milliseconds acceptRetryDelay{100};
    // Called on the server thread each time the accept loop backs off (tests).
    std::function<void(int error)> onAcceptBackoff = {};
    // How long a write to a host's event may wait (the host made its events blocking and
    // filled them) before it is cut short; such events are written only when they have room.
    std::chrono::nanoseconds eventWriteLimit{std::chrono::milliseconds(2)};
    // Called on the clock thread right after each half event is signalled (benchmarks).
    std::function<void(const SignalRecord&)> onSignal = {};
    // Called on the clock thread right after each half is stamped, before it is signalled,
    // with the writer that signals it (tests).
    std::function<void(const EventWriter&)> onStamped = {};
    // Called in stop() after the stream's first stop, while the server still serves (tests).
    std::function<void()> onStopping = {};
    // Called on the thread that ends a running stream, once its clock has stopped and before
    // the areas are silenced, with the output area as the stream left it. After a host's own
    // stop its audio thread has ended: the area holds whole halves (tests).
    std::function<void(std::span<const int32_t> output)> onStreamEnded = {};
};

struct LogEntry {
    uint64_t seq = 0;
    uint32_t code = 0;
    std::vector<std::byte> input;
    uint32_t outLength = 0;
    bool ok = false;
    uint32_t status = 0;
};
// {"seq":N,"code":"0xFFDC2040","name":"IOCTL_SET_MIXER","in":"<hex>","out_len":N,"ok":true}
std::string toJsonLine(const LogEntry& entry);

// The log keeps its newest entries within this many bytes of input (and 10,000 entries).
inline constexpr std::size_t kMaxLoggedInputBytes = 64u << 20;

// The size of the pieces in which the log is rendered for a reader.
inline constexpr std::size_t kLogPieceBytes = 64u << 10;

struct StreamStatus {
    bool running = false;
    bool eventsSet = false;
    uint64_t halvesSignalled = 0;
    uint64_t missedPeriods = 0;
    int lastHalf = -1;
    uint32_t bufferFrames = 0;
    uint32_t sampleRate = 0;
};

// Size of each shared sample area: 128 channels x 2048 frames x two halves x 4 bytes.
inline constexpr std::size_t kSharedAreaBytes = 128u * kMaxBufferFrames * 2u * 4u;

// The k-th deadline of a stream that started at t0: exact, so no rounding accumulates.
int64_t clockDeadlineNs(int64_t t0Ns, uint64_t tick, uint32_t frames, uint32_t rate);

class Device {
public:
    explicit Device(DeviceOptions options = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Creates the device socket and interface entry and starts serving; throws
    // std::runtime_error when the socket cannot be made.
    void start();
    // Stops a running stream (signalling its stop event), closes every client and removes
    // the device objects. Idempotent.
    void stop();

    std::string devicePath() const;    // "\\.\BriselAudioBus0"
    std::string interfacePath() const; // the interface path of its entry
    std::filesystem::path socketPath() const;
    std::filesystem::path interfaceEntry() const;

    DeviceState state() const;
    void updateState(const std::function<void(DeviceState&)>& change);
    std::optional<std::string> set(std::string_view key, std::string_view value);
    // The state, stream, faults and client count as one object.
    nlohmann::ordered_json stateJson() const;
    MeterRecord meters() const;

    std::vector<LogEntry> log(uint64_t afterSeq = 0) const;
    // Whether an entry after afterSeq is logged, waiting up to timeout for one.
    bool waitForLog(uint64_t afterSeq, std::chrono::milliseconds timeout) const;
    // The sequence number of the newest entry; 0 before the first.
    uint64_t lastLoggedSeq() const;
    // Hands the JSON lines (toJsonLine and a newline each) of the entries after afterSeq up to
    // upTo to write, in pieces of about kLogPieceBytes: however large the log, no more than a
    // piece is rendered at a time. afterSeq follows the entries written; false as soon as
    // write returns false.
    bool streamLog(uint64_t& afterSeq, uint64_t upTo,
                   const std::function<bool(std::string_view)>& write) const;
    // Bytes of request input the device holds for its log, each shared piece counted once.
    std::size_t retainedInputBytes() const;

    // Fails requests with code (all requests when nothing) with error, count times or until
    // healed.
    void failRequests(std::optional<uint32_t> code, std::optional<uint32_t> count = std::nullopt,
                      uint32_t error = ERROR_GEN_FAILURE);
    void heal();
    void setRefuseOpen(bool refuse);
    void setHidden(bool hidden);
    // Signals the stop event of a running stream and stops it; false when none runs.
    bool hardwareStop();
    // While starved, the clock goes on but signals none of the host's events, as if they
    // were lost on the way (tests of a host that misses halves).
    void starveEvents(bool starved);

    StreamStatus streamStatus() const;
    // When each half was signalled (the newest HalfStampRing::kCapacity), after afterSeq.
    std::vector<HalfStamp> halfStamps(uint64_t afterSeq = 0) const;
    std::size_t clientCount() const;

    // Called whenever the WDM device count changes (requests or `set`), on that thread.
    void onWdmCountChanged(std::function<void(uint32_t)> callback);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace brisel::busdriver
