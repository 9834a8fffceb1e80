#include "AsioBrisel.h"

#include "asiologic.h"
#include "debugPrint.h"
#include "register.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

using brisel::asio::debugPrint;
using brisel::asio::DiagnosticThread;
using brisel::asio::kGbkCannotOpenDevice;
using brisel::asio::kGbkInvalidHandle;
using brisel::asio::kMaxChannels;

namespace {

// Process-wide values, one set per loaded library.
std::atomic<uint32_t> lastBufferSize{0};
std::atomic<HANDLE> ASIOThreadHandle{nullptr};
std::atomic<bool> audioThreadStop{false};
std::atomic<AsioBrisel*> audioThreadDriver{nullptr};
std::atomic<AsioBrisel*> pipeThreadDriver{nullptr};
// Touched by the audio thread only.
HANDLE audioTaskHandle = nullptr;
DWORD audioTaskIndex = 0;

constexpr DWORD kPipeWaitStepMs = 500;
constexpr DWORD kConnectedPaceMs = 50;

bool isOpenHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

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

} // namespace

// ---------------------------------------------------------------------------------------
// COM identity

static const WCHAR kFactoryName[] = u"ASIOBRISEL";
static const CFactoryTemplate kFactoryTable[] = {
    {kFactoryName, &CLSID_BriselASIO, createDriverObject, nullptr},
};

std::span<const CFactoryTemplate> factoryTemplates() {
    return kFactoryTable;
}

CUnknown* createDriverObject(IUnknown* outer, HRESULT* phr) {
    // The object owns itself from here on; its last release deletes it.
    return new (std::nothrow) AsioBrisel(outer, phr);
}

AsioBrisel::AsioBrisel(IUnknown* outer, HRESULT* phr) : CUnknown("ASIOBRISEL", outer, phr) {}

AsioBrisel::~AsioBrisel() {
    debugPrint("asio destructor called.\n");
    stop();
    disposeBuffers();
    sendPanelStatus(0, 0);
    pipeRun = false;
    pipeReadTheadClose();
    hostCallbacks = nullptr;
    // A thread that ended by itself may still hold a handle; nothing may refer to us.
    AsioBrisel* self = this;
    audioThreadDriver.compare_exchange_strong(self, nullptr);
    self = this;
    pipeThreadDriver.compare_exchange_strong(self, nullptr);
}

