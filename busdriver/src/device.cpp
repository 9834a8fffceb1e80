#include "device_impl.h"

#include "brisel/runtime.h"
#include "brisel/socket_address.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace brisel::busdriver {
namespace {

void appendHex(std::string& text, std::span<const std::byte> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const std::byte b : bytes) {
        text.push_back(kDigits[static_cast<unsigned>(b) >> 4]);
        text.push_back(kDigits[static_cast<unsigned>(b) & 0xF]);
    }
}

// A log line is written as its head, the input's hex and its tail, so a large input can be
// written out a piece at a time. Names and codes need no escaping.
void appendLineHead(std::string& text, uint64_t seq, uint32_t code) {
    const auto name = requestName(code);
    text += R"({"seq":)" + std::to_string(seq) + R"(,"code":")" + hexCode(code) + R"(","name":")" +
            std::string(name ? *name : "UNKNOWN") + R"(","in":")";
}

void appendLineTail(std::string& text, uint32_t outLength, bool ok) {
    text += R"(","out_len":)" + std::to_string(outLength) + R"(,"ok":)" + (ok ? "true" : "false") +
            "}\n";
}

template <typename T> std::span<const std::byte> asBytes(const T& value) {
    return {reinterpret_cast<const std::byte*>(&value), sizeof(value)};
}

bool sendAnswer(int fd, const Answer& answer, uint32_t outLength) {
    wire::AnswerHeader header;
    header.status = answer.status;
    const std::size_t length =
        answer.status == 0 ? std::min<std::size_t>(answer.output.size(), outLength) : 0;
    header.bytesReturned = static_cast<uint32_t>(length);
    return wire::sendMessage(fd, asBytes(header), answer.output.span().first(length),
                             answer.status == 0 ? std::span<const int>(answer.fds)
                                                : std::span<const int>());
}

} // namespace

std::string toJsonLine(const LogEntry& entry) {
    std::string text;
    appendLineHead(text, entry.seq, entry.code);
    appendHex(text, entry.input);
    appendLineTail(text, entry.outLength, entry.ok);
    text.pop_back(); // the newline
    return text;
}

SharedArea::~SharedArea() {
    if (samples_ != nullptr) {
        ::munmap(samples_, bytes_);
    }
}

void SharedArea::create(const char* name, std::size_t bytes) {
    // Sealed at its size before any client gets it: a client that could shrink the file
    // would kill every process mapping it with SIGBUS on its next touch.
    fd_.reset(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd_ || ::ftruncate(fd_.get(), static_cast<off_t>(bytes)) != 0 ||
        ::fcntl(fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        throw std::runtime_error(std::string("cannot create shared area: ") + std::strerror(errno));
    }
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (mapped == MAP_FAILED) {
        throw std::runtime_error(std::string("cannot map shared area: ") + std::strerror(errno));
    }
    samples_ = static_cast<int32_t*>(mapped);
    bytes_ = bytes;
}

// The pages go back to the system, which gives zeros on the next touch in every mapping:
// no 4 MiB written at each stop and hand-out, and a fresh area costs nothing to silence.
void SharedArea::clear() {
    if (samples_ == nullptr) {
        return;
    }
    if (::fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                    static_cast<off_t>(bytes_)) != 0) {
        std::memset(samples_, 0, bytes_);
    }
}

Device::Impl::Impl(DeviceOptions opts) : options(std::move(opts)) {
    state.productId = options.productId;
    if (const auto channels = productChannels(options.productId)) {
        std::tie(state.inputs, state.outputs) = *channels;
    }
    if (isSupportedSampleRate(options.sampleRate)) {
        state.sampleRate = options.sampleRate;
    }
}

std::filesystem::path Device::Impl::socketPath(runtime::Folder folder) const {
    return *runtime::deviceSocketPath("\\\\.\\BriselAudioBus" + std::to_string(options.bus),
                                      folder);
}

std::filesystem::path Device::Impl::interfaceEntry() const {
    char instance[8];
    std::snprintf(instance, sizeof(instance), "%04u", options.bus);
    return runtime::interfaceClassDir(kInterfaceClassGuid) / instance;
}

