// Request handling: decodes each request's input, changes the state and encodes the answer.
// A request that fails changes nothing.

#include "device_impl.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace brisel::busdriver {
namespace {

constexpr std::size_t kMaxLoggedEntries = 10000;
// The state keeps the latest writes up to this number; older ones are dropped.
constexpr std::size_t kMaxI2cWrites = 16;

// Only an eventfd is an event: a pipe or socket handed over instead could block the clock
// or raise SIGPIPE when its reader goes.
bool isEventFd(int fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminator, so the comparison uses the returned length. A longer target is
    // cut to 63 bytes and cannot match.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    return length > 0 &&
           std::string_view(target, static_cast<std::size_t>(length)) == "anon_inode:[eventfd]";
}

Answer fail(uint32_t status) {
    return Answer{status, {}, {}};
}
Answer ok() {
    return Answer{};
}

// Low byte first, whatever the machine's own order: 80 BB 00 00 reads as 0xBB80, 48000. The caller
// must have checked that four bytes are there.
uint32_t readU32(std::span<const std::byte> in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

AnswerBytes u32Bytes(uint32_t value) {
    return {std::byte(value & 0xFF), std::byte((value >> 8) & 0xFF),
            std::byte((value >> 16) & 0xFF), std::byte((value >> 24) & 0xFF)};
}

AnswerBytes u64Bytes(uint64_t value) {
    AnswerBytes bytes(8);
    for (int b = 0; b < 8; ++b) {
        bytes.data()[b] = std::byte((value >> (8 * b)) & 0xFF);
    }
    return bytes;
}

// A getter answers only into a buffer large enough for its value.
Answer answer(const AnswerBytes& bytes, uint32_t outLength) {
    // A larger buffer is fine: the answer keeps the value's own size and is not padded.
    if (outLength < bytes.size()) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    return Answer{0, bytes, {}};
}

} // namespace

// Bytes beyond kCapacity are dropped without an error, so the inline array cannot overflow.
void AnswerBytes::append(std::span<const std::byte> bytes) {
    const std::size_t count = std::min(bytes.size(), kCapacity - size_);
    std::copy_n(bytes.begin(), count, bytes_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += count;
}

// The array starts uninitialised, so growing must zero the bytes it exposes; otherwise stale
// memory would go out in an answer. Shrinking just moves the end.
void AnswerBytes::resize(std::size_t size) {
    size = std::min(size, kCapacity);
    if (size > size_) {
        std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(size_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(size), std::byte{0});
    }
    size_ = size;
}

// The hidden check comes first, so a request to a hidden device uses up no injected fault.
// Whatever the outcome, the request is logged with the status the client gets.
Answer Device::Impl::serve(uint32_t code, std::span<const std::byte> input, uint32_t outLength,
                           std::vector<wire::UniqueFd>& fds, pid_t client) {
    Answer result;
    if (isHidden.load()) {
        result = fail(ERROR_DEVICE_NOT_CONNECTED);
    } else if (const auto injected = injectedFailure(code)) {
        result = fail(*injected);
    } else {
        result = dispatch(code, input, outLength, fds, client);
    }
    record(code, input, outLength, result.status);
    return result;
}

// A fault set for the code wins over failAll, and a request it fails does not count against
// failAll. A fault with 2 remaining fails two requests, going 2, 1, 0, and is then removed.
std::optional<uint32_t> Device::Impl::injectedFailure(uint32_t code) {
    const std::lock_guard lock(mutex);
    auto consume = [](Fault& fault) {
        if (fault.remaining) {
            --*fault.remaining;
        }
        return fault.error;
    };
    if (auto it = faults.find(code); it != faults.end()) {
        const uint32_t error = consume(it->second);
        // An empty optional does not equal 0, so a fault without a count stays until it is healed.
        if (it->second.remaining == 0u) {
            faults.erase(it);
        }
        return error;
    }
    if (failAll) {
        const uint32_t error = consume(*failAll);
        if (failAll->remaining == 0u) {
            failAll.reset();
        }
        return error;
    }
    return std::nullopt;
}

LoggedInput::LoggedInput(std::span<const std::byte> bytes, const LoggedInput* previous)
    : size_(bytes.size()) {
    // Rounds up to whole chunks: 10000 bytes take (10000 + 4095) / 4096 = 3 chunks, of 4096, 4096
    // and 1808 bytes.
    chunks_.reserve((bytes.size() + kChunkBytes - 1) / kChunkBytes);
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunkBytes) {
        const auto part = bytes.subspan(offset, std::min(kChunkBytes, bytes.size() - offset));
        const std::size_t index = chunks_.size();
        if (previous != nullptr && index < previous->chunks_.size()) {
            const auto& same = previous->chunks_[index];
            // The sizes are compared first because a last chunk may be shorter, and memcmp must
            // not read past either one.
            if (same->size() == part.size() &&
                std::memcmp(same->data(), part.data(), part.size()) == 0) {
                chunks_.push_back(same);
                continue;
            }
        }
        chunks_.push_back(std::make_shared<const Chunk>(part.begin(), part.end()));
    }
}

std::vector<std::byte> LoggedInput::bytes() const {
    std::vector<std::byte> result;
    result.reserve(size_);
    for (const auto& chunk : chunks_) {
        result.insert(result.end(), chunk->begin(), chunk->end());
    }
    return result;
}

void Device::Impl::record(uint32_t code, std::span<const std::byte> input, uint32_t outLength,
                          uint32_t status) {
    // Only large inputs are worth sharing, and only those a request takes whole: one kept
    // per known code and none larger than the mix record, so what is kept stays bounded
    // whatever codes and sizes a client sends. The chunks are immutable, so they are
    // compared outside the lock.
    const bool large = input.size() >= LoggedInput::kChunkBytes &&
                       input.size() <= MixRecord::kByteSize && requestName(code).has_value();
    // Stays empty for a small input. For a large one, copying the stored input copies chunk
    // pointers, not bytes, so the lock is held briefly.
    LoggedInput previous;
    if (large) {
        const std::lock_guard lock(logMutex);
        if (const auto it = lastInputs.find(code); it != lastInputs.end()) {
            previous = it->second;
        }
    }
    LoggedInput logged(input, large ? &previous : nullptr);
    {
        const std::lock_guard lock(logMutex);
        if (large) {
            // Must come before logged is moved into the entry below. Both then refer to the same
            // chunks.
            lastInputs[code] = logged;
        }
        // Counts the full size of each input, shared chunks included, so the total can exceed the
        // memory really used. The trimming below subtracts the same sizes.
        logBytes += logged.size();
        // The number is given out under the lock that guards the queue, so entries lie in the
        // order of their numbers.
        logEntries.push_back(StoredEntry{nextSeq++, code, std::move(logged), outLength, status});
        // Drops the oldest entries until both limits hold, but the newest entry stays even if its
        // input alone exceeds the byte limit.
        while (logEntries.size() > kMaxLoggedEntries ||
               (logBytes > kMaxLoggedInputBytes && logEntries.size() > 1)) {
            logBytes -= logEntries.front().input.size();
            logEntries.pop_front();
        }
    }
    logChanged.notify_all();
}

MeterRecord Device::Impl::currentMeters() const {
    std::array<int32_t, kMaxChannels> peaks{};
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        // Each peak is read atomically on its own, so the set is not one snapshot across channels
        // while the clock runs.
        peaks[c] = asioPeaks[c].load(std::memory_order_relaxed);
    }
    const std::lock_guard lock(mutex);
    return computeMeters(state, peaks);
}

