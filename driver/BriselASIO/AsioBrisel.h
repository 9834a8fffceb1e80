#pragma once
// The device's ASIO driver object. All IASIO calls come from the host's thread; the audio
// thread and the reset-request pipe thread reach the object only through the atomics
// below, and both are ended before the object goes.

#include <windows.h>

#include "asiotypes.h"
#include "combase.h"
#include "iasio.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// {4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}
inline constexpr CLSID CLSID_BriselASIO = {
    0x4C4C95D3, 0xDAED, 0x4054, {0xAF, 0xAE, 0x0E, 0xE8, 0xA8, 0x16, 0x6D, 0x91}};

// {6EB9AB90-B331-4508-B903-48AAA26EA4F1}
inline constexpr GUID GUID_DEVINTERFACE_BriselAudioBus = {
    0x6EB9AB90, 0xB331, 0x4508, {0xB9, 0x03, 0x48, 0xAA, 0xA2, 0x6E, 0xA4, 0xF1}};

// Request codes of the bus driver that the driver sends.
inline constexpr DWORD IOCTL_ASIO_START = 0xFFDC2000;
inline constexpr DWORD IOCTL_ASIO_STOP = 0xFFDC2004;
inline constexpr DWORD IOCTL_ASIO_SET_EVENTS = 0xFFDC2008;
inline constexpr DWORD IOCTL_ASIO_BUFFER_SIZE = 0xFFDC2014;
inline constexpr DWORD IOCTL_ASIO_GET_CHANNELS = 0xFFDC2018;
inline constexpr DWORD IOCTL_ASIO_GET_SAMPLERATE = 0xFFDC2020;
inline constexpr DWORD IOCTL_ASIO_GET_SHARED_BUFFERS = 0xFFDC2030;
inline constexpr DWORD GET_DEVICE_PID = 0xFFDC2084;

inline constexpr const char* kPanelStatusPipe = "\\\\.\\pipe\\BriselASIOToPannel";
inline constexpr const char* kResetRequestPipe = "\\\\.\\pipe\\BriselPannelToASIO";

#pragma pack(push, 1)
struct PanelStatusMessage {
    uint32_t usb_buffer;
    uint32_t asio_buffer;
    uint32_t sampleRate;
    uint32_t asioStatus;
    uint32_t openPannel;
};
#pragma pack(pop)
static_assert(sizeof(PanelStatusMessage) == 20);

CUnknown* createDriverObject(IUnknown* outer, HRESULT* phr);

extern "C" {
BRISEL_ASIO_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer();
BRISEL_ASIO_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer();
BRISEL_ASIO_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
}

class AsioBrisel;

// Where the host has taken the driver object. Only AsioBrisel::enter changes it, and every
// thread, event and handle the driver holds belongs to one of these (or to the pipe thread's
// own run below): leaving a state releases what it owned.
enum class Lifecycle : uint8_t {
    loaded,          // constructed; nothing open
    initialised,     // init succeeded (the device answered)
    buffersPrepared, // createBuffers placed the buffers and took the host's callbacks
    running,         // start created the stream events; the audio thread serves them
};

// One run of the reset-request pipe thread. A run owns its thread, its stop event and its
// run flag, so a run that ends itself (or is ended from its own thread, when a host answers
// the reset request inline) can never clear the flag of the run that replaced it.
struct PipeThreadRun {
    AsioBrisel* driver = nullptr;
    HANDLE pipeReadThreadHandle = nullptr;
    HANDLE stopEvent = nullptr; // ends the thread's wait at once
    std::atomic<DWORD> threadId{0};
    std::atomic<bool> pipeRun{false};
};

class AsioBrisel : public IASIO, public CUnknown {
public:
    AsioBrisel(IUnknown* outer, HRESULT* phr);
    ~AsioBrisel() override;
    AsioBrisel(const AsioBrisel&) = delete;
    AsioBrisel& operator=(const AsioBrisel&) = delete;