// One server per bus: a lock held while the device is started, and no live socket of
// another server (one that never takes the lock) may be taken over. A stale socket left by
// a server that died is replaced.
void Device::Impl::lockBus() {
    const auto path = socketPath(runtime::Folder::create);
    if (path.native().size() > wire::kMaxSocketAddressPath) {
        throw std::runtime_error("device socket path too long: " + path.string());
    }
    const auto lockPath = path.string() + ".lock";
    wire::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        throw std::runtime_error("cannot open " + lockPath + ": " + std::strerror(errno));
    }
    const std::string taken = "another brisel-busd already serves \\\\.\\BriselAudioBus" +
                              std::to_string(options.bus) + " (" + path.string() + ")";
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        throw std::runtime_error(
            errno == EWOULDBLOCK ? taken : "cannot lock " + lockPath + ": " + std::strerror(errno));
    }
    // A full queue (EAGAIN) is a live server too, only one that does not accept just now.
    if (wire::connectSeqpacket(path.c_str()) || errno == EAGAIN) {
        throw std::runtime_error(taken);
    }
    busLock = std::move(lock);
}

void Device::Impl::createObjects(wire::UniqueFd& listen) {
    const auto path = socketPath(runtime::Folder::create);
    listen = wire::listenSeqpacket(path.c_str());
    if (!listen) {
        throw std::runtime_error("cannot listen at " + path.string() + ": " + std::strerror(errno));
    }
    const auto entry = runtime::interfaceClassDir(kInterfaceClassGuid, runtime::Folder::create) /
                       interfaceEntry().filename();
    std::error_code ignored;
    std::filesystem::remove(entry, ignored);
    std::filesystem::create_symlink(path, entry);
}

void Device::Impl::removeObjects() {
    std::error_code ignored;
    std::filesystem::remove(interfaceEntry(), ignored);
    std::filesystem::remove(socketPath(), ignored);
}

void Device::Impl::wake() {
    const uint64_t one = 1;
    (void)!::write(wakeFd.get(), &one, sizeof(one));
}

namespace {

// The receive buffer of one client: room for the largest request, mapped so that only
// the pages a request reaches are backed, and handed back to the system when it goes
// (a heap block this size would stay in the allocator after the client left).
class RequestBuffer {
public:
    // What a client keeps between requests: a mix record and then some.
    static constexpr std::size_t kKeptBytes = 128u << 10;

    RequestBuffer() {
        void* mapped = ::mmap(nullptr, wire::kMaxPayload, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::runtime_error(std::string("cannot map a request buffer: ") +
                                     std::strerror(errno));
        }
        bytes_ = static_cast<std::byte*>(mapped);
    }
    ~RequestBuffer() { ::munmap(bytes_, wire::kMaxPayload); }
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;

    std::span<std::byte> span() const { return {bytes_, wire::kMaxPayload}; }

    // After a large request, gives back the pages beyond what a client keeps.
    void trim(std::size_t used) {
        if (used > kKeptBytes) {
            ::madvise(bytes_ + kKeptBytes, used - kKeptBytes, MADV_DONTNEED);
        }
    }

private:
    std::byte* bytes_ = nullptr;
};

// A connected client and the thread that serves it.
struct ClientSession {
    wire::UniqueFd fd;
    std::thread thread;
    std::atomic<bool> done{false};
};

// One received request: its header, the length of its input and its descriptors.
struct ReceivedRequest {
    wire::RequestHeader header;
    std::size_t inputLength = 0;
    std::vector<wire::UniqueFd> fds;
};

// Receives one request message, its input into `input` (the largest payload). Nothing when
// the client closed, failed or sent a message too long or too short for a request.
std::optional<ReceivedRequest> receiveRequest(int fd, std::span<std::byte> input) {
    ReceivedRequest received;
    auto header = std::as_writable_bytes(std::span(&received.header, 1));
    auto got = wire::receiveMessage(fd, header, input);
    if (!got || got->truncated || got->length < sizeof(wire::RequestHeader)) {
        return std::nullopt;
    }
    received.inputLength = got->length - sizeof(wire::RequestHeader);
    received.fds = std::move(got->fds);
    return received;
}

// Whether fd has something to read (or has ended) before the deadline.
bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd polled{fd, POLLIN, 0};
        const int ready = ::poll(&polled, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

// The process of the peer: the client, whichever of its connections a request comes on.
pid_t peerProcess(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return 0;
    }
    return credentials.pid;
}

} // namespace

void Device::Impl::serveClient(int fd) {
    const pid_t client = peerProcess(fd);
    bool opened = false;
    serveOpened(fd, client, opened);
    if (opened) {
        connectionEnded(client);
    }
}