void Device::Impl::changeState(const std::function<void(DeviceState&)>& change) {
    // Held until the new count is published, so the last count set is the last published;
    // the state itself is not locked while the callback writes the registry.
    const std::lock_guard publishing(wdmMutex);
    // wdmMutex is taken before mutex and is still held during the callback, so a callback that
    // called changeState would deadlock.
    std::unique_lock lock(mutex);
    const uint32_t before = state.wdmCount;
    change(state);
    const uint32_t after = state.wdmCount;
    // Copied under the lock, because the member may be replaced once the lock is released.
    const auto callback = wdmCallback;
    lock.unlock();
    if (before != after && callback) {
        callback(after);
    }
}

Answer Device::Impl::setWdmCount(std::span<const std::byte> in) {
    // The size is checked before readU32, which indexes four bytes unchecked.
    if (in.size() != 4) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    const uint32_t count = readU32(in);
    if (count < 1 || count > kMaxWdmCount) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    changeState([count](DeviceState& s) { s.wdmCount = count; });
    return ok();
}

Answer Device::Impl::setEvents(std::span<const std::byte> in, std::vector<wire::UniqueFd>& fds,
                               pid_t client) {
    if (in.empty()) {
        const std::lock_guard owning(ownerMutex);
        if (heldByOther(client)) {
            return fail(ERROR_BUSY); // another client's events stay
        }
        // streamOwner is left as it is. If no stream runs, held() is false from here on and
        // another client may hand over its events.
        replaceEvents(nullptr);
        return ok();
    }
    // The events come as descriptors beside the request; of the input bytes just the length is
    // checked. A wrong number of descriptors, or one that is not an eventfd, refuses the whole
    // set.
    HostEvents::Fds handed;
    if ((in.size() != 24 && in.size() != 12) || fds.size() != handed.size() ||
        !std::all_of(fds.begin(), fds.end(),
                     [](const wire::UniqueFd& fd) { return isEventFd(fd.get()); })) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    for (std::size_t i = 0; i < handed.size(); ++i) {
        // A host that stops reading its events costs it its signals, nothing more.
        ::fcntl(fds[i].get(), F_SETFL, ::fcntl(fds[i].get(), F_GETFL) | O_NONBLOCK);
        handed[i] = std::move(fds[i]);
    }
    // The check and the takeover share one lock, so of two clients handing over events at once,
    // one gets the stream and the other gets ERROR_BUSY. A client may replace its own events.
    const std::lock_guard owning(ownerMutex);
    if (heldByOther(client)) {
        return fail(ERROR_BUSY);
    }
    replaceEvents(std::make_shared<HostEvents>(std::move(handed)));
    streamOwner = client;
    return ok();
}

