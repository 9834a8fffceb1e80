// USB control frames: the exact 37 bytes each operation hands to the bus device, the
// arguments that may not become a byte, and refused writes and reads.

#include "device_test_fixture.h"

#include <functional>

namespace {

using device_test::Bytes;
using device_test::CountingConnection;
using device_test::DeviceTest;
using device_test::frame_starting;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Checks the bytes that control operations hand to a fake bus device, and what happens when an
// argument does not fit or the device refuses. Each test starts a device, opens a counting
// connection, runs the operation and then reads the device's log and the connection's pause count.
// Table cases cover the plain operations and the out-of-range arguments; the tests after them
// cover refusals, the write-then-read device check and the firmware reply. The device must be
// started before openConnection, and stdout is captured after it so that only the operation's own
// output is compared.
struct FrameCase {
    std::string name;
    std::function<bool(BriselIoControl&)> operate; // true when it reports success
    // Also decides two other expectations: a read asks for 32 reply bytes and does not pause, a
    // write asks for none and pauses once.
    uint32_t code;
    Bytes frame;
    std::string line;
};

// DeviceTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class FrameOperation : public DeviceTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameOperation, sendsExactlyItsFrame) {
    startDevice();
    auto io = openConnection();
    CaptureStdout();
    EXPECT_TRUE(GetParam().operate(*io));
    EXPECT_EQ(GetCapturedStdout(), GetParam().line);
    const auto sent = requests();
    // Asserted before sent[0] is touched, and it also catches an operation that sends its frame
    // twice.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, GetParam().code);
    EXPECT_EQ(sent[0].input, GetParam().frame);
    EXPECT_EQ(sent[0].outLength, GetParam().code == USB_CONTROL_READ ? 32u : 0u);
    // Writes pause before they return, reads do not.
    EXPECT_EQ(io->pauses, GetParam().code == USB_CONTROL_WRITE ? 1 : 0);
}

