#include "AsioBrisel.h"

#include "AsioBriselGlobals.h"
#include "asiologic.h"
#include "debugPrint.h"

#include <avrt.h>
#include <mmsystem.h>

#include <cstring>

using brisel::asio::ASIOThreadHandle;
using brisel::asio::audioThreadDriver;
using brisel::asio::audioThreadId;
using brisel::asio::audioThreadStop;
using brisel::asio::debugPrint;
using brisel::asio::DiagnosticThread;
using brisel::asio::kGbkInvalidHandle;
using brisel::asio::kMaxChannels;
using brisel::asio::lastBufferSize;

namespace {

constexpr DWORD kAudioWaitMs = 500;
// The largest buffer getBufferSize advertises; the layout of 128 channels at this size fills
// the bus driver's areas exactly.
constexpr int32_t kMaxBufferFrames = 2048;

// Touched by the audio thread only: its multimedia-class task.
HANDLE audioTaskHandle = nullptr;
DWORD audioTaskIndex = 0;

uint64_t readU64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

uint64_t packStamp(const ASIOTimeStamp& stamp) {
    return (static_cast<uint64_t>(stamp.hi) << 32) | stamp.lo;
}

ASIOTimeStamp unpackStamp(uint64_t value) {
    return {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
}

// A request the device refused because another host streams: the device is not available
// to this one. Other failures are the hardware's.
ASIOError requestFailure(const char* what) {
    const DWORD error = GetLastError();
    if (error == ERROR_BUSY) {
        debugPrint("%s: the device is in use by another host\n", what);
        return ASE_NotPresent;
    }
    debugPrint("%s: 0x%x\n", what, static_cast<unsigned>(error));
    return ASE_HWMalfunction;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Buffers

bool AsioBrisel::placeBuffer(ASIOBufferInfo& entry, bool& lowAddressMissing) {
    const bool isInput = entry.isInput != 0;
    int32_t& count = isInput ? inputBufferCount : outputBufferCount;
    const int32_t frames = bufferFrames;
    if (entry.channelNum < 0 || entry.channelNum >= kMaxChannels || count >= kMaxChannels) {
        return false;
    }
    const auto offsets = brisel::asio::halfOffsets(entry.channelNum, frames);
    const std::size_t bytes = static_cast<std::size_t>(frames) * 4;
    const auto slot = static_cast<std::size_t>(count);
    (isInput ? inputChannelList : outputChannelList)[slot] = entry.channelNum;
    char* area = isInput ? dataInShareMemPointer : dataOutShareMemPointer;
    if (area == nullptr) {
        // Only the x86 build gets here: the low half of the area's address is zero.
        entry.buffers[0] = entry.buffers[1] = nullptr;
        debugPrint(isInput ? "Driver In User Buffer is NULL\n"
                           : "Driver Out User Buffer is NULL\n");
        lowAddressMissing = true;
    } else {
        char* half0 = area + offsets.half0;
        char* half1 = area + offsets.half1;
        entry.buffers[0] = half0;
        entry.buffers[1] = half1;
        (isInput ? inputBuffers : outputBuffers)[slot] = {half0, half1};
        std::memset(half0, 0, 2 * bytes);
    }
    ++count;
    return true;
}

ASIOError AsioBrisel::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                    int32_t bufferSize, ASIOCallbacks* callbacks) {
    // Beyond the advertised maximum the halves would lie past the areas' end.
    if (bufferSize <= 0 || bufferSize > kMaxBufferFrames) {
        debugPrint("createBuffers: buffer size %d is outside 1 to %d\n",
                   static_cast<int>(bufferSize), static_cast<int>(kMaxBufferFrames));
        return ASE_HWMalfunction;
    }
    reopenDevice();
    if (!deviceValid()) {
        debugPrint("%s", kGbkInvalidHandle);
        return ASE_HWMalfunction;
    }
    unsigned char answer[32] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(deviceHandle, IOCTL_ASIO_GET_SHARED_BUFFERS, nullptr, 0, answer,
                         sizeof answer, &returned, nullptr)) {
        return requestFailure("failed to set input buffers");
    }
    const uint64_t inAddress = readU64(answer);
    const uint64_t outAddress = readU64(answer + 8);
    if (inAddress == 0 || outAddress == 0) {
        debugPrint("dataInShareMemPointer in NULL!!!\n");
        return ASE_HWMalfunction;
    }
    // The x86 build keeps the low 32 bits of each address.
    dataInShareMemPointer = reinterpret_cast<char*>(static_cast<uintptr_t>(inAddress));
    dataOutShareMemPointer = reinterpret_cast<char*>(static_cast<uintptr_t>(outAddress));

    bufferFrames = bufferSize;
    lastBufferSize = static_cast<uint32_t>(bufferSize);
    inputBufferCount = 0;
    outputBufferCount = 0;
    bool lowAddressMissing = false;
    for (int32_t i = 0; i < numChannels && bufferInfos != nullptr; ++i) {
        if (!placeBuffer(bufferInfos[i], lowAddressMissing)) {
            disposeBuffers();
            return ASE_HWMalfunction;
        }
    }
    if (lowAddressMissing) {
        disposeBuffers();
        return ASE_NoMemory;
    }

    enter(lifecycle == Lifecycle::running ? Lifecycle::running : Lifecycle::buffersPrepared,
          std::optional<ASIOCallbacks*>{callbacks});
    const bool timeInfo = callbacks != nullptr && callbacks->asioMessage != nullptr &&
                          callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    useTimeInfo = timeInfo;
    if (timeInfo) {
        timeRecord.timeInfo.speed = 1.0;
        timeRecord.timeInfo.systemTime = {0, 0};
        timeRecord.timeInfo.samplePosition = {0, 0};
        timeRecord.timeInfo.sampleRate = currentSampleRate;
        timeRecord.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        timeRecord.timeCode.speed = 1.0;
        timeRecord.timeCode.timeCodeSamples = {0, 0};
        timeRecord.timeCode.flags = kTcValid | kTcRunning;
        timeSampleRate = currentSampleRate.load();
        pendingTimeFlags = 0; // the record starts afresh
    }
    return ASE_OK;
}

ASIOError AsioBrisel::disposeBuffers() {
    debugPrint("disposeBuffers.\n");
    for (int32_t i = 0; i < inputBufferCount; ++i) {
        auto& pair = inputBuffers[static_cast<std::size_t>(i)];
        if (pair[0] != nullptr && pair[1] != nullptr) {
            pair = {nullptr, nullptr};
        } else {
            debugPrint("inputBuffers[%d] is NULL\n", i);
        }
    }
    inputBufferCount = 0;
    for (int32_t i = 0; i < outputBufferCount; ++i) {
        auto& pair = outputBuffers[static_cast<std::size_t>(i)];
        if (pair[0] != nullptr && pair[1] != nullptr) {
            pair = {nullptr, nullptr};
        } else {
            debugPrint("outputBuffers[%d] is NULL\n", i);
        }
    }
    outputBufferCount = 0;
    return ASE_OK;
}

// ---------------------------------------------------------------------------------------
// Streaming

void AsioBrisel::closeStreamEvents() {
    for (HANDLE& event : streamEvents) {
        if (event != nullptr) {
            CloseHandle(event);
            event = nullptr;
        }
    }
}

void AsioBrisel::enter(Lifecycle next, std::optional<ASIOCallbacks*> callbacks) {
    const bool nextHasCallbacks = next == Lifecycle::buffersPrepared || next == Lifecycle::running;
    if (!nextHasCallbacks) {
        hostCallbacks = nullptr;
    } else if (callbacks) {
        hostCallbacks = *callbacks;
    }
    // Cleared before the audio thread is asked to end: it checks after every wait.
    streaming = next == Lifecycle::running;
    lifecycle = next;
}

void AsioBrisel::endStream() {
    enter(withoutStream());
    timerOff();
    // On the audio thread (a hardware stop) the thread no longer waits on them.
    closeStreamEvents();
}

ASIOError AsioBrisel::start() {
    debugPrint("asio start.\n");
    pipeReadTheadClose();
    pipeReadThreadStart();
    if (hostCallbacks.load() == nullptr) {
        return ASE_NotPresent;
    }
    if (lifecycle == Lifecycle::running) {
        // A second start without stop: the running stream's thread ends before its events
        // are replaced, so it never waits on a closed handle.
        endStream();
    }
    publishPosition(0, 0);
    currentHalf = 0;
    for (HANDLE& event : streamEvents) {
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    if (streamEvents[0] == nullptr || streamEvents[1] == nullptr || streamEvents[2] == nullptr) {
        // The bus driver needs all three and the audio thread must not run without them.
        debugPrint("failed to create event: %d\n", static_cast<int>(GetLastError()));
        closeStreamEvents();
        return ASE_HWMalfunction;
    }
    // Running from here: a failure before the thread starts keeps the events until stop.
    enter(Lifecycle::running);
    reopenDevice();
    if (!deviceValid()) {
        return ASE_HWMalfunction;
    }
    HANDLE handles[3] = {streamEvents[0], streamEvents[1], streamEvents[2]};
    unsigned char flag = 1;
    DWORD returned = 0;
    if (!DeviceIoControl(deviceHandle, IOCTL_ASIO_SET_EVENTS, handles, sizeof handles, &flag,
                         sizeof flag, &returned, nullptr)) {
        return requestFailure("failed to set event");
    }
    Sleep(10);
    timerOn(this);
    if (!DeviceIoControl(deviceHandle, IOCTL_ASIO_START, nullptr, 0, nullptr, 0, &returned,
                         nullptr)) {
        const ASIOError failure = requestFailure("failed to Start input buffers");
        // The thread it started would wait on a stream that never comes.
        endStream();
        return failure;
    }
    debugPrint("Start In..............!!!\n");
    return sendPanelStatus(1, 0);
}

ASIOError AsioBrisel::stop() {
    debugPrint("asio stop.\n");
    enter(withoutStream());
    timerOff();
    reopenDevice();
    if (!deviceValid()) {
        debugPrint("Brisel Handle is NULL\n");
    } else {
        unsigned char flag = 0;
        DWORD returned = 0;
        DeviceIoControl(deviceHandle, IOCTL_ASIO_SET_EVENTS, nullptr, 0, &flag, sizeof flag,
                        &returned, nullptr);
        if (!DeviceIoControl(deviceHandle, IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0, &returned,
                             nullptr)) {
            debugPrint("failed to stop: 0x%x\n", static_cast<unsigned>(GetLastError()));
        }
    }
    closeDevice();
    closeStreamEvents();
    return ASE_OK;
}

// A sequence counter, odd while a write is under way. Release stores and acquire loads
// order it against the two values, with no fence and no lock.
void AsioBrisel::publishPosition(double position, uint64_t time) {
    const uint32_t sequence = positionSequence.load(std::memory_order_relaxed);
    positionSequence.store(sequence + 1, std::memory_order_relaxed);
    currentPosition.store(position, std::memory_order_release);
    switchTime.store(time, std::memory_order_release);
    positionSequence.store(sequence + 2, std::memory_order_release);
}

void AsioBrisel::readPosition(double& position, uint64_t& time) const {
    for (;;) {
        const uint32_t before = positionSequence.load(std::memory_order_acquire);
        position = currentPosition.load(std::memory_order_acquire);
        time = switchTime.load(std::memory_order_acquire);
        if ((before & 1u) == 0 && positionSequence.load(std::memory_order_relaxed) == before) {
            return;
        }
    }
}

ASIOError AsioBrisel::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    double position = 0;
    uint64_t time = 0;
    readPosition(position, time);
    if (tStamp != nullptr) {
        *tStamp = unpackStamp(time);
    }
    if (sPos != nullptr) {
        *sPos = brisel::asio::splitPosition(position);
    }
    return ASE_OK;
}

void AsioBrisel::nanosecondClock(ASIOTimeStamp* stamp) {
    *stamp = brisel::asio::nanosecondsFromMilliseconds(timeGetTime());
}

bool AsioBrisel::onAudioThread() {
    return ASIOThreadHandle.load() != nullptr && audioThreadId.load() == GetCurrentThreadId();
}

void AsioBrisel::timerOn(AsioBrisel* driver) {
    audioThreadDriver = driver;
    if (ASIOThreadHandle.load() != nullptr) {
        debugPrint("ASIOThreadHandle is not NULL!\n");
        if (onAudioThread()) {
            // Started from inside a host callback: this very thread serves on.
            audioThreadStop = false;
            debugPrint("Timer On Func!\n");
            return;
        }
        // Another thread, perhaps past its last look at the stop flag: it ends, so exactly
        // one thread serves the new stream.
        audioThreadStop = true;
        if (WaitForSingleObject(ASIOThreadHandle, 2000) != WAIT_OBJECT_0) {
            WaitForSingleObject(ASIOThreadHandle, INFINITE); // held by a host callback
        }
        CloseHandle(ASIOThreadHandle);
        ASIOThreadHandle = nullptr;
    }
    audioThreadStop = false;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, asioAudioThread, nullptr, 0, &threadId);
    audioThreadId = threadId;
    ASIOThreadHandle = thread;
    if (thread != nullptr) {
        debugPrint("ASIOThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
    }
    debugPrint("Timer On Func!\n");
}

void AsioBrisel::timerOff() {
    audioThreadStop = true;
    HANDLE thread = ASIOThreadHandle;
    if (thread == nullptr) {
        debugPrint("Timer Off ASIOThreadHandle is NULL!\n");
        return;
    }
    debugPrint("Timer Off ASIOThreadHandle is not NULL!\n");
    if (onAudioThread()) {
        // A stop from inside a host callback (the hardware stop): the thread ends itself
        // after the callback unless the host starts again meanwhile; whoever starts or stops
        // next from another thread releases its handle.
        return;
    }
    // Wake it now rather than at the end of its wait step; it sees the stop flag at once.
    if (AsioBrisel* served = audioThreadDriver; served != nullptr && served->streamEvents[0]) {
        SetEvent(served->streamEvents[0]);
    }
    if (WaitForSingleObject(thread, 1000) != WAIT_OBJECT_0) {
        // A host callback still holds the thread; the object must not go before it ends.
        debugPrint("Timer Off ASIOThreadHandle wait timed out!\n");
        WaitForSingleObject(thread, INFINITE);
    }
    debugPrint("Timer Off ASIOThreadHandle is not NULL need Close Handle!\n");
    if (CloseHandle(thread)) {
        debugPrint("Timer Off ASIOThreadHandle Close Handle Success!\n");
    } else {
        debugPrint("Timer Off ASIOThreadHandle Close Handle Failed!\n");
    }
    ASIOThreadHandle = nullptr;
}

DWORD WINAPI AsioBrisel::asioAudioThread(LPVOID) {
    brisel::asio::setDiagnosticThread(DiagnosticThread::audio);
    audioThreadId = GetCurrentThreadId();
    debugPrint("Start ASIO Audio Thread!\n");
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    audioTaskIndex = 0;
    audioTaskHandle = AvSetMmThreadCharacteristicsA("Pro Audio", &audioTaskIndex);
    while (!audioThreadStop) {
        AsioBrisel* driver = audioThreadDriver;
        if (driver == nullptr) {
            Sleep(5);
            continue;
        }
        const DWORD result =
            WaitForMultipleObjects(3, driver->streamEvents.data(), FALSE, kAudioWaitMs);
        if (audioThreadStop || !driver->streaming) {
            audioThreadStop = true;
            break;
        }
        if (result == WAIT_TIMEOUT) {
            continue;
        }
        if (result == WAIT_OBJECT_0 + 2) {
            debugPrint("Hardware Stop! Envent is %d\n", 2);
            // The thread ends after it, unless the host started again from inside its
            // reset callback: then the stop flag is clear and it serves the new stream.
            driver->hardwareStop();
            continue;
        }
        if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) {
            driver->driverBufferSwitch(static_cast<int32_t>(result - WAIT_OBJECT_0));
            continue;
        }
        // A failed wait would fail again at once: end rather than spin.
        debugPrint("ASIO Audio Thread wait failed: %d\n", static_cast<int>(GetLastError()));
        audioThreadStop = true;
        break;
    }
    if (audioTaskHandle != nullptr) {
        AvRevertMmThreadCharacteristics(audioTaskHandle);
    }
    debugPrint("End ASIO Audio Thread %d!\n",
               static_cast<int>(reinterpret_cast<uintptr_t>(audioTaskHandle)));
    audioTaskHandle = nullptr;
    return 0;
}