HRESULT AsioBrisel::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv != nullptr && brisel::com::sameGuid(riid, CLSID_BriselASIO)) {
        return GetInterface(static_cast<IASIO*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------------------
// Small operations

ASIOError AsioBrisel::getDriverName(char* name) {
    if (name != nullptr) {
        std::snprintf(name, kDriverNameSize, "%s", "Brisel ASIO");
    }
    return ASE_OK;
}

int32_t AsioBrisel::getDriverVersion() {
    return 1;
}

ASIOError AsioBrisel::getErrorMessage(char* string) {
    if (string != nullptr) {
        string[0] = '\0';
    }
    return ASE_OK;
}

ASIOError AsioBrisel::outputReady() {
    return ASE_OK;
}

ASIOError AsioBrisel::future(int32_t selector, void* /*opt*/) {
    switch (selector) {
    case kAsioEnableTimeCodeRead:
        readTimeCode = true;
        return ASE_NotPresent;
    case kAsioDisableTimeCodeRead:
        readTimeCode = false;
        return ASE_NotPresent;
    case kAsioSetInputMonitor:
    case kAsioCanInputMonitor:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_NotPresent;
    default:
        return ASE_InvalidParameter;
    }
}

// ---------------------------------------------------------------------------------------
// Device access

bool AsioBrisel::findDeviceInterface(const GUID& interfaceClass, char* path, ULONG capacity) {
    ULONG length = 0;
    auto* classId = const_cast<GUID*>(&interfaceClass);
    CONFIGRET cr = CM_Get_Device_Interface_List_SizeA(&length, classId, nullptr,
                                                      CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr != CR_SUCCESS) {
        std::printf("Error 0x%x retrieving device interface list size.\n",
                    static_cast<unsigned>(cr));
        return false;
    }
    if (length <= 1) {
        std::printf("Error: No active device interfaces found.\n Is the sample driver loaded?");
        return false;
    }
    std::vector<char> list;
    try {
        list.assign(length, '\0');
    } catch (const std::bad_alloc&) {
        std::printf("Error allocating memory for device interface list.\n");
        return false;
    }
    cr = CM_Get_Device_Interface_ListA(classId, nullptr, list.data(), length,
                                       CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr != CR_SUCCESS) {
        std::printf("Error 0x%x retrieving device interface list.\n", static_cast<unsigned>(cr));
        return false;
    }
    list.back() = '\0';
    const std::size_t firstLength = std::strlen(list.data());
    if (firstLength + 1 < list.size() && list[firstLength + 1] != '\0') {
        std::printf("Warning: More than one device interface instance found. \n"
                    "Selecting first matching device.\n\n");
    }
    if (capacity == 0) {
        return false;
    }
    if (firstLength + 1 > capacity) {
        std::memcpy(path, list.data(), capacity - 1);
        path[capacity - 1] = '\0';
        std::printf("Error: StringCchCopy failed with HRESULT 0x%x", 0x8007007Au);
        return false;
    }
    std::memcpy(path, list.data(), firstLength + 1);
    return true;
}

HANDLE AsioBrisel::openDevice() {
    char path[256] = {};
    if (!findDeviceInterface(GUID_DEVINTERFACE_BriselAudioBus, path, sizeof path)) {
        return INVALID_HANDLE_VALUE;
    }
    std::printf("DeviceName = (%s)\n", path);
    HANDLE handle =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        std::printf("Failed to open the device, error - %d", static_cast<int>(GetLastError()));
    } else {
        std::printf("Opened the device successfully.\n");
    }
    return handle;
}

void AsioBrisel::closeDevice() {
    if (isOpenHandle(deviceHandle)) {
        CloseHandle(deviceHandle);
    }
    deviceHandle = nullptr;
}

void AsioBrisel::reopenDevice() {
    closeDevice();
    deviceHandle = openDevice();
}

bool AsioBrisel::deviceValid() const {
    return isOpenHandle(deviceHandle);
}

bool AsioBrisel::readU32(DWORD code, uint32_t& value) {
    unsigned char out[4] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(deviceHandle, code, nullptr, 0, out, sizeof out, &returned, nullptr)) {
        return false;
    }
    value = static_cast<uint32_t>(out[0]) | (static_cast<uint32_t>(out[1]) << 8) |
            (static_cast<uint32_t>(out[2]) << 16) | (static_cast<uint32_t>(out[3]) << 24);
    return true;
}

ASIOBool AsioBrisel::init(void* /*sysHandle*/) {
    debugPrint("asio init.\n");
    if (deviceReady) {
        return ASIOTrue;
    }
    stop();
    reopenDevice();
    if (!deviceValid()) {
        deviceHandle = nullptr;
        debugPrint("%s\n", kGbkCannotOpenDevice);
        return ASIOFalse;
    }
    deviceReady = true;
    debugPrint("Init Ok!\n");
    return ASIOTrue;
}