// Byte 0 is 1 and byte 1 selects the operation. Switch operations such as mic20db(2, 1) put the
// switch in byte 3 and the channel in byte 4: 1, 90, 0, 1, 2. Volumes put the channel in byte 4
// and a 16-bit value, low byte first, in bytes 5 and 6: 300 is 0x012C and goes out as 2C 01, -1 as
// FF FF, and 65536 loses its high bits and becomes 00 00. mic20dbRead shares number 90 with the
// write; the request code tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameOperation,
    ::testing::Values(
        FrameCase{"outVolume", [](auto& io) { return io.io_set_out_volume(1, 100); },
                  USB_CONTROL_WRITE, frame_starting({1, 3, 0, 2, 1, 0x64, 0}), ""},
        FrameCase{"micVolume", [](auto& io) { return io.io_set_mic_volume(2, 84); },
                  USB_CONTROL_WRITE, frame_starting({1, 7, 0, 2, 2, 0x54, 0}), ""},
        FrameCase{"micVolumeMinusOne", [](auto& io) { return io.io_set_mic_volume(1, -1); },
                  USB_CONTROL_WRITE, frame_starting({1, 7, 0, 2, 1, 0xFF, 0xFF}), ""},
        FrameCase{"micVolume300", [](auto& io) { return io.io_set_mic_volume(1, 300); },
                  USB_CONTROL_WRITE, frame_starting({1, 7, 0, 2, 1, 0x2C, 0x01}), ""},
        FrameCase{"micVolumeDropsHighBits", [](auto& io) { return io.io_set_mic_volume(1, 65536); },
                  USB_CONTROL_WRITE, frame_starting({1, 7, 0, 2, 1, 0, 0}), ""},
        FrameCase{"outMute", [](auto& io) { return io.io_set_out_mute(1, 1); }, USB_CONTROL_WRITE,
                  frame_starting({1, 3, 0, 1, 1, 1, 0}), ""},
        FrameCase{"mic20db", [](auto& io) { return io.io_set_mic_20db(2, 1); }, USB_CONTROL_WRITE,
                  frame_starting({1, 90, 0, 1, 2}), ""},
        FrameCase{"mic48v", [](auto& io) { return io.io_set_mic_48v(3, 1); }, USB_CONTROL_WRITE,
                  frame_starting({1, 0x5B, 0, 1, 3}), ""},
        FrameCase{"micInstrSwitch", [](auto& io) { return io.io_mic_instr_switch(4, 0); },
                  USB_CONTROL_WRITE, frame_starting({1, 100, 0, 0, 4}), ""},
        FrameCase{"i2c", [](auto& io) { return io.io_send_i2c_2_device(117, 5, 1); },
                  USB_CONTROL_WRITE, frame_starting({1, 0x5C, 0, 0, 0, 0x75, 0x05, 0x01}),
                  "send i2c to device\n"},
        FrameCase{"otgOff", [](auto& io) { return io.io_set_otg_chip_off(); }, USB_CONTROL_WRITE,
                  frame_starting({1, 94}), ""},
        FrameCase{"otgOn", [](auto& io) { return io.io_set_otg_chip_on(); }, USB_CONTROL_WRITE,
                  frame_starting({1, 95}), ""},
        FrameCase{"otaStart", [](auto& io) { return io.io_send_ota_start(); }, USB_CONTROL_WRITE,
                  frame_starting({1, 96}), ""},
        FrameCase{"adcReset", [](auto& io) { return io.io_adc_tlv320_reset(); }, USB_CONTROL_WRITE,
                  frame_starting({1, 102}), "reset adc\n"},
        FrameCase{"dacReset", [](auto& io) { return io.io_dac_reset(); }, USB_CONTROL_WRITE,
                  frame_starting({1, 103}), ""},
        FrameCase{"closeFeedback", [](auto& io) { return io.io_close_feedback(); },
                  USB_CONTROL_WRITE, frame_starting({1, 104}), ""},
        FrameCase{"firmwareVersion",
                  [](auto& io) { return io.io_get_firmware_version().has_value(); },
                  USB_CONTROL_READ, frame_starting({1, 101}), ""},
        FrameCase{"mic20dbRead", [](auto& io) { return io.io_get_mic_20db(3).has_value(); },
                  USB_CONTROL_READ, frame_starting({1, 90, 0, 0, 3}), ""}),
    [](const auto& info) { return info.param.name; });

struct OutOfRangeCase {
    std::string name;
    // Returns true on success, as in FrameCase, so here it must return false.
    std::function<bool(BriselIoControl&)> operate;
    std::string line; // a line ending in ": " is followed by the error's text
};

class ArgumentOutsideAByte : public DeviceTest,
                             public ::testing::WithParamInterface<OutOfRangeCase> {};

// The argument is rejected before anything reaches the device, so there is neither a logged
// request nor a pause.
TEST_P(ArgumentOutsideAByte, failsAndSendsNothing) {
    startDevice();
    auto io = openConnection();
    CaptureStdout();
    EXPECT_FALSE(GetParam().operate(*io));
    const std::string out = GetCapturedStdout();
    if (GetParam().line.ends_with(": ")) {
        EXPECT_TRUE(out.starts_with(GetParam().line)) << out;
        // Every case with a prefix line must therefore pass 256 as its bad argument.
        EXPECT_NE(out.find("256"), std::string::npos) << "the error names the value: " << out;
    } else {
        EXPECT_EQ(out, GetParam().line);
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(io->pauses, 0);
}

// 256 is the first value above a byte and -1 the first below. The volume itself is absent because
// it is cut to 16 bits rather than refused; only its channel must fit a byte. The i2c line is
// printed before the arguments are checked, so it shows up even though nothing is sent.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentOutsideAByte,
    ::testing::Values(
        OutOfRangeCase{"micVolumeChannel", [](auto& io) { return io.io_set_mic_volume(256, 1); },
                       "Failed to set mic volume: "},
        OutOfRangeCase{"mic48vChannel", [](auto& io) { return io.io_set_mic_48v(256, 1); }, ""},
        OutOfRangeCase{"mic20dbSwitch", [](auto& io) { return io.io_set_mic_20db(1, 256); }, ""},
        OutOfRangeCase{"outMuteNegativeSwitch", [](auto& io) { return io.io_set_out_mute(1, -1); },
                       ""},
        OutOfRangeCase{"outVolumeChannel", [](auto& io) { return io.io_set_out_volume(-1, 100); },
                       ""},
        OutOfRangeCase{"i2cData", [](auto& io) { return io.io_send_i2c_2_device(117, 5, 256); },
                       "send i2c to device\n"},
        OutOfRangeCase{"mic20dbReadChannel",
                       [](auto& io) { return io.io_get_mic_20db(256).has_value(); }, ""}),
    [](const auto& info) { return info.param.name; });

