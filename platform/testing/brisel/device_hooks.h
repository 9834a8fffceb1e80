#pragma once
// How long device opens and requests wait for the device's answer. The product's limit is a
// second; a test about what a device answers (not how fast the machine runs it) gives it
// more, so a busy machine does not turn an answer into a time-out.

#include <chrono>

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

} // namespace brisel::testing