ASIOError AsioBrisel::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    debugPrint("get Channels.\n");
    if (channelCountsKnown) {
        if (numInputChannels != nullptr) {
            *numInputChannels = inputChannelCount;
        }
        if (numOutputChannels != nullptr) {
            *numOutputChannels = outputChannelCount;
        }
        return ASE_OK;
    }
    reopenDevice();
    if (!deviceValid()) {
        deviceHandle = nullptr;
        debugPrint("getChannels Brisel Handle is Failed....");
    } else {
        unsigned char out[8] = {};
        DWORD returned = 0;
        if (!DeviceIoControl(deviceHandle, IOCTL_ASIO_GET_CHANNELS, nullptr, 0, out, sizeof out,
                             &returned, nullptr)) {
            debugPrint("send IOCTL_ASIO_GET_CHANNELS failed!!!!! 0x%x\n",
                       static_cast<unsigned>(GetLastError()));
        } else if (returned != 0) {
            uint32_t counts[2];
            std::memcpy(counts, out, sizeof counts);
            inputChannelCount = static_cast<int32_t>(counts[0]);
            outputChannelCount = static_cast<int32_t>(counts[1]);
            if (numInputChannels != nullptr) {
                *numInputChannels = inputChannelCount;
            }
            if (numOutputChannels != nullptr) {
                *numOutputChannels = outputChannelCount;
            }
            channelCountsKnown = true;
            return ASE_OK;
        }
    }
    channelCountsKnown = false;
    return ASE_HWMalfunction;
}

ASIOError AsioBrisel::getChannelInfo(ASIOChannelInfo* info) {
    debugPrint("getChannelInfo.\n");
    if (info == nullptr || info->channel < 0 || info->channel >= kMaxChannels) {
        return ASE_InvalidParameter;
    }
    info->type = ASIOSTInt32LSB;
    reopenDevice();
    if (!deviceValid()) {
        debugPrint("%s\n", kGbkInvalidHandle);
        return ASE_HWMalfunction;
    }
    uint32_t productId = 0;
    if (!readU32(GET_DEVICE_PID, productId)) {
        debugPrint("Failed to get  PID Failed: %d\n", static_cast<int>(GetLastError()));
        return ASE_HWMalfunction;
    }
    debugPrint("Brisel Device PID is: %d\n", static_cast<int>(productId));
    info->isActive = ASIOFalse;
    info->channelGroup = 0;
    const bool isInput = info->isInput != 0;
    const auto& list = isInput ? inputChannelList : outputChannelList;
    const int32_t count = isInput ? inputBufferCount : outputBufferCount;
    for (int32_t i = 0; i < count; ++i) {
        if (list[static_cast<std::size_t>(i)] == info->channel) {
            info->isActive = ASIOTrue;
            break;
        }
    }
    brisel::asio::channelName(productId, isInput, info->channel, info->name);
    return ASE_OK;
}

ASIOError AsioBrisel::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) {
    debugPrint("getBufferSize.\n");
    reopenDevice();
    if (!deviceValid()) {
        debugPrint("%s\n", kGbkInvalidHandle);
        return ASE_HWMalfunction;
    }
    uint32_t preferred = 0;
    if (!readU32(IOCTL_ASIO_BUFFER_SIZE, preferred)) {
        debugPrint("Failed to get buffer size Failed: %d\n", static_cast<int>(GetLastError()));
        return ASE_HWMalfunction;
    }
    if (minSize != nullptr) {
        *minSize = 32;
    }
    if (maxSize != nullptr) {
        *maxSize = 2048;
    }
    if (preferredSize != nullptr) {
        *preferredSize = static_cast<int32_t>(preferred);
    }
    if (granularity != nullptr) {
        *granularity = 16;
    }
    return ASE_OK;
}

ASIOError AsioBrisel::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    debugPrint("getLatencies.\n");
    const auto latencies = brisel::asio::latencies(currentSampleRate, bufferFrames);
    if (inputLatency != nullptr) {
        *inputLatency = latencies.input;
    }
    if (outputLatency != nullptr) {
        *outputLatency = latencies.output;
    }
    return ASE_OK;
}

