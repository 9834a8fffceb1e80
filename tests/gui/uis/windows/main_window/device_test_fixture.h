#pragma once
// A private runtime folder with simulated bus devices served in-process, and the bytes the
// panel's connection sent to them.

#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "gui/uis/windows/main_window/IoControl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace device_test {

using Bytes = std::vector<uint8_t>;

inline Bytes to_bytes(const std::vector<std::byte>& bytes) {
    Bytes out;
    out.reserve(bytes.size());
    for (std::byte b : bytes) {
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

// A frame of 37 bytes that starts with prefix and is zero after it.
inline Bytes frame_starting(std::initializer_list<uint8_t> prefix) {
    Bytes frame(USB_CONTROL_FRAME_SIZE, 0);
    std::copy(prefix.begin(), prefix.end(), frame.begin());
    return frame;
}

// A connection that counts its pauses after frame writes instead of sleeping.
class CountingConnection : public BriselIoControl {
public:
    int pauses = 0;

protected:
    void pause_after_write() override { ++pauses; }
};

struct Request {
    uint32_t code;
    Bytes input;
    uint32_t outLength;
    bool ok;
};

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() { BriselIoControl::forgetReportedPaths(); }

    brisel::busdriver::Device& startDevice(unsigned bus = 0) {
        brisel::busdriver::DeviceOptions options;
        options.bus = bus;
        auto device = std::make_unique<brisel::busdriver::Device>(options);
        device->start();
        auto& ref = *device;
        devices_[bus] = std::move(device);
        return ref;
    }

    brisel::busdriver::Device& device(unsigned bus = 0) { return *devices_.at(bus); }

    // The requests a device received, oldest first.
    std::vector<Request> requests(unsigned bus = 0) {
        std::vector<Request> out;
        for (const auto& entry : device(bus).log()) {
            out.push_back({entry.code, to_bytes(entry.input), entry.outLength, entry.ok});
        }
        return out;
    }

    // A connection opened on the first device, its console lines swallowed.
    std::unique_ptr<CountingConnection> openConnection() {
        auto connection = std::make_unique<CountingConnection>();
        ::testing::internal::CaptureStdout();
        const bool opened = connection->createDevice();
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(opened);
        return connection;
    }

    brisel::testing::TempRuntime runtime_;
    std::map<unsigned, std::unique_ptr<brisel::busdriver::Device>> devices_;
};

} // namespace device_test
