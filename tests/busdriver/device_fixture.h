#pragma once
// A started in-process device on the test's own runtime folder, with one opened client.

#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "wire_client.h"

#include <gtest/gtest.h>

namespace brisel::busdriver::testing {

class BusDevice : public ::testing::Test {
protected:
    explicit BusDevice(DeviceOptions options = {}) : device(std::move(options)) {}

    void SetUp() override {
        device.start();
        client.emplace(device.socketPath());
        ASSERT_TRUE(client->connected());
        ASSERT_EQ(client->open(), 0u);
    }

    Reply request(uint32_t code, std::span<const std::byte> input = {}, uint32_t outLength = 0) {
        return client->require(code, input, outLength);
    }

    brisel::testing::TempRuntime runtime;
    Device device;
    std::optional<WireClient> client;
};

} // namespace brisel::busdriver::testing