void AsioBrisel::driverBufferSwitch(int32_t index) {
    ASIOCallbacks* callbacks = hostCallbacks;
    if (!streaming || callbacks == nullptr) {
        return;
    }
    currentHalf = index;
    ASIOTimeStamp now{};
    nanosecondClock(&now);
    publishPosition(currentPosition.load(std::memory_order_relaxed) + bufferFrames, packStamp(now));
    if (useTimeInfo) {
        driverBufferSwitchTimeInfo(index);
    } else if (callbacks->bufferSwitch != nullptr) {
        callbacks->bufferSwitch(index, ASIOTrue);
    }
}

void AsioBrisel::driverBufferSwitchTimeInfo(int32_t index) {
    ASIOCallbacks* callbacks = hostCallbacks;
    AsioTimeInfo& info = timeRecord.timeInfo;
    getSamplePosition(&info.samplePosition, &info.systemTime);
    // Changes the host thread made since the last switch.
    if (const uint32_t changed = pendingTimeFlags.exchange(0); changed != 0) {
        info.flags |= changed;
        info.sampleRate = timeSampleRate;
    }
    if (readTimeCode) {
        timeRecord.timeCode.timeCodeSamples.hi = 0;
        timeRecord.timeCode.timeCodeSamples.lo =
            brisel::asio::timeCodeLow(currentSampleRate, info.samplePosition.lo);
    }
    if (callbacks != nullptr && callbacks->bufferSwitchTimeInfo != nullptr) {
        callbacks->bufferSwitchTimeInfo(&timeRecord, index, ASIOTrue);
    }
    info.flags &= ~(kSampleRateChanged | kClockSourceChanged);
}

ASIOError AsioBrisel::hardwareStop() {
    debugPrint("Hardware stop.\n");
    ASIOCallbacks* callbacks = hostCallbacks;
    // The callbacks go before the host hears of it: a host that answers at once, or from
    // another thread, creates buffers anew and its new callbacks must survive.
    enter(withoutBuffers());
    disposeBuffers();
    stop();
    if (callbacks != nullptr && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
    return ASE_OK;
}