ASIOError AsioBrisel::canSampleRate(ASIOSampleRate sampleRate) {
    return brisel::asio::canSampleRate(sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioBrisel::getSampleRate(ASIOSampleRate* sampleRate) {
    debugPrint("getSampleRate.\n");
    reopenDevice();
    if (!deviceValid()) {
        debugPrint("%s\n", kGbkInvalidHandle);
        return ASE_HWMalfunction;
    }
    uint32_t rate = 0;
    if (!readU32(IOCTL_ASIO_GET_SAMPLERATE, rate)) {
        debugPrint("Failed to get  Samplerate Failed: %d\n", static_cast<int>(GetLastError()));
        return ASE_HWMalfunction;
    }
    currentSampleRate = static_cast<double>(rate);
    if (sampleRate != nullptr) {
        *sampleRate = static_cast<double>(rate);
    }
    return ASE_OK;
}

ASIOError AsioBrisel::setSampleRate(ASIOSampleRate sampleRate) {
    debugPrint("ASIO  set Samplerate:  %d", brisel::asio::wholeRate(sampleRate));
    if (!brisel::asio::acceptsSampleRate(sampleRate)) {
        return ASE_NoClock;
    }
    currentSampleRate = sampleRate;
    timeSampleRate = sampleRate;
    pendingTimeFlags.fetch_or(kSampleRateChanged);
    ASIOCallbacks* callbacks = hostCallbacks;
    if (callbacks != nullptr && callbacks->sampleRateDidChange != nullptr) {
        callbacks->sampleRateDidChange(sampleRate);
    }
    return ASE_OK;
}

ASIOError AsioBrisel::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
    debugPrint("getClockSources.\n");
    if (clocks != nullptr) {
        *clocks = ASIOClockSource{};
        clocks->index = 0;
        clocks->associatedChannel = -1;
        clocks->associatedGroup = -1;
        clocks->isCurrentSource = ASIOTrue;
        std::snprintf(clocks->name, sizeof clocks->name, "%s", "Internal");
    }
    if (numSources != nullptr) {
        *numSources = 1;
    }
    return ASE_OK;
}

ASIOError AsioBrisel::setClockSource(int32_t reference) {
    debugPrint("setClockSource.\n");
    if (reference != 0) {
        return ASE_NotPresent;
    }
    pendingTimeFlags.fetch_or(kClockSourceChanged);
    return ASE_OK;
}

// ---------------------------------------------------------------------------------------
// Buffers

bool AsioBrisel::placeBuffer(ASIOBufferInfo& entry, bool& lowAddressMissing) {
    const bool isInput = entry.isInput != 0;
    int32_t& count = isInput ? inputBufferCount : outputBufferCount;
    const int32_t frames = bufferFrames;
    if (entry.channelNum < 0 || entry.channelNum >= kMaxChannels || count >= kMaxChannels ||
        frames <= 0) {
        return false;
    }
    const auto offsets = brisel::asio::halfOffsets(entry.channelNum, frames);
    const std::size_t bytes = static_cast<std::size_t>(frames) * 4;
    // The areas are the bus driver's; a channel must lie inside the area it reported.
    const uint64_t areaSize = isInput ? dataInShareMemSize : dataOutShareMemSize;
    if (areaSize != 0 && offsets.half1 + bytes > areaSize) {
        return false;
    }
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
    reopenDevice();
    if (!deviceValid()) {
        debugPrint("%s", kGbkInvalidHandle);
        return ASE_HWMalfunction;
    }
    unsigned char answer[32] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(deviceHandle, IOCTL_ASIO_GET_SHARED_BUFFERS, nullptr, 0, answer,
                         sizeof answer, &returned, nullptr)) {
        debugPrint("failed to set input buffers: 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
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
    dataInShareMemSize = readU64(answer + 16);
    dataOutShareMemSize = readU64(answer + 24);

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

    hostCallbacks = callbacks;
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

ASIOError AsioBrisel::start() {
    debugPrint("asio start.\n");
    pipeReadTheadClose();
    pipeReadThreadStart();
    if (hostCallbacks.load() == nullptr) {
        return ASE_NotPresent;
    }
    // A second start without stop: end the running stream's thread before its events are
    // replaced, so it never waits on a closed handle.
    if (streamEvents[0] != nullptr || streamEvents[1] != nullptr || streamEvents[2] != nullptr) {
        streaming = false;
        timerOff();
        closeStreamEvents();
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
    streaming = true;
    reopenDevice();
    if (!deviceValid()) {
        return ASE_HWMalfunction;
    }
    HANDLE handles[3] = {streamEvents[0], streamEvents[1], streamEvents[2]};
    unsigned char flag = 1;
    DWORD returned = 0;
    if (!DeviceIoControl(deviceHandle, IOCTL_ASIO_SET_EVENTS, handles, sizeof handles, &flag,
                         sizeof flag, &returned, nullptr)) {
        debugPrint("failed to set event: 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
    }
    Sleep(10);
    timerOn(this);
    if (!DeviceIoControl(deviceHandle, IOCTL_ASIO_START, nullptr, 0, nullptr, 0, &returned,
                         nullptr)) {
        debugPrint("failed to Start input buffers: 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
    }
    debugPrint("Start In..............!!!\n");
    return sendPanelStatus(1, 0);
}

ASIOError AsioBrisel::stop() {
    debugPrint("asio stop.\n");
    streaming = false;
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
    // On the audio thread (hardware stop) the thread is still running but no longer waits.
    closeStreamEvents();
    return ASE_OK;
}

void AsioBrisel::publishPosition(double position, uint64_t time) {
    const uint32_t sequence = positionSequence.load(std::memory_order_relaxed);
    positionSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    currentPosition.store(position, std::memory_order_relaxed);
    switchTime.store(time, std::memory_order_relaxed);
    positionSequence.store(sequence + 2, std::memory_order_release);
}

void AsioBrisel::readPosition(double& position, uint64_t& time) const {
    for (;;) {
        const uint32_t before = positionSequence.load(std::memory_order_acquire);
        position = currentPosition.load(std::memory_order_relaxed);
        time = switchTime.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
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

void AsioBrisel::timerOn(AsioBrisel* driver) {
    audioThreadDriver = driver;
    audioThreadStop = false;
    if (HANDLE running = ASIOThreadHandle; running != nullptr) {
        debugPrint("ASIOThreadHandle is not NULL!\n");
        if (WaitForSingleObject(running, 2000) != WAIT_OBJECT_0) {
            debugPrint("Timer On Func!\n");
            return; // still running: it serves the new driver
        }
        // It had ended (a hardware stop): release it and start afresh.
        CloseHandle(running);
        ASIOThreadHandle = nullptr;
        audioThreadStop = false;
    }
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, asioAudioThread, nullptr, 0, &threadId);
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
    if (brisel::asio::diagnosticThread() == DiagnosticThread::audio) {
        // The thread ends itself; whoever starts or stops next releases its handle.
        return;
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
            WaitForMultipleObjects(3, driver->streamEvents.data(), FALSE, kPipeWaitStepMs);
        if (!driver->streaming) {
            audioThreadStop = true;
            break;
        }
        if (result == WAIT_TIMEOUT) {
            continue;
        }
        if (result == WAIT_OBJECT_0 + 2) {
            debugPrint("Hardware Stop! Envent is %d\n", 2);
            driver->hardwareStop();
            audioThreadStop = true;
            break;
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
    streaming = false;
    disposeBuffers();
    stop();
    // Cleared before the host hears of it: a host that answers at once, or from another
    // thread, creates buffers anew and its new callbacks must survive.
    ASIOCallbacks* callbacks = hostCallbacks.exchange(nullptr);
    if (callbacks != nullptr && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
    return ASE_OK;
}

// ---------------------------------------------------------------------------------------
// Panel pipes

ASIOError AsioBrisel::sendPanelStatus(uint32_t asioStatus, uint32_t openPannel) {
    HANDLE pipe = CreateFileA(kPanelStatusPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    const bool fromControlPanel = openPannel != 0;
    if (pipe == INVALID_HANDLE_VALUE) {
        if (fromControlPanel) {
            debugPrint("Failed to connect to the pipe.\n");
            return ASE_InvalidParameter;
        }
        return ASE_OK; // no panel running: start goes on, the destructor says nothing
    }
    if (asioStatus == 0 || fromControlPanel) {
        debugPrint("Connected to the pipe.\n");
    }
    const PanelStatusMessage message{lastBufferSize, 1024, 44100, asioStatus, openPannel};
    unsigned char bytes[sizeof message];
    const uint32_t fields[5] = {message.usb_buffer, message.asio_buffer, message.sampleRate,
                                message.asioStatus, message.openPannel};
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            bytes[i * 4 + b] = static_cast<unsigned char>(fields[i] >> (8 * b));
        }
    }
    DWORD written = 0;
    if (!WriteFile(pipe, bytes, sizeof bytes, &written, nullptr) || written != sizeof bytes) {
        debugPrint("Failed to write to the pipe: %d\n", static_cast<int>(GetLastError()));
        CloseHandle(pipe);
        return ASE_InvalidParameter;
    }
    if (!CloseHandle(pipe)) {
        debugPrint("Failed to close the pipe: %d\n", static_cast<int>(GetLastError()));
        return ASE_InvalidParameter;
    }
    return ASE_OK;
}

ASIOError AsioBrisel::controlPanel() {
    debugPrint("controlPanel.\n");
    const ASIOError sent = sendPanelStatus(1, 1);
    if (sent != ASE_OK) {
        return ASE_InvalidParameter;
    }
    pipeReadTheadClose();
    pipeReadThreadStart();
    return ASE_OK;
}

void AsioBrisel::pipeReadThreadStart() {
    pipeThreadDriver = this;
    debugPrint("ASIO waiting Pannel \n");
    if (pipeReadThreadHandle != nullptr) {
        debugPrint("pipeReadThreadHandle is not NULL!\n");
        pipeReadTheadClose();
    }
    // Lets a closing caller end the thread's wait at once instead of after its step.
    pipeStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    pipeRun = true;
    DWORD threadId = 0;
    pipeReadThreadHandle = CreateThread(nullptr, 0, pipeReadThread, this, 0, &threadId);
    if (pipeReadThreadHandle != nullptr) {
        debugPrint("pipeReadThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
        std::printf("Thread created successfully. Thread ID: %d\n", static_cast<int>(threadId));
    } else {
        std::printf("Failed to create thread. Error: %d\n", static_cast<int>(GetLastError()));
        pipeRun = false;
        if (pipeStopEvent != nullptr) {
            CloseHandle(pipeStopEvent);
            pipeStopEvent = nullptr;
        }
    }
}

void AsioBrisel::pipeReadTheadClose() {
    debugPrint("pipeReadTheadClose call!\n");
    pipeRun = false;
    if (brisel::asio::diagnosticThread() == DiagnosticThread::pipe) {
        // On the pipe thread itself: it is ending; the host's thread releases its handle.
        debugPrint("pipeReadTheadClose call!\n");
        return;
    }
    if (pipeReadThreadHandle != nullptr) {
        debugPrint("Cancel IO call!\n");
        if (pipeStopEvent != nullptr) {
            SetEvent(pipeStopEvent);
        }
        debugPrint("WaitForSingleObject call!\n");
        WaitForSingleObject(pipeReadThreadHandle, INFINITE);
        debugPrint("CloseHandle call!\n");
        CloseHandle(pipeReadThreadHandle);
        pipeReadThreadHandle = nullptr;
    }
    if (pipeStopEvent != nullptr) {
        CloseHandle(pipeStopEvent);
        pipeStopEvent = nullptr;
    }
    debugPrint("pipeReadTheadClose call!\n");
}

DWORD WINAPI AsioBrisel::pipeReadThread(LPVOID parameter) {
    brisel::asio::setDiagnosticThread(DiagnosticThread::pipe);
    // The driver that started this run; it waits for the run to end before it goes.
    auto* driver = static_cast<AsioBrisel*>(parameter);
    HANDLE connectEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (connectEvent == nullptr) {
        debugPrint("Failed to create event: %d\n", static_cast<int>(GetLastError()));
        driver->pipeRun = false;
        return 0;
    }
    debugPrint("pipeReadThread start.\n");
    HANDLE pipe = CreateNamedPipeA(kResetRequestPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 1024, 1024, 1000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        debugPrint("Failed to create the pipe: %d\n", static_cast<int>(GetLastError()));
        CloseHandle(connectEvent);
        driver->pipeRun = false;
        return static_cast<DWORD>(-998);
    }
    debugPrint("Pipe Created, Waiting for client connection...\n");

    const HANDLE waits[2] = {connectEvent, driver->pipeStopEvent};
    const DWORD waitCount = waits[1] != nullptr ? 2 : 1;
    OVERLAPPED overlapped{};
    bool pending = false;
    while (driver->pipeRun) {
        if (!pending) {
            overlapped = OVERLAPPED{};
            overlapped.hEvent = connectEvent;
            ResetEvent(connectEvent);
            if (ConnectNamedPipe(pipe, &overlapped)) {
                debugPrint("Client connected immediately.\n");
                continue;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_PIPE_CONNECTED) {
                debugPrint("Client already connected.\n");
                // Paced so a client that keeps its end open costs nothing.
                if (waitCount == 2) {
                    WaitForSingleObject(waits[1], kConnectedPaceMs);
                } else {
                    Sleep(kConnectedPaceMs);
                }
                continue;
            }
            if (error != ERROR_IO_PENDING) {
                debugPrint("Failed to connect to the pipe: %d\n", static_cast<int>(error));
                break;
            }
            pending = true;
        }
        const DWORD result = WaitForMultipleObjects(waitCount, waits, FALSE, kPipeWaitStepMs);
        if (result == WAIT_TIMEOUT) {
            continue; // the pending connection stays pending
        }
        if (result == WAIT_OBJECT_0 + 1) {
            break; // asked to end; the pending connection is cancelled below
        }
        if (result != WAIT_OBJECT_0) {
            debugPrint("Wait failed: %d\n", static_cast<int>(GetLastError()));
            break;
        }
        pending = false;
        DWORD unused = 0;
        if (!GetOverlappedResult(pipe, &overlapped, &unused, FALSE)) {
            // A cancelled or failed connect is no request.
            debugPrint("Failed to connect to the pipe: %d\n", static_cast<int>(GetLastError()));
            break;
        }
        debugPrint("Client connected.\n");
        ASIOCallbacks* callbacks = driver->hostCallbacks;
        if (driver->pipeRun && callbacks != nullptr && callbacks->asioMessage != nullptr) {
            callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
    }
    if (pending) {
        CancelIoEx(pipe, &overlapped);
        DWORD unused = 0;
        GetOverlappedResult(pipe, &overlapped, &unused, TRUE);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    CloseHandle(connectEvent);
    driver->pipeReadTheadClose();
    debugPrint("pipeReadThead exit.\n");
    return 0;
}

// ---------------------------------------------------------------------------------------
// Exports

namespace {
constexpr const char* kModuleName = "BriselASIO.dll";
constexpr const char* kDriverKeyName = "Brisel Audio";

void showFailure(const char* format, LONG result, const char* caption) {
    char text[128] = {};
    std::snprintf(text, sizeof text, format, static_cast<int>(result));
    MessageBoxA(nullptr, text, caption, MB_OK);
}
} // namespace

extern "C" HRESULT DllRegisterServer() {
    const LONG rc = brisel::asio::RegisterAsioDriver(CLSID_BriselASIO, kModuleName, kDriverKeyName,
                                                     "Brisel Audio", "Apartment");
    if (rc == 0) {
        return S_OK;
    }
    showFailure("Register Server failed ! (%d)", rc, "Brisel Audio Driver");
    return -1;
}

extern "C" HRESULT DllUnregisterServer() {
    const LONG rc =
        brisel::asio::UnregisterAsioDriver(CLSID_BriselASIO, kModuleName, kDriverKeyName);
    if (rc == 0) {
        return S_OK;
    }
    showFailure("Unregister Server failed ! (%d)", rc, "ASIO  I/O Driver");
    return -1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}
