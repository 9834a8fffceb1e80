// The device as the panel and the ASIO driver reach it: through the platform's
// CreateFile, DeviceIoControl, the interface list and events.

#include <windows.h>

#include <cfgmgr32.h>

#include "brisel/busdriver/control.h"
#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "brisel/wait_until.h"

#include <gtest/gtest.h>

#include <cstring>

namespace brisel::busdriver {
namespace {

// The class the interface list is asked for; it has to match the one the device publishes under,
// or firstInterface() comes back empty.
GUID interfaceClass() {
    return GUID{0x6EB9AB90, 0xB331, 0x4508, {0xB9, 0x03, 0x48, 0xAA, 0xA2, 0x6E, 0xA4, 0xF1}};
}

class BusEndToEnd : public ::testing::Test {
protected:
    BusEndToEnd() = default;
    explicit BusEndToEnd(std::size_t runtimeLength) : runtime(runtimeLength) {}

    void SetUp() override { device.start(); }

    // Failure is INVALID_HANDLE_VALUE, not null, with the reason in GetLastError(). The caller
    // closes the handle.
    static HANDLE openBus0() {
        return CreateFileW(u"\\\\.\\BriselAudioBus0", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    static std::string firstInterface() {
        GUID cls = interfaceClass();
        ULONG length = 0;
        // The length counts the list's closing null, so a list without entries has length 1 and is
        // treated like a failed call.
        if (CM_Get_Device_Interface_List_SizeA(
                &length, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
            length <= 1) {
            return {};
        }
        std::vector<char> list(length);
        if (CM_Get_Device_Interface_ListA(&cls, nullptr, list.data(), length,
                                          CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS) {
            return {};
        }
        // The list is a run of null-terminated strings; converting from the pointer stops at the
        // first null and so yields the first entry alone.
        return list.data();
    }

    // Declared before device: the runtime folder is set up before the device is constructed and
    // outlives it on the way down.
    brisel::testing::TempRuntime runtime;
    Device device;
};

TEST_F(BusEndToEnd, panelPathOpensAndReadsTheProductId) {
    HANDLE handle = openBus0();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    unsigned char out[1024] = {};
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(handle, GET_DEVICE_PID, nullptr, 0, out, sizeof(out), &returned, nullptr));
    // The count is the size of the answer, 4 bytes, not that of the 1024-byte buffer offered.
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(out[0], 1);
    unsigned char status[7] = {};
    device.updateState([](DeviceState& s) {
        s.masterVolume = 65515;
        s.usbErrors = 5;
    });
    ASSERT_TRUE(DeviceIoControl(handle, IOCTL_GET_HARDWARE_STATUS, nullptr, 0, status, 7, &returned,
                                nullptr));
    // The volume comes high byte first: 65515 is 0xFFEB, so 0xFF then 0xEB. The 5 USB errors show
    // at index 3.
    EXPECT_EQ(std::vector<unsigned char>(status, status + 7),
              (std::vector<unsigned char>{0xFF, 0xEB, 0, 5, 0, 0, 0}));
    CloseHandle(handle);
}

TEST_F(BusEndToEnd, failuresReachTheCallerAsLastError) {
    HANDLE handle = openBus0();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Three refusals, each with its own error: a failure injected for one code, a sample rate the
    // device does not take, and a request code it does not know. Each error is read straight after
    // its call, before another call can replace it.
    device.failRequests(IOCTL_SET_MASTER_MUTE);
    unsigned char mute = 1;
    DWORD returned = 0;
    EXPECT_FALSE(
        DeviceIoControl(handle, IOCTL_SET_MASTER_MUTE, &mute, 1, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    const uint32_t rate = 22050;
    EXPECT_FALSE(DeviceIoControl(handle, IOCTL_SET_SAMPLERATE, const_cast<uint32_t*>(&rate), 4,
                                 nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(
        DeviceIoControl(handle, requestCode(3), nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(handle);
}

TEST_F(BusEndToEnd, refusedAndHiddenDevicesFailTheOpen) {
    device.setRefuseOpen(true);
    EXPECT_EQ(openBus0(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    device.setRefuseOpen(false);
    // Refusing leaves the device in place and denies access; hiding takes it out of the attributes
    // query, the open and the interface list alike. Both are undone without restarting the device.
    device.setHidden(true);
    EXPECT_EQ(GetFileAttributesW(u"\\\\.\\BriselAudioBus0"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(openBus0(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(firstInterface(), "");
    device.setHidden(false);
    HANDLE handle = openBus0();
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
}

TEST_F(BusEndToEnd, driverStreamsThroughTheInterfacePath) {
    const std::string path = firstInterface();
    ASSERT_EQ(path, device.interfacePath());
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Set before the stream starts, so a half is 256 samples and the loop over input below covers
    // exactly half 0 of the first channel.
    device.updateState([](DeviceState& s) { s.bufferSize = 256; });
    DWORD returned = 0;

    uint32_t channels[2] = {};
    ASSERT_TRUE(DeviceIoControl(handle, IOCTL_ASIO_GET_CHANNELS, nullptr, 0, channels, 8, &returned,
                                nullptr));
    EXPECT_EQ(channels[0], 12u);
    EXPECT_EQ(channels[1], 12u);

    unsigned char areas[32] = {};
    ASSERT_TRUE(DeviceIoControl(handle, IOCTL_ASIO_GET_SHARED_BUFFERS, nullptr, 0, areas, 32,
                                &returned, nullptr));
    uint64_t inputAddress = 0;
    // The first 8 of the 32 bytes are the input area's address in this process. They are copied
    // out because a byte array need not be aligned for a uint64_t.
    std::memcpy(&inputAddress, areas, 8);
    ASSERT_NE(inputAddress, 0u);

    HANDLE events[3];
    for (HANDLE& event : events) {
        // Auto-reset and unsignalled at first: a wait that returns for an event also clears it, so
        // a later wait sees only a new signal.
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    unsigned char setEventsOut = 1;
    // The order in the array matters: 0 and 1 are the two halves and 2 is the stop, and the waits
    // below tell them apart by index.
    ASSERT_TRUE(DeviceIoControl(handle, IOCTL_ASIO_SET_EVENTS, events, sizeof(events),
                                &setEventsOut, 1, &returned, nullptr));
    ASSERT_TRUE(
        DeviceIoControl(handle, IOCTL_ASIO_START, nullptr, 0, nullptr, 0, &returned, nullptr));
    const DWORD first = WaitForMultipleObjects(3, events, FALSE, 2000);
    EXPECT_TRUE(first == WAIT_OBJECT_0 || first == WAIT_OBJECT_0 + 1);
    // Input 0's tone is in half 0 of channel 0, which the host reads through its mapping.
    const auto* input = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(inputAddress));
    int64_t peak = 0;
    for (int i = 0; i < 256; ++i) {
        // Widened before abs, since the magnitude of the lowest int32_t does not fit in 32 bits.
        peak = std::max<int64_t>(peak, std::abs(int64_t(input[i])));
    }
    EXPECT_GT(peak, 0);

    ASSERT_TRUE(device.hardwareStop());
    // A half may already have been under way; the stop event follows it.
    DWORD woke = WAIT_TIMEOUT;
    EXPECT_TRUE(brisel::testing::waitUntil([&] {
        woke = WaitForMultipleObjects(3, events, FALSE, 2000);
        // A half's signal is used up by the wait and the loop tries again. A timeout ends the loop
        // as well, and the check after it then fails.
        return woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 1;
    }));
    EXPECT_EQ(woke, WAIT_OBJECT_0 + 2);

    // The same request without handles, made before the events are closed below. The stop request
    // after it must succeed even though the hardware has already stopped.
    EXPECT_TRUE(DeviceIoControl(handle, IOCTL_ASIO_SET_EVENTS, nullptr, 0, &setEventsOut, 1,
                                &returned, nullptr));
    EXPECT_TRUE(
        DeviceIoControl(handle, IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0, &returned, nullptr));
    for (HANDLE event : events) {
        CloseHandle(event);
    }
    CloseHandle(handle);
}

// The longest runtime folder a server serves in: its interface entry's path no longer fits
// a socket address, and the list, the driver's open and the panel's reach the device all the
// same.
class BusEndToEndInTheLongestRuntimeFolder : public BusEndToEnd {
protected:
    BusEndToEndInTheLongestRuntimeFolder() : BusEndToEnd(longestRuntimeFolder()) {}
};

TEST_F(BusEndToEndInTheLongestRuntimeFolder, theInterfaceIsListedAndBothPathsOpen) {
    // Checks that the folder really has the full length; with a shorter one the test would pass
    // without reaching the limit.
    ASSERT_EQ(runtime.runtimeDir().native().size(), longestRuntimeFolder());
    const std::string path = firstInterface();
    ASSERT_EQ(path, device.interfacePath());
    HANDLE driver =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(driver, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE panel = openBus0();
    ASSERT_NE(panel, INVALID_HANDLE_VALUE) << GetLastError();
    // Both handles are open at the same time, and each must get its own full 4-byte answer.
    for (HANDLE handle : {driver, panel}) {
        unsigned char out[4] = {};
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(handle, GET_DEVICE_PID, nullptr, 0, out, sizeof(out), &returned,
                                    nullptr));
        EXPECT_EQ(returned, 4u);
        CloseHandle(handle);
    }
}

} // namespace
} // namespace brisel::busdriver