bool Device::Impl::held() const {
    // An owner on record is not enough. A client that withdrew its events and whose stream has
    // stopped holds nothing, though its pid may still be in streamOwner.
    return streamOwner.has_value() && (running.load() || currentEvents() != nullptr);
}

bool Device::Impl::heldByOther(pid_t client) const {
    // held() implies that streamOwner has a value, so the dereference after it is valid.
    return held() && *streamOwner != client;
}

Answer Device::Impl::startStream(pid_t client) {
    const std::lock_guard owning(ownerMutex);
    if (heldByOther(client)) {
        return fail(ERROR_BUSY);
    }
    // The clock has nothing to signal without events, so they must be set before the start.
    if (!currentEvents()) {
        return fail(ERROR_NOT_READY);
    }
    startClock();
    return ok();
}

// Another client's stop is refused: it would end a stream that is not its own.
Answer Device::Impl::stopStream(pid_t client) {
    const std::lock_guard owning(ownerMutex);
    if (heldByOther(client)) {
        return fail(ERROR_BUSY);
    }
    // stopClock's result is ignored, so a stop with no stream running succeeds too. The stop event
    // is not requested here: the client asked for the stop itself.
    stopClock();
    return ok();
}

// The areas are one pair for every host: a host gets them silent, unless the stream is its
// own, and not while another host streams through them.
Answer Device::Impl::sharedAreas(uint32_t outLength, pid_t client) {
    // The constructor makes 16 zero bytes and the two sizes follow them, so the answer is 32 bytes
    // with the input area's size at offset 16 and the output area's at offset 24.
    AnswerBytes bytes(16);
    bytes.append(u64Bytes(inputArea.bytes()).span());
    bytes.append(u64Bytes(outputArea.bytes()).span());
    Answer result = answer(bytes, outLength);
    // Leaves before any lock or clearing, so a request with too small a buffer does not silence
    // the areas.
    if (result.status != 0) {
        return result;
    }
    const std::lock_guard owning(ownerMutex);
    if (heldByOther(client)) {
        return fail(ERROR_BUSY);
    }
    // Past the check above, a held stream is this client's own, and clearing would wipe samples it
    // is using.
    if (!held()) {
        clearAreas();
    }
    result.fds = {inputArea.fd(), outputArea.fd()};
    return result;
}

void Device::Impl::connectionOpened(pid_t client) {
    const std::lock_guard owning(ownerMutex);
    // A process not seen before starts from a count of 0.
    ++openedConnections[client];
}

void Device::Impl::connectionEnded(pid_t client) {
    const std::lock_guard owning(ownerMutex);
    const auto it = openedConnections.find(client);
    // A host with two connections goes from 2 to 1 when the first ends and keeps its stream; the
    // second end reaches 0 and goes on. A client with no counted open is ignored.
    if (it == openedConnections.end() || --it->second > 0) {
        return;
    }
    openedConnections.erase(it);
    if (streamOwner == client) {
        // The host is gone (it exited or was killed): its stream ends with it, its events
        // withdrawn first so a stream seen stopped has none left.
        replaceEvents(nullptr);
        stopClock();
        // Forgetting the pid matters because the system may give it to a later process, which must
        // not pass for the owner.
        streamOwner.reset();
    }
}