void Device::Impl::serveOpened(int fd, pid_t client, bool& opened) {
    // Each request lands in the same buffer, which stays in the cache between requests.
    RequestBuffer buffer;
    const std::span<std::byte> input = buffer.span();
    const auto handshakeDeadline = std::chrono::steady_clock::now() + options.handshakeLimit;
    while (true) {
        if (!opened && !readableBefore(fd, handshakeDeadline)) {
            return;
        }
        auto received = receiveRequest(fd, input);
        if (!received) {
            return;
        }
        buffer.trim(received->inputLength);
        const wire::RequestHeader& header = received->header;
        if (header.magic != wire::kRequestMagic || header.inLength != received->inputLength ||
            header.outLength > wire::kMaxPayload) {
            return;
        }
        // Nothing is served before a completed open: a refused open ends the connection.
        if (header.code != kOpenCode && !opened) {
            return;
        }
        if (header.code == kOpenCode) {
            bool refused = false;
            {
                const std::lock_guard lock(mutex);
                refused = refuseOpen || isHidden.load();
            }
            const Answer answer{refused ? ERROR_ACCESS_DENIED : 0, {}, {}};
            if (refused) {
                (void)sendAnswer(fd, answer, 0);
                return;
            }
            // Counted before the answer: a host that opens anew before it closes the old
            // connection is never without one.
            if (!opened) {
                connectionOpened(client);
                opened = true;
            }
            if (!sendAnswer(fd, answer, 0)) {
                return;
            }
            continue;
        }
        const Answer answer = serve(header.code, input.first(header.inLength), header.outLength,
                                    received->fds, client);
        if (!sendAnswer(fd, answer, header.outLength)) {
            return;
        }
    }
}

