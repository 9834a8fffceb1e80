#include "device_impl.h"

#include "brisel/runtime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace brisel::busdriver {
namespace {

std::string hex(std::span<const std::byte> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::byte b : bytes) {
        text.push_back(kDigits[static_cast<unsigned>(b) >> 4]);
        text.push_back(kDigits[static_cast<unsigned>(b) & 0xF]);
    }
    return text;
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
    nlohmann::ordered_json json;
    json["seq"] = entry.seq;
    json["code"] = hexCode(entry.code);
    json["name"] = requestName(entry.code) ? std::string(*requestName(entry.code)) : "UNKNOWN";
    json["in"] = hex(entry.input);
    json["out_len"] = entry.outLength;
    json["ok"] = entry.ok;
    return json.dump();
}

SharedArea::~SharedArea() {
    if (samples_ != nullptr) {
        ::munmap(samples_, bytes_);
    }
}

void SharedArea::create(const char* name, std::size_t bytes) {
    fd_.reset(::memfd_create(name, MFD_CLOEXEC));
    if (!fd_ || ::ftruncate(fd_.get(), static_cast<off_t>(bytes)) != 0) {
        throw std::runtime_error(std::string("cannot create shared area: ") + std::strerror(errno));
    }
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (mapped == MAP_FAILED) {
        throw std::runtime_error(std::string("cannot map shared area: ") + std::strerror(errno));
    }
    samples_ = static_cast<int32_t*>(mapped);
    bytes_ = bytes;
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

std::filesystem::path Device::Impl::socketPath() const {
    return *runtime::deviceSocketPath("\\\\.\\BriselAudioBus" + std::to_string(options.bus));
}

std::filesystem::path Device::Impl::interfaceEntry() const {
    char instance[8];
    std::snprintf(instance, sizeof(instance), "%04u", options.bus);
    return runtime::interfaceClassDir(kInterfaceClassGuid) / instance;
}

void Device::Impl::createObjects(wire::UniqueFd& listen) {
    const auto path = socketPath();
    std::filesystem::create_directories(path.parent_path());
    listen = wire::listenSeqpacket(path.c_str());
    if (!listen) {
        throw std::runtime_error("cannot listen at " + path.string() + ": " + std::strerror(errno));
    }
    const auto entry = interfaceEntry();
    std::filesystem::create_directories(entry.parent_path());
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

} // namespace

void Device::Impl::serveClient(int fd) {
    // Each request lands in the same buffer, which stays in the cache between requests;
    // only the pages a request reaches are ever touched.
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(wire::kMaxPayload);
    const std::span<std::byte> input(buffer.get(), wire::kMaxPayload);
    while (true) {
        auto received = receiveRequest(fd, input);
        if (!received) {
            return;
        }
        const wire::RequestHeader& header = received->header;
        if (header.magic != wire::kRequestMagic || header.inLength != received->inputLength ||
            header.outLength > wire::kMaxPayload) {
            return;
        }
        if (header.code == kOpenCode) {
            bool refused = false;
            {
                const std::lock_guard lock(mutex);
                refused = refuseOpen || isHidden.load();
            }
            const Answer answer{refused ? ERROR_ACCESS_DENIED : 0, {}, {}};
            if (!sendAnswer(fd, answer, 0) || refused) {
                return;
            }
            continue;
        }
        const Answer answer =
            serve(header.code, input.first(header.inLength), header.outLength, received->fds);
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
    while (true) {
        {
            const std::lock_guard lock(listenMutex);
            if (listenChanged) {
                listen = std::move(pendingListen);
                listenChanged = false;
            }
        }
        pollfd polled[2] = {{wakeFd.get(), POLLIN, 0}, {listen ? listen.get() : -1, POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0) {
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
                    serveClient(session.fd.get());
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
        impl_->inputArea.create("brisel-input-area", kSharedAreaBytes);
        impl_->outputArea.create("brisel-output-area", kSharedAreaBytes);
        impl_->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        wire::UniqueFd listen;
        impl_->createObjects(listen);
        impl_->serverThread = std::thread([impl = impl_.get(), fd = std::move(listen)]() mutable {
            impl->serverLoop(std::move(fd));
        });
    } catch (...) {
        impl_->started = false;
        throw;
    }
}

void Device::stop() {
    if (!impl_->started.exchange(false)) {
        return;
    }
    impl_->stopStreamWithEvent();
    impl_->wake();
    if (impl_->serverThread.joinable()) {
        impl_->serverThread.join();
    }
    impl_->removeObjects();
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
    std::unique_lock lock(impl_->mutex);
    const uint32_t wdmBefore = impl_->state.wdmCount;
    change(impl_->state);
    const uint32_t wdmAfter = impl_->state.wdmCount;
    auto callback = impl_->wdmCallback;
    lock.unlock();
    if (wdmBefore != wdmAfter && callback) {
        callback(wdmAfter);
    }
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

std::vector<LogEntry> Device::waitForLog(uint64_t afterSeq,
                                         std::chrono::milliseconds timeout) const {
    {
        std::unique_lock lock(impl_->logMutex);
        impl_->logChanged.wait_for(lock, timeout, [&] { return impl_->nextSeq - 1 > afterSeq; });
    }
    return log(afterSeq);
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

StreamStatus Device::streamStatus() const {
    StreamStatus status;
    status.running = impl_->running.load();
    {
        const std::lock_guard lock(impl_->eventsMutex);
        status.eventsSet = impl_->eventsSet;
    }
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