std::shared_ptr<HostEvents> Device::Impl::currentEvents() const {
    // The caller gets its own reference, so the events stay open while it uses them even if they
    // are replaced meanwhile.
    const std::lock_guard lock(eventsMutex);
    return events;
}

// The old events are closed once the clock thread has let go of them too.
void Device::Impl::replaceEvents(std::shared_ptr<HostEvents> replacement) {
    const std::lock_guard lock(eventsMutex);
    // After the swap the parameter holds the old events. It is destroyed after the lock is
    // released, so closing them does not happen under eventsMutex.
    events.swap(replacement);
}

Answer Device::Impl::dispatch(uint32_t code, std::span<const std::byte> in, uint32_t outLength,
                              std::vector<wire::UniqueFd>& fds, pid_t client) {
    // A code without a name is an invalid function; a named code that isUnsentRequest picks out is
    // an invalid parameter. Neither reaches the state.
    if (!requestName(code)) {
        return fail(ERROR_INVALID_FUNCTION);
    }
    if (isUnsentRequest(code)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // Handled before the lock below, because changeState takes the same mutex, which is not
    // recursive.
    if (code == SET_UDE_NUM) {
        return setWdmCount(in);
    }
    const bool noInput = in.empty();
    const bool u32Input = in.size() == 4;
    // Held through the cases that just read or change the state. Cases that call methods taking
    // this mutex or the stream's locks release it first.
    std::unique_lock lock(mutex);
    DeviceState& s = state;
    switch (code) {
    case IOCTL_ASIO_BUFFER_SIZE:
    case IOCTL_ASIO_GET_SAMPLERATE:
    case IOCTL_GET_USB_BUFFER_SIZE:
    case GET_DEVICE_PID:
    case GET_UDE_NUM:
    case IOCTL_GET_DRIVER_VERSION: {
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        const uint32_t value = code == IOCTL_ASIO_BUFFER_SIZE      ? s.bufferSize
                               : code == IOCTL_ASIO_GET_SAMPLERATE ? s.sampleRate
                               : code == IOCTL_GET_USB_BUFFER_SIZE ? s.usbBufferSize
                               : code == GET_DEVICE_PID            ? s.productId
                               : code == GET_UDE_NUM               ? s.wdmCount
                                                                   : s.driverVersion;
        return answer(u32Bytes(value), outLength);
    }
    case IOCTL_ASIO_GET_CHANNELS: {
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // Eight bytes: the inputs, then the outputs.
        auto bytes = u32Bytes(s.inputs);
        bytes.append(u32Bytes(s.outputs).span());
        return answer(bytes, outLength);
    }
    case IOCTL_SET_SAMPLERATE:
    case IOCTL_SET_BUFFER_SIZE:
    case IOCTL_SET_USB_BUFFER_SIZE:
    case SET_CLOCK_SOURCE: {
        if (!u32Input) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        const uint32_t value = readU32(in);
        // Each branch tests the code and its range together, so an unsupported value falls to the
        // final else with the state unchanged.
        if (code == IOCTL_SET_SAMPLERATE && isSupportedSampleRate(value)) {
            s.sampleRate = value;
        } else if (code == IOCTL_SET_BUFFER_SIZE && isSupportedBufferSize(value)) {
            s.bufferSize = value;
        } else if (code == IOCTL_SET_USB_BUFFER_SIZE && isSupportedUsbBufferSize(value)) {
            s.usbBufferSize = value;
        } else if (code == SET_CLOCK_SOURCE && value <= 1) {
            s.clockSource = value;
        } else {
            return fail(ERROR_INVALID_PARAMETER);
        }
        return ok();
    }
    case IOCTL_SET_MASTER_VOLUME:
        if (in.size() != 2) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // The volume arrives low byte first but is answered high byte first: setting 34 12 stores
        // 0x1234, and the getter and the hardware status return 12 34.
        s.masterVolume =
            static_cast<uint16_t>(static_cast<uint16_t>(in[0]) | static_cast<uint16_t>(in[1]) << 8);
        return ok();
    case IOCTL_GET_MASTER_VOLUME:
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        return answer({std::byte(s.masterVolume >> 8), std::byte(s.masterVolume & 0xFF)},
                      outLength);
    case IOCTL_SET_MASTER_MUTE:
        if (in.size() != 1) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // Stored as sent, not reduced to 0 or 1, so the getter returns the same byte.
        s.masterMute = static_cast<uint8_t>(in[0]);
        return ok();
    case IOCTL_GET_MASTER_MUTE:
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        return answer({std::byte(s.masterMute)}, outLength);
    case IOCTL_GET_HARDWARE_STATUS: {
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // Seven bytes: volume high, volume low, mute, then the four bytes of the error count, low
        // byte first.
        AnswerBytes bytes{std::byte(s.masterVolume >> 8), std::byte(s.masterVolume & 0xFF),
                          std::byte(s.masterMute)};
        bytes.append(u32Bytes(s.usbErrors).span());
        return answer(bytes, outLength);
    }
    case IOCTL_SET_MIXER:
        if (in.size() != MixRecord::kByteSize) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // The mix is absent until the first record arrives; each record then replaces all of it.
        if (!s.mix) {
            s.mix.emplace();
        }
        std::memcpy(s.mix->values.data(), in.data(), MixRecord::kByteSize);
        ++s.mixRecords;
        return ok();
    case MIXER_GET_METER:
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // currentMeters locks the mutex itself, so keeping it here would deadlock.
        lock.unlock();
        if (outLength < MeterRecord::kByteSize) {
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        {
            Answer result;
            result.output.resize(MeterRecord::kByteSize);
            // The record is written straight into the answer's inline bytes, which the resize
            // above has made large enough.
            currentMeters().writeBytes(result.output.span().first<MeterRecord::kByteSize>());
            return result;
        }
    case STOP_ALL_AUDIO:
    case AUDIO_INIT:
    case RESTART_AUDIO:
    case SET_SAFE_MODE_ON:
    case SET_SAFE_MODE_OFF:
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (code == SET_SAFE_MODE_ON || code == SET_SAFE_MODE_OFF) {
            s.safeMode = code == SET_SAFE_MODE_ON;
        } else if (code == AUDIO_INIT) {
            ++s.audioInits;
        } else if (code == RESTART_AUDIO) {
            ++s.audioRestarts;
            s.audioRunning = true;
        } else {
            // The hardware stops: a running ASIO stream sees its stop event.
            s.audioRunning = false;
            // The state change is complete before the mutex is released, and the mutex is not held
            // while the stream ends. No client is passed on: this stop applies to whichever
            // client's stream is running.
            lock.unlock();
            stopStreamWithEvent();
        }
        return ok();
    case USB_CONTROL_WRITE:
    case USB_CONTROL_READ:
        // usbControl takes the mutex itself once the frame has been checked.
        lock.unlock();
        return usbControl(code == USB_CONTROL_READ, in, outLength);
    case IOCTL_ASIO_GET_SHARED_BUFFERS:
        lock.unlock();
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        return sharedAreas(outLength, client);
    case IOCTL_ASIO_SET_EVENTS:
        lock.unlock();
        return setEvents(in, fds, client);
    case IOCTL_ASIO_START:
        // startStream takes ownerMutex and the locks that follow it, so the state's mutex is let
        // go before that order begins.
        lock.unlock();
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        return startStream(client);
    case IOCTL_ASIO_STOP:
        lock.unlock();
        if (!noInput) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        return stopStream(client);
    default:
        // Reached by a code that has a name but no case above.
        return fail(ERROR_INVALID_FUNCTION);
    }
}

// Byte 0 of the frame is the request, 1 the entity, 2 must be zero, 3 is the value, 4 the channel,
// and the data starts at 5. The size must match exactly, which makes the fixed indexes below
// valid.
Answer Device::Impl::usbControl(bool read, std::span<const std::byte> frame, uint32_t outLength) {
    if (frame.size() != kUsbFrameSize || static_cast<uint8_t>(frame[0]) != AUDIO_REQUEST_CUR ||
        frame[2] != std::byte{0}) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // Checked before the entity, so a read with a short buffer gets this error even for an entity
    // that does not exist.
    if (read && outLength < kUsbReplySize) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const auto entity = static_cast<uint8_t>(frame[1]);
    const auto value = static_cast<uint8_t>(frame[3]);
    const auto channel = static_cast<uint8_t>(frame[4]);
    const auto data = frame.subspan(5);
    // A signed value, low byte first: FE FF is -2.
    const auto data16 =
        static_cast<int16_t>(static_cast<uint16_t>(data[0]) | static_cast<uint16_t>(data[1]) << 8);
    const bool perChannel = entity == AUDIO_IN_FU_ID || entity == AUDIO_OUT_FU_ID ||
                            entity == AUDIO_IN_SET_MIC_20_DB || entity == AUDIO_IN_SET_48V ||
                            entity == MIC_INT_SWITCH;
    // These entities index arrays by channel, so the bound must hold before the switch. The others
    // ignore the channel byte.
    if (perChannel && channel >= kUsbChannels) {
        return fail(ERROR_INVALID_PARAMETER);
    }

    // Starts as zeros, so a read of an entity that fills nothing in, such as a reset, answers
    // zeros.
    AnswerBytes reply(kUsbReplySize);
    // The inverse of data16 for 16-bit values: -2 goes out as FE FF. Bytes after the first two
    // stay zero.
    auto replyValue = [&reply](int value) {
        reply.data()[0] = std::byte(value & 0xFF);
        reply.data()[1] = std::byte((value >> 8) & 0xFF);
    };
    const std::lock_guard lock(mutex);
    DeviceState& s = state;
    switch (entity) {
    case AUDIO_IN_FU_ID:
        if (value != AUDIO_FU_CONTROL_VOLUME) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // The cast to void gives both branches of the conditional the same type.
        read ? replyValue(s.micGain[channel]) : void(s.micGain[channel] = data16);
        break;
    case AUDIO_OUT_FU_ID:
        if (value == AUDIO_FU_CONTROL_VOLUME) {
            read ? replyValue(s.outVolume[channel]) : void(s.outVolume[channel] = data16);
        } else if (value == AUDIO_FU_CONTROL_MUTE) {
            read ? replyValue(s.outMute[channel])
                 : void(s.outMute[channel] = static_cast<uint8_t>(data[0]));
        } else {
            return fail(ERROR_INVALID_PARAMETER);
        }
        break;
    case AUDIO_IN_SET_MIC_20_DB:
    case AUDIO_IN_SET_48V:
    case MIC_INT_SWITCH: {
        auto& switches = entity == AUDIO_IN_SET_MIC_20_DB ? s.pad20db
                         : entity == AUDIO_IN_SET_48V     ? s.phantom48v
                                                          : s.micInst;
        // The new setting comes from byte 3 of the frame, not from the data bytes.
        read ? replyValue(switches[channel]) : void(switches[channel] = value);
        break;
    }
    case I2C_SEND_TO_DEVICE:
        if (!read) {
            s.i2cWrites.push_back({static_cast<uint8_t>(data[0]), static_cast<uint8_t>(data[1]),
                                   static_cast<uint8_t>(data[2])});
            // One write is added at a time, so removing the oldest is enough to restore the limit.
            if (s.i2cWrites.size() > kMaxI2cWrites) {
                s.i2cWrites.erase(s.i2cWrites.begin());
            }
        }
        break;
    case TURN_OFF_OTG_CHIP:
    case TURN_ON_OTG_CHIP:
        if (!read) {
            s.otgChipOn = entity == TURN_ON_OTG_CHIP;
        }
        break;
    case START_OTA:
        // Only a write counts as a start; the reset and feedback counters below follow the same
        // rule.
        s.otaStarts += read ? 0 : 1;
        break;
    case RESET_ADC_BY_I2C:
        s.adcResets += read ? 0 : 1;
        break;
    case RESET_DAC_BY_I2C:
        s.dacResets += read ? 0 : 1;
        break;
    case CLOSE_FEEDBACK:
        s.feedbackCloses += read ? 0 : 1;
        break;
    case CHECK_DATA:
        if (read) {
            std::copy_n(s.checkData.begin(), std::min(s.checkData.size(), reply.size()),
                        reply.data());
        } else {
            // Copies all the data bytes of the frame, so checkData must have room for
            // kUsbFrameSize - 5 of them. A later read returns as many as fit the reply.
            std::copy(data.begin(), data.end(), s.checkData.begin());
        }
        break;
    case GET_FIRMWARE_VERSION:
        // A write to this entity succeeds and changes nothing, since the copy goes to a reply that
        // is then dropped.
        std::memcpy(reply.data(), s.firmwareVersion.data(),
                    std::min(s.firmwareVersion.size(), reply.size()));
        break;
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
    // A successful write answers with no output, whatever outLength is.
    if (!read) {
        return ok();
    }
    return Answer{0, reply, {}};
}

} // namespace brisel::busdriver
