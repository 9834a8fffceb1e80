#pragma once
// How long device opens and requests wait for the device's answer. The product's limit is a
// second; a test about what a device answers (not how fast the machine runs it) gives it
// more, so a busy machine does not turn an answer into a time-out.

#include "brisel/wait_until.h"

#include <chrono>
#include <functional>

namespace brisel::testing {

void setDeviceAnswerLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds deviceAnswerLimit();

// While it lives, devices get `limit` to answer in; the limit before comes back afterwards.
class DeviceAnswerLimit {
public:
    explicit DeviceAnswerLimit(std::chrono::milliseconds limit = std::chrono::seconds(60))
        : previous_(deviceAnswerLimit()) {
        setDeviceAnswerLimit(limit);
    }
    DeviceAnswerLimit(const DeviceAnswerLimit&) = delete;
    DeviceAnswerLimit& operator=(const DeviceAnswerLimit&) = delete;
    ~DeviceAnswerLimit() { setDeviceAnswerLimit(previous_); }

private:
    std::chrono::milliseconds previous_;
};

// Runs in an open right after its connect succeeded, given the deadline that the connect
// and the handshake share, so a test can have the connect end as late as it likes. An empty
// function removes it; set it before the open starts and remove it after the open is done.
void setDeviceConnectHook(std::function<void(std::chrono::steady_clock::time_point)> hook);

// While it lives, every open's connect ends only once the open's limit has run out.
class ConnectTakesTheWholeLimit {
public:
    ConnectTakesTheWholeLimit() {
        setDeviceConnectHook([](WaitClock::time_point deadline) {
            // The clock itself is the peer here: nothing but time has to pass.
            (void)waitUntil([deadline] { return WaitClock::now() >= deadline; },
                            deadline + kDefaultPatience);
        });
    }
    ConnectTakesTheWholeLimit(const ConnectTakesTheWholeLimit&) = delete;
    ConnectTakesTheWholeLimit& operator=(const ConnectTakesTheWholeLimit&) = delete;
    ~ConnectTakesTheWholeLimit() { setDeviceConnectHook({}); }
};

} // namespace brisel::testing
