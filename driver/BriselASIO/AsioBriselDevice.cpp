/*
 * Finds and opens the bus driver's device and answers the host's questions about channels, buffer
 * sizes, latency, sample rate and clock. A query that needs the device calls reopenDevice, checks
 * deviceValid and then sends its request, so it works even after stop has closed the handle.
 * Channel counts are kept once the device has given them, while latencies and clock sources are
 * answered without the device. Rate and clock changes reach the audio thread through atomics,
 * which the buffer switch with time info picks up.
 */
#include "AsioBrisel.h"

#include "AsioBriselGlobals.h"
#include "asiologic.h"
#include "debugPrint.h"

#include <cfgmgr32.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

using brisel::asio::debugPrint;
using brisel::asio::isOpenHandle;
using brisel::asio::kGbkCannotOpenDevice;
using brisel::asio::kGbkInvalidHandle;
using brisel::asio::kMaxChannels;

// ---------------------------------------------------------------------------------------
// Device access

bool AsioBrisel::findDeviceInterface(const GUID& interfaceClass, char* path, ULONG capacity) {
    ULONG length = 0;
    // The configuration manager call takes a non-const pointer, though the class id is only an
    // input.
    auto* classId = const_cast<GUID*>(&interfaceClass);
    CONFIGRET cr = CM_Get_Device_Interface_List_SizeA(&length, classId, nullptr,
                                                      CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr != CR_SUCCESS) {
        std::printf("Error 0x%x retrieving device interface list size.\n",
                    static_cast<unsigned>(cr));
        return false;
    }
    // The list is a run of zero-terminated strings closed by one more zero, so a length of 1 is an
    // empty list.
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
    // A device that arrives after the size was asked can make the list outgrow the buffer; the
    // call then fails and so does the search.
    cr = CM_Get_Device_Interface_ListA(classId, nullptr, list.data(), length,
                                       CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr != CR_SUCCESS) {
        std::printf("Error 0x%x retrieving device interface list.\n", static_cast<unsigned>(cr));
        return false;
    }
    // Guarantees that strlen below stops inside the buffer.
    list.back() = '\0';
    const std::size_t firstLength = std::strlen(list.data());
    // One path "abc" fills 5 bytes: firstLength is 3 and list[4] is the closing zero. With a
    // second path, list[4] is its first character instead.
    if (firstLength + 1 < list.size() && list[firstLength + 1] != '\0') {
        std::printf("Warning: More than one device interface instance found. \n"
                    "Selecting first matching device.\n\n");
    }
    if (capacity == 0) {
        return false;
    }
    // The terminator needs room too: with a capacity of 256, a path of 255 characters fits, and
    // one of 256 is cut to 255 and reported as a failure.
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
    // Opened with shared access because reopenDevice opens a second handle while the first is
    // still open.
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
    // Null marks the handle as released, so a second close does nothing.
    deviceHandle = nullptr;
}

// The new handle is open before the old one closes: the device holds a host's stream for as
// long as the host has a handle, and a reopen while streaming must not look like its end.
void AsioBrisel::reopenDevice() {
    const HANDLE fresh = openDevice();
    closeDevice();
    // This may be INVALID_HANDLE_VALUE: the old handle is gone even when the open failed, so
    // callers check deviceValid before sending a request.
    deviceHandle = fresh;
}

bool AsioBrisel::deviceValid() const {
    return isOpenHandle(deviceHandle);
}

// Sends a request without input and reads a 32-bit answer. On failure value is left as it was and
// GetLastError still holds the reason, which the callers log.
bool AsioBrisel::readU32(DWORD code, uint32_t& value) {
    unsigned char out[4] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(deviceHandle, code, nullptr, 0, out, sizeof out, &returned, nullptr)) {
        return false;
    }
    // Lowest byte first: 44 AC 00 00 in hex gives 0xAC44, or 44100. The casts come before the
    // shifts because a byte of 0x80 or more, promoted to int, would be shifted into the sign bit.
    value = static_cast<uint32_t>(out[0]) | (static_cast<uint32_t>(out[1]) << 8) |
            (static_cast<uint32_t>(out[2]) << 16) | (static_cast<uint32_t>(out[3]) << 24);
    return true;
}

ASIOBool AsioBrisel::init(void* /*sysHandle*/) {
    debugPrint("asio init.\n");
    // A repeated init succeeds at once and leaves a running stream alone. After a failed one
    // deviceReady is still false, so the host can try again.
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
    // createBuffers does not ask for init, so the state may already be past loaded. Entering
    // initialised from there would drop the host's callbacks.
    if (lifecycle == Lifecycle::loaded) {
        enter(Lifecycle::initialised);
    }
    debugPrint("Init Ok!\n");
    return ASIOTrue;
}

ASIOError AsioBrisel::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    debugPrint("get Channels.\n");
    // Once known, the counts are returned without touching the device or its handle.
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
            // The answer holds two 32-bit counts, inputs first and outputs second.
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
    // Active means that placeBuffer gave the channel a buffer. Only the first count slots are
    // valid, since disposeBuffers resets the count but leaves old numbers in the list. With
    // outputs 0 and 3 created, the list starts 0, 3 and the count is 2: channel 3 is active,
    // channel 1 is not.
    for (int32_t i = 0; i < count; ++i) {
        if (list[static_cast<std::size_t>(i)] == info->channel) {
            info->isActive = ASIOTrue;
            break;
        }
    }
    // The name depends on the product id, which is why this query needs the device at all.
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
    // Must agree with kMaxBufferFrames, above which createBuffers refuses the size.
    if (maxSize != nullptr) {
        *maxSize = 2048;
    }
    // Of the four values only this one comes from the device; the others are fixed.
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
    // Uses the stored values, so until a rate or buffer size has been set the result is for 44100
    // Hz and 256 frames.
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
    // The qualified name matters: unqualified, it would find this method and call itself without
    // end.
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
    // Stored even when the caller passes null, so later latencies follow the device's rate.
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
    // Stored before the flag is raised: the audio thread takes the flags first and then reads this
    // rate, so the other order could announce a change with the old rate.
    timeSampleRate = sampleRate;
    pendingTimeFlags.fetch_or(kSampleRateChanged);
    // Read once into a local, because a hardware stop on the audio thread can clear hostCallbacks
    // between the check and the call.
    ASIOCallbacks* callbacks = hostCallbacks;
    if (callbacks != nullptr && callbacks->sampleRateDidChange != nullptr) {
        // Runs inside this call, so the host hears of the new rate before setSampleRate returns.
        callbacks->sampleRateDidChange(sampleRate);
    }
    return ASE_OK;
}

ASIOError AsioBrisel::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
    debugPrint("getClockSources.\n");
    if (clocks != nullptr) {
        *clocks = ASIOClockSource{};
        // The one source has index 0, the only reference that setClockSource accepts.
        clocks->index = 0;
        // -1 says that the clock belongs to no channel, and the next line says the same for the
        // group.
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
    // There is nothing to switch; the flag only tells the host, in the time info of a later buffer
    // switch, which clears it after the callback.
    pendingTimeFlags.fetch_or(kClockSourceChanged);
    return ASE_OK;
}