class RefusedFrames : public DeviceTest {};

// The pause belongs to a write that succeeded, so two refusals leave the count at 0. After heal()
// the same connection works without being reopened, and that one write brings the count to 1.
TEST_F(RefusedFrames, refusedWriteFailsWithoutPauseAndLeavesTheConnectionUsable) {
    startDevice().failRequests(USB_CONTROL_WRITE);
    auto io = openConnection();
    CaptureStdout();
    EXPECT_FALSE(io->io_set_mic_48v(1, 1));
    EXPECT_FALSE(io->io_set_mic_volume(1, 10));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(io->pauses, 0);
    device().heal();
    EXPECT_TRUE(io->io_set_mic_48v(1, 1));
    EXPECT_EQ(io->pauses, 1);
}

// A refused read gives an empty result and no console line, so callers have to test the value.
TEST_F(RefusedFrames, refusedReadAnswersNoValueQuietly) {
    startDevice().failRequests(USB_CONTROL_READ);
    auto io = openConnection();
    CaptureStdout();
    EXPECT_FALSE(io->io_get_firmware_version());
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(RefusedFrames, checkDeviceWhoseWriteFailsSendsNoRead) {
    startDevice().failRequests(USB_CONTROL_WRITE);
    auto io = openConnection();
    const std::array<uint8_t, 32> data{1, 2, 3};
    EXPECT_FALSE(io->io_check_device(data));
    const auto sent = requests();
    // The device logs refused requests too, so the one entry is the failed write; a second would
    // mean the read went out regardless.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, USB_CONTROL_WRITE);
}

TEST_F(DeviceTest, checkDeviceWritesThenReadsTheFirst32Bytes) {
    startDevice();
    auto io = openConnection();
    // Eight bytes more than a frame can carry, with a different value in each place, so a shifted
    // or overlong copy shows. Bytes 0xA0 to 0xBF must be sent and 0xC0 to 0xC7 dropped.
    std::array<uint8_t, 40> data{};
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(0xA0 + i);
    }
    ASSERT_TRUE(io->io_check_device(data));
    Bytes expected = frame_starting({1, 97});
    // The payload starts after the five header bytes, and 5 + 32 fills the 37-byte frame exactly.
    std::copy_n(data.begin(), 32, expected.begin() + 5);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, USB_CONTROL_WRITE);
    EXPECT_EQ(sent[0].input, expected);
    EXPECT_EQ(sent[1].code, USB_CONTROL_READ);
    // The read carries the same frame as the write, payload included, not an empty one.
    EXPECT_EQ(sent[1].input, expected);
}

TEST_F(DeviceTest, firmwareVersionReplyCarriesTheVersionText) {
    startDevice().updateState([](auto& state) { state.firmwareVersion = "V2.3.4"; });
    auto io = openConnection();
    const auto reply = io->io_get_firmware_version();
    ASSERT_TRUE(reply);
    // The version text starts at the reply's first byte. Ten bytes are copied but just the six of
    // "V2.3.4" are compared, so what follows the text is left open.
    const std::string text(reply->begin(), reply->begin() + 10);
    EXPECT_EQ(text.substr(0, 6), "V2.3.4");
}

} // namespace