    // IUnknown of the IASIO part: forwarded to the owner.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    ASIOBool init(void* sysHandle) override;
    ASIOError getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    ASIOError getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* opt) override;
    ASIOError outputReady() override;

    // Audio thread.
    static void timerOn(AsioBrisel* driver);
    static void timerOff();
    static DWORD WINAPI asioAudioThread(LPVOID);
    void driverBufferSwitch(int32_t index);
    void driverBufferSwitchTimeInfo(int32_t index);
    ASIOError hardwareStop();
    static void nanosecondClock(ASIOTimeStamp* stamp);
    static bool onAudioThread();

    // Panel pipes.
    ASIOError sendPanelStatus(uint32_t asioStatus, uint32_t openPannel);
    void pipeReadThreadStart();
    void pipeReadTheadClose();
    static DWORD WINAPI pipeReadThread(LPVOID);
    void takeConnection(PipeThreadRun& run, bool& connectionTaken);

    Lifecycle lifecycleState() const { return lifecycle; }

private:
    // Device access.
    static bool findDeviceInterface(const GUID& interfaceClass, char* path, ULONG capacity);
    static HANDLE openDevice();
    void reopenDevice();
    bool deviceValid() const;
    void closeDevice();
    bool readU32(DWORD code, uint32_t& value);

    // The one place where the lifecycle changes; it publishes streaming and the host's
    // callbacks to the driver's threads along with it.
    void enter(Lifecycle next, ASIOCallbacks* callbacks = nullptr);
    Lifecycle withoutBuffers() const {
        return deviceReady ? Lifecycle::initialised : Lifecycle::loaded;
    }
    // Leaves running: ends the audio thread and closes the events (the device untouched).
    void endStream();
    void endPipeRun(PipeThreadRun& run);
    void reapEndingPipeRuns();
    void closeStreamEvents();
    void publishPosition(double position, uint64_t time);
    void readPosition(double& position, uint64_t& time) const;
    bool placeBuffer(ASIOBufferInfo& entry, bool& lowAddressMissing);

    using BufferPair = std::array<void*, 2>;

    HANDLE deviceHandle = nullptr;
    bool deviceReady = false;
    bool channelCountsKnown = false;
    int32_t inputChannelCount = 0;
    int32_t outputChannelCount = 0;
    std::atomic<bool> streaming{false};
    std::array<HANDLE, 3> streamEvents{};
    std::atomic<ASIOCallbacks*> hostCallbacks{nullptr};
    std::atomic<double> currentSampleRate{44100.0};
    std::atomic<int32_t> bufferFrames{256};
    std::atomic<int32_t> currentHalf{0};
    // Position and switch time are published together (sequence counter, no lock) so the
    // host never sees one switch's position with another's time.
    std::atomic<uint32_t> positionSequence{0};
    std::atomic<double> currentPosition{0};
    std::atomic<uint64_t> switchTime{0};
    std::atomic<bool> useTimeInfo{false};
    std::atomic<bool> readTimeCode{false};
    // Only the audio thread writes it while streaming; changes from the host thread wait in
    // pendingTimeFlags until the next switch.
    ASIOTime timeRecord{};
    std::atomic<uint32_t> pendingTimeFlags{0};
    std::atomic<double> timeSampleRate{0};
    char* dataInShareMemPointer = nullptr;
    char* dataOutShareMemPointer = nullptr;
    std::array<BufferPair, 128> inputBuffers{};
    std::array<BufferPair, 128> outputBuffers{};
    std::array<int32_t, 128> inputChannelList{};
    std::array<int32_t, 128> outputChannelList{};
    int32_t inputBufferCount = 0;
    int32_t outputBufferCount = 0;
    std::atomic<Lifecycle> lifecycle{Lifecycle::loaded};
    // The pipe thread's current run (serving, or ended by itself), and runs that were asked
    // to end from their own thread and are released by the next close on another thread.
    std::unique_ptr<PipeThreadRun> pipeThread;
    std::vector<std::unique_ptr<PipeThreadRun>> endingPipeThreads;
};
