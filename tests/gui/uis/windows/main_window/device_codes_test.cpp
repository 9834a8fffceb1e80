// The request codes the bus driver dispatches on, pinned to their documented numbers.

#include "gui/uis/windows/main_window/IoControl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins each request code in the table to a literal number, then checks the rule that builds such
// codes. A CodeCase pairs a constant's name and compiled value with the number it must equal, and
// RequestCode runs once per case. The CtlCode tests feed chosen fields straight to CTL_CODE. A
// changed constant therefore fails the test that bears its name.
struct CodeCase {
    const char* name;
    uint32_t code;
    uint32_t expected;
};

class RequestCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(RequestCode, hasItsDocumentedValue) {
    EXPECT_EQ(GetParam().code, GetParam().expected);
    // The masks pick out bits 0-1 and bits 14-15, so a failure tells which field strayed.
    EXPECT_EQ(GetParam().code & 0x3u, 0u) << "method bits";
    EXPECT_EQ(GetParam().code & 0xC000u, 0u) << "access bits";
}

// #name keeps the identifier as spelled, even for a constant that is itself a macro, and an
// identifier is also a valid gtest case name.
#define CODE(name, value)                                                                          \
    CodeCase {                                                                                     \
#name, name, value                                                                         \
    }

INSTANTIATE_TEST_SUITE_P(
    Table, RequestCode,
    ::testing::Values(
        CODE(IOCTL_ASIO_START, 0xFFDC2000), CODE(IOCTL_ASIO_STOP, 0xFFDC2004),
        CODE(IOCTL_ASIO_SET_EVENTS, 0xFFDC2008), CODE(IOCTL_ASIO_BUFFER_SIZE, 0xFFDC2014),
        CODE(IOCTL_ASIO_GET_CHANNELS, 0xFFDC2018), CODE(IOCTL_ASIO_GET_SAMPLERATE, 0xFFDC2020),
        CODE(IOCTL_ASIO_GET_SHARED_BUFFERS, 0xFFDC2030), CODE(IOCTL_SET_SAMPLERATE, 0xFFDC2038),
        CODE(IOCTL_GET_ALL_AUDIO_DATA, 0xFFDC203C), CODE(IOCTL_SET_MIXER, 0xFFDC2040),
        CODE(IOCTL_SET_BUFFER_SIZE, 0xFFDC2044), CODE(IOCTL_GET_BUFFER_SIZE, 0xFFDC2048),
        CODE(IOCTL_GET_USB_BUFFER_SIZE, 0xFFDC204C), CODE(IOCTL_SET_USB_BUFFER_SIZE, 0xFFDC2050),
        CODE(MIXER_GET_METER, 0xFFDC2074), CODE(STOP_ALL_AUDIO, 0xFFDC2078),
        CODE(AUDIO_INIT, 0xFFDC207C), CODE(RESTART_AUDIO, 0xFFDC2080),
        CODE(GET_DEVICE_PID, 0xFFDC2084), CODE(SET_UDE_NUM, 0xFFDC2088),
        CODE(SET_ASIO_LOOP_BACK_NUM, 0xFFDC208C), CODE(SET_SAFE_MODE_ON, 0xFFDC2090),
        CODE(SET_SAFE_MODE_OFF, 0xFFDC2094), CODE(SET_CLOCK_SOURCE, 0xFFDC2098),
        CODE(USB_CONTROL_WRITE, 0xFFDC209C), CODE(USB_CONTROL_READ, 0xFFDC20A0),
        CODE(GET_UDE_NUM, 0xFFDC20A4), CODE(USB_CHECK_DEVICE_DATA, 0xFFDC20A8),
        CODE(IOCTL_SET_MASTER_VOLUME, 0xFFDC20AC), CODE(IOCTL_GET_MASTER_VOLUME, 0xFFDC20B0),
        CODE(IOCTL_SET_MASTER_MUTE, 0xFFDC20B4), CODE(IOCTL_GET_MASTER_MUTE, 0xFFDC20B8),
        CODE(IOCTL_GET_DRIVER_VERSION, 0xFFDC20BC), CODE(IOCTL_GET_HARDWARE_STATUS, 0xFFDC20C0)),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CtlCode, combinesTheFieldsByTheWindowsRule) {
    // The parentheses call the module's function rather than the platform's macro.
    EXPECT_EQ((CTL_CODE)(0xFFDC, 0x800, 0, 0), 0xFFDC2000u);
    EXPECT_EQ((CTL_CODE)(0xFFDC, 0x830, 0, 0), 0xFFDC20C0u);
    // 0x22 << 16 is 0x220000, access 2 << 14 is 0x8000, function 0x801 << 2 is 0x2004 and method 3
    // fills the low bits: 0x22A007. Method and access differ, so swapping them would show.
    EXPECT_EQ((CTL_CODE)(0x22, 0x801, 3, 2), 0x0022A007u);
    EXPECT_EQ((CTL_CODE)(0xFFDC, 0x801, 3, 2), CTL_CODE(0xFFDC, 0x801, 3, 2));
}

TEST(CtlCode, codesAboveTwoToThe31StayUnsigned) {
    // 0xFFDC2040 has its top bit set: a signed 32-bit code would sign-extend here and miss
    // 4292616256.
    const uint64_t widened = IOCTL_SET_MIXER;
    EXPECT_EQ(widened, 4292616256u);
}

} // namespace