void Device::Impl::serverLoop(wire::UniqueFd listen) {
    std::list<ClientSession> sessions;
    auto reap = [&sessions] {
        sessions.remove_if([](ClientSession& session) {
            if (!session.done.load()) {
                return false;
            }
            session.thread.join();
            return true;
        });
    };
    bool backingOff = false;
    while (true) {
        {
            const std::lock_guard lock(listenMutex);
            if (listenChanged) {
                listen = std::move(pendingListen);
                listenChanged = false;
            }
        }
        // While backing off only a wake-up or the delay ends the wait.
        const int listenFd = listen && !backingOff ? listen.get() : -1;
        pollfd polled[2] = {{wakeFd.get(), POLLIN, 0}, {listenFd, POLLIN, 0}};
        const int timeout = backingOff ? static_cast<int>(options.acceptRetryDelay.count()) : -1;
        backingOff = false;
        if (::poll(polled, 2, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (polled[0].revents != 0) {
            uint64_t ignored = 0;
            (void)!::read(wakeFd.get(), &ignored, sizeof(ignored));
            if (!started.load()) {
                break;
            }
            reap();
        }
        if (polled[1].revents & POLLIN) {
            const int fd = ::accept4(listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors or memory the connection stays queued and the listening
                // socket readable: wait instead of spinning on it.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    backingOff = true;
                    if (options.onAcceptBackoff) {
                        options.onAcceptBackoff(errno);
                    }
                }
                continue;
            }
            if (clients.load() >= options.maxClients) {
                ::close(fd);
                continue;
            }
            // A client that stops reading its answers is dropped, not waited for.
            const timeval limit{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            ClientSession& session = sessions.emplace_back();
            session.fd.reset(fd);
            ++clients;
            try {
                session.thread = std::thread([this, &session] {
                    try {
                        serveClient(session.fd.get());
                    } catch (const std::exception& error) {
                        std::fprintf(stderr, "brisel-busd: client dropped: %s\n", error.what());
                    }
                    // The client sees its connection end now, not when the thread is reaped.
                    ::shutdown(session.fd.get(), SHUT_RDWR);
                    --clients;
                    session.done = true;
                    wake();
                });
            } catch (const std::system_error&) {
                --clients;
                sessions.pop_back();
            }
        }
    }
    // Every client thread ends once its connection is shut down under it.
    for (ClientSession& session : sessions) {
        ::shutdown(session.fd.get(), SHUT_RDWR);
    }
    for (ClientSession& session : sessions) {
        session.thread.join();
    }
    clients = 0;
}

Device::Device(DeviceOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Device::~Device() {
    stop();
}

void Device::start() {
    if (impl_->started.exchange(true)) {
        return;
    }
    try {
        impl_->lockBus();
        impl_->inputArea.create("brisel-input-area", kSharedAreaBytes);
        impl_->outputArea.create("brisel-output-area", kSharedAreaBytes);
        impl_->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        wire::UniqueFd listen;
        impl_->createObjects(listen);
        impl_->serverThread = std::thread([impl = impl_.get(), fd = std::move(listen)]() mutable {
            impl->serverLoop(std::move(fd));
        });
    } catch (...) {
        impl_->busLock.reset();
        impl_->started = false;
        throw;
    }
}

void Device::stop() {
    if (!impl_->started.exchange(false)) {
        return;
    }
    impl_->stopStreamWithEvent();
    if (impl_->options.onStopping) {
        impl_->options.onStopping();
    }
    impl_->wake();
    if (impl_->serverThread.joinable()) {
        impl_->serverThread.join();
    }
    // Once no client can start a stream or hand over events, none is left running.
    impl_->stopStreamWithEvent();
    impl_->replaceEvents(nullptr);
    // After a show that is under way, so the objects it makes go too.
    const std::lock_guard hiding(impl_->hideMutex);
    {
        const std::lock_guard lock(impl_->listenMutex);
        impl_->pendingListen.reset();
        impl_->listenChanged = false;
    }
    impl_->removeObjects();
    impl_->busLock.reset();
}

std::string Device::devicePath() const {
    return "\\\\.\\BriselAudioBus" + std::to_string(impl_->options.bus);
}

std::string Device::interfacePath() const {
    return runtime::interfacePath(impl_->interfaceEntry().filename().string(), kInterfaceClassGuid);
}

std::filesystem::path Device::socketPath() const {
    return impl_->socketPath();
}
std::filesystem::path Device::interfaceEntry() const {
    return impl_->interfaceEntry();
}

DeviceState Device::state() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

void Device::updateState(const std::function<void(DeviceState&)>& change) {
    impl_->changeState(change);
}

std::optional<std::string> Device::set(std::string_view key, std::string_view value) {
    std::optional<std::string> error;
    updateState([&](DeviceState& s) { error = setStateValue(s, key, value); });
    return error;
}

nlohmann::ordered_json Device::stateJson() const {
    nlohmann::ordered_json json;
    json["device"] = devicePath();
    json["interface"] = interfacePath();
    json["state"] = toJson(state());
    const StreamStatus stream = streamStatus();
    json["stream"] = {{"running", stream.running},
                      {"events_set", stream.eventsSet},
                      {"buffer_frames", stream.bufferFrames},
                      {"sample_rate", stream.sampleRate},
                      {"halves_signalled", stream.halvesSignalled},
                      {"missed_periods", stream.missedPeriods},
                      {"last_half", stream.lastHalf}};
    auto fails = nlohmann::ordered_json::array();
    {
        const std::lock_guard lock(impl_->mutex);
        auto describe = [](const std::string& code, const Fault& fault) {
            nlohmann::ordered_json item{{"code", code}, {"error", fault.error}};
            item["remaining"] = fault.remaining ? nlohmann::ordered_json(*fault.remaining)
                                                : nlohmann::ordered_json(nullptr);
            return item;
        };
        for (const auto& [code, fault] : impl_->faults) {
            fails.push_back(describe(hexCode(code), fault));
        }
        if (impl_->failAll) {
            fails.push_back(describe("all", *impl_->failAll));
        }
        json["faults"] = {{"refuse_open", impl_->refuseOpen},
                          {"hidden", impl_->isHidden.load()},
                          {"fail", fails}};
    }
    json["clients"] = clientCount();
    return json;
}

MeterRecord Device::meters() const {
    return impl_->currentMeters();
}

std::vector<LogEntry> Device::log(uint64_t afterSeq) const {
    const std::lock_guard lock(impl_->logMutex);
    const auto& stored = impl_->logEntries;
    // Sequence numbers rise along the log.
    auto it = std::partition_point(stored.begin(), stored.end(),
                                   [&](const StoredEntry& entry) { return entry.seq <= afterSeq; });
    std::vector<LogEntry> entries;
    entries.reserve(static_cast<std::size_t>(stored.end() - it));
    for (; it != stored.end(); ++it) {
        entries.push_back(LogEntry{it->seq, it->code, it->input.bytes(), it->outLength,
                                   it->status == 0, it->status});
    }
    return entries;
}

bool Device::waitForLog(uint64_t afterSeq, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->logMutex);
    return impl_->logChanged.wait_for(lock, timeout, [&] { return impl_->nextSeq - 1 > afterSeq; });
}

uint64_t Device::lastLoggedSeq() const {
    const std::lock_guard lock(impl_->logMutex);
    return impl_->nextSeq - 1;
}

std::vector<StoredEntry> Device::Impl::logBatch(uint64_t afterSeq, uint64_t upTo,
                                                std::size_t maxInputBytes) const {
    const std::lock_guard lock(logMutex);
    auto it = std::partition_point(logEntries.begin(), logEntries.end(),
                                   [&](const StoredEntry& entry) { return entry.seq <= afterSeq; });
    std::vector<StoredEntry> batch;
    std::size_t bytes = 0;
    // Copies share the input chunks with the log: the batch costs no input copy.
    for (; it != logEntries.end() && it->seq <= upTo; ++it) {
        if (!batch.empty() && bytes + it->input.size() > maxInputBytes) {
            break;
        }
        bytes += it->input.size();
        batch.push_back(*it);
    }
    return batch;
}

bool Device::Impl::streamLog(uint64_t& afterSeq, uint64_t upTo,
                             const std::function<bool(std::string_view)>& write) const {
    std::string piece;
    auto full = [&] { return piece.size() >= kLogPieceBytes; };
    auto flush = [&] {
        const bool sent = piece.empty() || write(piece);
        piece.clear();
        return sent;
    };
    while (afterSeq < upTo) {
        const auto batch = logBatch(afterSeq, upTo, kLogPieceBytes / 2);
        if (batch.empty()) {
            break;
        }
        for (const StoredEntry& entry : batch) {
            appendLineHead(piece, entry.seq, entry.code);
            for (const auto& chunk : entry.input.chunks()) {
                appendHex(piece, *chunk);
                if (full() && !flush()) {
                    return false;
                }
            }
            appendLineTail(piece, entry.outLength, entry.status == 0);
            afterSeq = entry.seq;
            if (full() && !flush()) {
                return false;
            }
        }
    }
    return flush();
}

bool Device::streamLog(uint64_t& afterSeq, uint64_t upTo,
                       const std::function<bool(std::string_view)>& write) const {
    return impl_->streamLog(afterSeq, upTo, write);
}

std::size_t Device::retainedInputBytes() const {
    std::unordered_set<const LoggedInput::Chunk*> seen;
    std::size_t bytes = 0;
    auto count = [&](const LoggedInput& input) {
        for (const auto& chunk : input.chunks()) {
            if (seen.insert(chunk.get()).second) {
                bytes += chunk->size();
            }
        }
    };
    const std::lock_guard lock(impl_->logMutex);
    for (const StoredEntry& entry : impl_->logEntries) {
        count(entry.input);
    }
    for (const auto& [code, input] : impl_->lastInputs) {
        count(input);
    }
    return bytes;
}

void Device::failRequests(std::optional<uint32_t> code, std::optional<uint32_t> count,
                          uint32_t error) {
    const std::lock_guard lock(impl_->mutex);
    const Fault fault{count, error};
    if (code) {
        impl_->faults[*code] = fault;
    } else {
        impl_->failAll = fault;
    }
}

void Device::heal() {
    const std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
    impl_->failAll.reset();
}

void Device::setRefuseOpen(bool refuse) {
    const std::lock_guard lock(impl_->mutex);
    impl_->refuseOpen = refuse;
}

void Device::setHidden(bool hide) {
    // One change at a time: the listener handed to the loop is always the one of the last
    // change, so a hide racing a show cannot leave a socket file nobody listens on.
    const std::lock_guard hiding(impl_->hideMutex);
    if (!impl_->started.load() || impl_->isHidden.load() == hide) {
        impl_->isHidden = hide && impl_->started.load();
        return;
    }
    wire::UniqueFd listen;
    if (hide) {
        impl_->isHidden = true;
        impl_->removeObjects();
        impl_->stopStreamWithEvent();
    } else {
        impl_->createObjects(listen);
        impl_->isHidden = false;
    }
    {
        const std::lock_guard lock(impl_->listenMutex);
        impl_->pendingListen = std::move(listen);
        impl_->listenChanged = true;
    }
    impl_->wake();
}

bool Device::hardwareStop() {
    return impl_->stopStreamWithEvent();
}

void Device::starveEvents(bool starved) {
    impl_->eventsStarved = starved;
}

std::vector<HalfStamp> Device::halfStamps(uint64_t afterSeq) const {
    return impl_->halfStamps.after(afterSeq);
}

StreamStatus Device::streamStatus() const {
    StreamStatus status;
    status.running = impl_->running.load();
    status.eventsSet = impl_->currentEvents() != nullptr;
    status.halvesSignalled = impl_->halvesSignalled.load();
    status.missedPeriods = impl_->missedPeriods.load();
    status.lastHalf = impl_->lastHalf.load();
    status.bufferFrames = impl_->streamFrames.load();
    status.sampleRate = impl_->streamRate.load();
    return status;
}

std::size_t Device::clientCount() const {
    return impl_->clients.load();
}

void Device::onWdmCountChanged(std::function<void(uint32_t)> callback) {
    const std::lock_guard lock(impl_->mutex);
    impl_->wdmCallback = std::move(callback);
}

} // namespace brisel::busdriver
