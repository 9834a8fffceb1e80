#pragma once
// What the driver's tests share: a driver object created the way hosts create it, a host
// whose callbacks record what the driver hands them, and the panel-side peers of the two
// pipes (the panel's status server and its reset-request client).

#include <windows.h>

#include "AsioBrisel.h"
#include "brisel/wait_until.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brisel::asio::testing {

using brisel::testing::waitUntil;

// The driver through its class factory, released at the end of the scope.
class Driver {
public:
    Driver() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(DllGetClassObject(CLSID_BriselASIO, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
                  S_OK);
        if (factory != nullptr) {
            EXPECT_EQ(factory->CreateInstance(nullptr, CLSID_BriselASIO,
                                              reinterpret_cast<void**>(&asio_)),
                      S_OK);
            factory->Release();
        }
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver() { release(); }

    IASIO* operator->() const { return asio_; }
    IASIO* get() const { return asio_; }
    void release() {
        if (asio_ != nullptr) {
            asio_->Release();
            asio_ = nullptr;
        }
    }

private:
    IASIO* asio_ = nullptr;
};

// A host's callbacks. The driver calls them on its own threads, so everything recorded is
// atomic or behind a short lock.
struct RecordingHost {
    static inline std::atomic<bool> supportsTimeInfo{true};
    static inline std::atomic<int> switches{0};
    static inline std::atomic<int> plainSwitches{0};
    static inline std::atomic<int> resetRequests{0};
    static inline std::atomic<int> rateChangedSwitches{0};
    static inline std::atomic<int> clockChangedSwitches{0};
    static inline std::atomic<double> lastRateDidChange{0};
    static inline std::mutex mutex;
    static inline std::vector<int32_t> halves;
    static inline std::vector<std::thread::id> switchThreads; // one per entry of halves
    static inline std::vector<AsioTimeInfo> timeInfos;
    static inline std::vector<ASIOTimeCode> timeCodes;
    static inline std::atomic<IASIO*> positionProbe{nullptr};
    static inline std::vector<ASIOSamples> probedPositions;

    static void reset() {
        supportsTimeInfo = true;
        switches = plainSwitches = resetRequests = rateChangedSwitches = clockChangedSwitches = 0;
        lastRateDidChange = 0;
        const std::lock_guard lock(mutex);
        halves.clear();
        switchThreads.clear();
        timeInfos.clear();
        timeCodes.clear();
        probedPositions.clear();
    }

    static void recordHalf(int32_t index) {
        const std::lock_guard lock(mutex);
        halves.push_back(index);
        switchThreads.push_back(std::this_thread::get_id());
    }

    static void bufferSwitch(int32_t index, ASIOBool) {
        recordHalf(index);
        ++plainSwitches;
        ++switches;
    }
    static void sampleRateDidChange(ASIOSampleRate rate) { lastRateDidChange = rate; }
    static int32_t asioMessage(int32_t selector, int32_t, void*, double*) {
        if (selector == kAsioSupportsTimeInfo) {
            return supportsTimeInfo ? 1 : 0;
        }
        if (selector == kAsioResetRequest) {
            ++resetRequests;
            return 1;
        }
        return 0;
    }
    static ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool) {
        {
            const std::lock_guard lock(mutex);
            halves.push_back(index);
            switchThreads.push_back(std::this_thread::get_id());
            timeInfos.push_back(params->timeInfo);
            timeCodes.push_back(params->timeCode);
        }
        if ((params->timeInfo.flags & kSampleRateChanged) != 0) {
            ++rateChangedSwitches;
        }
        if ((params->timeInfo.flags & kClockSourceChanged) != 0) {
            ++clockChangedSwitches;
        }
        ++switches;
        return params;
    }

    static inline ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage,
                                          bufferSwitchTimeInfo};
};

// The panel's end of "\\.\pipe\BriselASIOToPannel": takes one message per connection. The
// driver does not retry a pipe without a listening instance, and a host sends its messages
// back to back, so the server keeps several instances listening ahead and reads them oldest
// first, which is the order the clients took them in.
class PanelStatusServer {
public:
    PanelStatusServer() {
        stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (std::size_t i = 0; i < kListeningAhead; ++i) {
            instances_.push_back(makeInstance());
        }
        thread_ = std::thread([this] { serve(); });
    }
    PanelStatusServer(const PanelStatusServer&) = delete;
    PanelStatusServer& operator=(const PanelStatusServer&) = delete;
    ~PanelStatusServer() {
        SetEvent(stopEvent_);
        thread_.join();
        for (HANDLE instance : instances_) {
            CloseHandle(instance);
        }
        CloseHandle(stopEvent_);
    }

    std::vector<std::vector<uint8_t>> messages() const {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    bool waitForMessages(std::size_t count) const {
        return waitUntil([&] { return messages().size() >= count; });
    }

    // {usb_buffer, asio_buffer, sampleRate, asioStatus, openPannel}
    static std::array<uint32_t, 5> decode(const std::vector<uint8_t>& bytes) {
        std::array<uint32_t, 5> values{};
        if (bytes.size() == 20) {
            for (std::size_t i = 0; i < 5; ++i) {
                values[i] = static_cast<uint32_t>(bytes[4 * i]) |
                            (static_cast<uint32_t>(bytes[4 * i + 1]) << 8) |
                            (static_cast<uint32_t>(bytes[4 * i + 2]) << 16) |
                            (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
            }
        }
        return values;
    }

private:
    static constexpr std::size_t kListeningAhead = 4;

    static HANDLE makeInstance() {
        const HANDLE pipe =
            CreateNamedPipeA(kPanelStatusPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                             PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
        return pipe;
    }

    // Whether the oldest instance has its client; false once the server stops.
    bool waitForClient(HANDLE pipe, HANDLE connected) const {
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected;
        ResetEvent(connected);
        if (ConnectNamedPipe(pipe, &overlapped) != 0 || GetLastError() == ERROR_PIPE_CONNECTED) {
            return true;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        const HANDLE waits[2] = {connected, stopEvent_};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
            return false;
        }
        DWORD unused = 0;
        return GetOverlappedResult(pipe, &overlapped, &unused, FALSE) != 0;
    }

    void serve() {
        const HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        while (waitForClient(instances_.front(), connected)) {
            std::vector<uint8_t> buffer(1024);
            DWORD read = 0;
            if (ReadFile(instances_.front(), buffer.data(), 1024, &read, nullptr)) {
                buffer.resize(read);
                const std::lock_guard lock(mutex_);
                messages_.push_back(buffer);
            }
            CloseHandle(instances_.front());
            instances_.pop_front();
            instances_.push_back(makeInstance());
        }
        CloseHandle(connected);
    }

    HANDLE stopEvent_ = nullptr;
    std::deque<HANDLE> instances_; // oldest first; only the server thread touches it
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> messages_;
    std::thread thread_;
};

// The panel's settings dialog asking the driver to make the host reset: connect to
// "\\.\pipe\BriselPannelToASIO", write "1", close.
inline bool sendPipeToAsio() {
    HANDLE pipe = CreateFileA(kResetRequestPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(pipe, "1", 1, &written, nullptr) != 0;
    CloseHandle(pipe);
    return ok;
}

} // namespace brisel::asio::testing
