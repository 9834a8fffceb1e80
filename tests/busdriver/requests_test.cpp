/*
 * Drives a running bus device through its socket and compares three views of each exchange: the
 * reply, the device state and the request log. Tables of cases cover getters, setters, refusals,
 * USB control frames and malformed messages, where one test body serves a whole table. Tests on
 * the plain fixture cover what needs several steps, such as injected failures, hiding, stalled
 * clients and log limits. The mixer tests build a raw record byte by byte, send it and read the
 * meters back, so they also fix the record's layout.
 */
#include "device_fixture.h"

#include "brisel/wait_until.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <thread>

namespace brisel::busdriver::testing {
namespace {

using StateCheck = std::function<void(const DeviceState&)>;
using StateSetup = std::function<void(DeviceState&)>;

// --- getters -------------------------------------------------------------------------------

struct GetterCase {
    const char* name;
    // Runs on the device state before the request is sent.
    StateSetup setup;
    uint32_t code;
    // The room offered for the answer, which may exceed what comes back: 1024 still yields 4 bytes
    // for a sample rate.
    uint32_t outLength;
    std::vector<std::byte> expected;
};
// GoogleTest finds this overload by argument type and prints the case name on a failure, in place
// of a raw dump of the struct's bytes.
void PrintTo(const GetterCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter comes from a separate interface because the base fixture is also used without
// parameters, by the TEST_F tests.
class BusGetters : public BusDevice, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(BusGetters, answerTheStateInTheirLayout) {
    const GetterCase& c = GetParam();
    // The state is changed directly and not by a setter request, so a broken setter cannot make a
    // getter fail.
    device.updateState(c.setup);
    const Reply reply = request(c.code, {}, c.outLength);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.output, c.expected);
}

// Leaves the state untouched, so the cases that use it also pin the initial values, 512 for the
// buffer size and 48000 for the sample rate.
const StateSetup kDefaults = [](DeviceState&) {};

INSTANTIATE_TEST_SUITE_P(
    Requests, BusGetters,
    ::testing::Values(
        GetterCase{"asioBufferSize", kDefaults, IOCTL_ASIO_BUFFER_SIZE, 4, u32(512)},
        GetterCase{"sampleRateInto1024Bytes", kDefaults, IOCTL_ASIO_GET_SAMPLERATE, 1024,
                   u32(48000)},
        GetterCase{"usbBufferSize", [](DeviceState& s) { s.usbBufferSize = 16; },
                   IOCTL_GET_USB_BUFFER_SIZE, 1024, u32(16)},
        GetterCase{"productId", [](DeviceState& s) { s.productId = 2; }, GET_DEVICE_PID, 1024,
                   u32(2)},
        GetterCase{"wdmCount", [](DeviceState& s) { s.wdmCount = 3; }, GET_UDE_NUM, 1024, u32(3)},
        GetterCase{"driverVersion", [](DeviceState& s) { s.driverVersion = 0x01020304; },
                   IOCTL_GET_DRIVER_VERSION, 4, bytes({4, 3, 2, 1})},
        GetterCase{"channelsOfProduct2",
                   [](DeviceState& s) {
                       // The two counts differ so that a swap would show: inputs come first, then
                       // outputs, each as four bytes with the low byte first.
                       s.inputs = 12;
                       s.outputs = 14;
                   },
                   IOCTL_ASIO_GET_CHANNELS, 8, bytes({12, 0, 0, 0, 14, 0, 0, 0})},
        GetterCase{"masterVolumeBigEndian", [](DeviceState& s) { s.masterVolume = 0xFFEB; },
                   IOCTL_GET_MASTER_VOLUME, 2, bytes({0xFF, 0xEB})},
        GetterCase{"masterMute", [](DeviceState& s) { s.masterMute = 1; }, IOCTL_GET_MASTER_MUTE, 1,
                   bytes({1})},
        GetterCase{"hardwareStatusMixedByteOrder",
                   [](DeviceState& s) {
                       // 65515 is 0xFFEB and goes out high byte first as FF EB. The mute byte
                       // follows, then the error count in four bytes with the low byte first, so 5
                       // becomes 05 00 00 00. The next case uses 16777216, which is 2^24, to set
                       // only the last of the seven bytes.
                       s.masterVolume = 65515;
                       s.masterMute = 1;
                       s.usbErrors = 5;
                   },
                   IOCTL_GET_HARDWARE_STATUS, 7, bytes({0xFF, 0xEB, 1, 5, 0, 0, 0})},
        GetterCase{"hardwareStatusErrorCountLittleEndian",
                   [](DeviceState& s) { s.usbErrors = 16777216; }, IOCTL_GET_HARDWARE_STATUS, 7,
                   bytes({0, 0, 0, 0, 0, 0, 1})}),
    [](const auto& info) { return info.param.name; });

// --- setters -------------------------------------------------------------------------------

struct SetterCase {
    const char* name;
    uint32_t code;
    std::vector<std::byte> input;
    // Gets the state as it is after the request and makes its own expectations on it.
    StateCheck check;
};
void PrintTo(const SetterCase& c, std::ostream* os) {
    *os << c.name;
}

class BusSetters : public BusDevice, public ::testing::WithParamInterface<SetterCase> {};

// A successful setter answers with no output. The request must also be the newest log entry, with
// the bytes as they were sent and not as the device understood them.
TEST_P(BusSetters, changeTheStateAndLogTheirExactBytes) {
    const SetterCase& c = GetParam();
    const Reply reply = request(c.code, c.input);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_TRUE(reply.output.empty());
    c.check(device.state());
    const auto log = device.log();
    // Stops the test here if nothing was logged, since back() on an empty log is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().code, c.code);
    EXPECT_EQ(log.back().input, c.input);
    EXPECT_TRUE(log.back().ok);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BusSetters,
    ::testing::Values(
        SetterCase{"sampleRate", IOCTL_SET_SAMPLERATE, u32(96000),
                   [](const DeviceState& s) { EXPECT_EQ(s.sampleRate, 96000u); }},
        SetterCase{"bufferSize", IOCTL_SET_BUFFER_SIZE, u32(256),
                   [](const DeviceState& s) { EXPECT_EQ(s.bufferSize, 256u); }},
        SetterCase{"usbBufferSize", IOCTL_SET_USB_BUFFER_SIZE, u32(24),
                   [](const DeviceState& s) { EXPECT_EQ(s.usbBufferSize, 24u); }},
        SetterCase{"wdmCount", SET_UDE_NUM, u32(4),
                   [](const DeviceState& s) { EXPECT_EQ(s.wdmCount, 4u); }},
        SetterCase{"clockExternal", SET_CLOCK_SOURCE, u32(1),
                   [](const DeviceState& s) { EXPECT_EQ(s.clockSource, 1u); }},
        SetterCase{"masterVolumeLowByteFirst", IOCTL_SET_MASTER_VOLUME, bytes({0xEB, 0xFF}),
                   [](const DeviceState& s) { EXPECT_EQ(s.masterVolume, 0xFFEB); }},
        SetterCase{"masterMute", IOCTL_SET_MASTER_MUTE, bytes({1}),
                   [](const DeviceState& s) { EXPECT_EQ(s.masterMute, 1); }},
        SetterCase{"safeModeOff",
                   SET_SAFE_MODE_OFF,
                   {},
                   [](const DeviceState& s) { EXPECT_FALSE(s.safeMode); }},
        SetterCase{
            "audioInit", AUDIO_INIT, {}, [](const DeviceState& s) { EXPECT_EQ(s.audioInits, 1u); }},
        SetterCase{"restartAudio",
                   RESTART_AUDIO,
                   {},
                   [](const DeviceState& s) { EXPECT_EQ(s.audioRestarts, 1u); }},
        SetterCase{"stopAllAudio",
                   STOP_ALL_AUDIO,
                   {},
                   [](const DeviceState& s) { EXPECT_FALSE(s.audioRunning); }}),
    [](const auto& info) { return info.param.name; });

// Off goes first so that On has something to undo; sent alone, it could pass without doing
// anything.
TEST_F(BusDevice, safeModeOnAfterOffIsOnAgain) {
    request(SET_SAFE_MODE_OFF);
    request(SET_SAFE_MODE_ON);
    EXPECT_TRUE(device.state().safeMode);
}

// The setter takes the low byte first while both getters answer high byte first. 05 00 is
// therefore stored as 5 and comes back as 00 05, also in the first two bytes of the hardware
// status. Client code must not reuse one byte order for both directions.
TEST_F(BusDevice, masterVolumeSetIsReadBackHighByteFirst) {
    request(IOCTL_SET_MASTER_VOLUME, bytes({0x05, 0x00}));
    EXPECT_EQ(request(IOCTL_GET_MASTER_VOLUME, {}, 2).output, bytes({0x00, 0x05}));
    EXPECT_EQ(request(IOCTL_GET_HARDWARE_STATUS, {}, 7).output, bytes({0, 5, 0, 0, 0, 0, 0}));
}

// --- refused requests ----------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    uint32_t code;
    std::vector<std::byte> input;
    // The room offered for an answer; some cases fail only because it is one byte too small.
    uint32_t outLength;
    uint32_t status;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class BusRefused : public BusDevice, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BusRefused, failWithTheirErrorAndChangeNothing) {
    const RefusedCase& c = GetParam();
    // The JSON form serves as a snapshot of the state, so a field is guarded against stray changes
    // only if toJson writes it.
    const auto before = toJson(device.state());
    const Reply reply = request(c.code, c.input, c.outLength);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.output.empty());
    EXPECT_EQ(toJson(device.state()), before);
    ASSERT_FALSE(device.log().empty());
    // Refused requests are logged too, marked as not ok.
    EXPECT_FALSE(device.log().back().ok);
    // The connection stays usable.
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, 0u);
}

// Builds a full USB frame from its first bytes. resize fills the rest with zeros, so a case spells
// out only the bytes that matter. A frame has 37 bytes: a head of 5 and 32 bytes of data.
std::vector<std::byte> frame(std::initializer_list<int> head) {
    auto f = bytes(head);
    f.resize(kUsbFrameSize);
    return f;
}

// Three kinds of refusal are kept apart. Known codes with a wrong length, value or use give
// ERROR_INVALID_PARAMETER, codes the device does not know give ERROR_INVALID_FUNCTION, and too
// little room for the answer gives ERROR_INSUFFICIENT_BUFFER. Limits are tried one step off: 6
// bytes where the status needs 7, 767 for a 768-byte meter record, 31 for a 32-byte USB reply. The
// short sample rate 80 BB 00 would be 48000 if padded, so it shows that the length itself is
// checked. Starting ASIO before its events are set is ERROR_NOT_READY.
INSTANTIATE_TEST_SUITE_P(
    Requests, BusRefused,
    ::testing::Values(
        RefusedCase{"unsupportedSampleRate", IOCTL_SET_SAMPLERATE, u32(22050), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"shortSampleRate", IOCTL_SET_SAMPLERATE, bytes({0x80, 0xBB, 0}), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"bufferSizeTooLarge", IOCTL_SET_BUFFER_SIZE, u32(4096), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"usbBufferSizeZero", IOCTL_SET_USB_BUFFER_SIZE, u32(0), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"fiveWdmDevices", SET_UDE_NUM, u32(5), 0, ERROR_INVALID_PARAMETER},
        RefusedCase{"clockSourceTwo", SET_CLOCK_SOURCE, u32(2), 0, ERROR_INVALID_PARAMETER},
        RefusedCase{"masterVolumeOfThreeBytes", IOCTL_SET_MASTER_VOLUME, bytes({1, 2, 3}), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"masterMuteOfTwoBytes", IOCTL_SET_MASTER_MUTE, bytes({1, 0}), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"shortMixRecord", IOCTL_SET_MIXER,
                    std::vector<std::byte>(MixRecord::kByteSize - 1), 0, ERROR_INVALID_PARAMETER},
        RefusedCase{"getterWithInput", GET_DEVICE_PID, u32(1), 4, ERROR_INVALID_PARAMETER},
        RefusedCase{"safeModeWithInput", SET_SAFE_MODE_OFF, u32(1), 0, ERROR_INVALID_PARAMETER},
        RefusedCase{"unsentAllAudioData", IOCTL_GET_ALL_AUDIO_DATA, {}, 4, ERROR_INVALID_PARAMETER},
        RefusedCase{"unsentGetBufferSize", IOCTL_GET_BUFFER_SIZE, {}, 4, ERROR_INVALID_PARAMETER},
        RefusedCase{"unsentLoopBackNum", SET_ASIO_LOOP_BACK_NUM, u32(2), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{
            "unsentCheckDeviceData", USB_CHECK_DEVICE_DATA, {}, 32, ERROR_INVALID_PARAMETER},
        RefusedCase{"unknownRequestNumber", requestCode(3), {}, 4, ERROR_INVALID_FUNCTION},
        RefusedCase{"foreignDeviceType", 0x00220004, {}, 4, ERROR_INVALID_FUNCTION},
        RefusedCase{"hardwareStatusIntoSixBytes",
                    IOCTL_GET_HARDWARE_STATUS,
                    {},
                    6,
                    ERROR_INSUFFICIENT_BUFFER},
        RefusedCase{"meterIntoShortRecord", MIXER_GET_METER, {}, 767, ERROR_INSUFFICIENT_BUFFER},
        RefusedCase{"usbFrameOf36Bytes", USB_CONTROL_WRITE,
                    std::vector<std::byte>(kUsbFrameSize - 1), 0, ERROR_INVALID_PARAMETER},
        RefusedCase{"usbFrameNotCur", USB_CONTROL_WRITE, frame({2, 7, 0, 2, 1, 10}), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"usbUnusedVendorCommand", USB_CONTROL_WRITE, frame({1, 93, 0, 0, 0}), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"micGainChannelOutOfRange", USB_CONTROL_WRITE, frame({1, 7, 0, 2, 33, 5}), 0,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"usbReadIntoShortReply", USB_CONTROL_READ, frame({1, 101, 0, 0, 0}), 31,
                    ERROR_INSUFFICIENT_BUFFER},
        RefusedCase{"eventsWithoutHandles", IOCTL_ASIO_SET_EVENTS, std::vector<std::byte>(24), 1,
                    ERROR_INVALID_PARAMETER},
        RefusedCase{"startWithoutEvents", IOCTL_ASIO_START, {}, 0, ERROR_NOT_READY}),
    [](const auto& info) { return info.param.name; });

// --- USB control frames --------------------------------------------------------------------

struct FrameCase {
    const char* name;
    // The whole 37-byte frame as sent, not just its head.
    std::vector<std::byte> frame;
    StateCheck check;
};
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class BusUsbFrames : public BusDevice, public ::testing::WithParamInterface<FrameCase> {};

// Besides the state, the log must hold the frame unchanged, including its zero padding.
TEST_P(BusUsbFrames, writeTheirSwitchOrGain) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(request(USB_CONTROL_WRITE, c.frame).status, 0u);
    c.check(device.state());
    EXPECT_EQ(device.log().back().input, c.frame);
}

// Byte 1 selects the command and byte 4 the channel, which is used as the array index without a
// shift. For command 3, byte 3 tells volume (2) from mute (1), and the value sits in bytes 5 and 6
// as a signed number, low byte first: 64 00 is 100 and FF FF is -1. The phantom, pad and mic/inst
// switches carry their value in byte 3 instead.
INSTANTIATE_TEST_SUITE_P(
    Requests, BusUsbFrames,
    ::testing::Values(FrameCase{"outVolume", frame({1, 3, 0, 2, 1, 0x64, 0}),
                                [](const DeviceState& s) { EXPECT_EQ(s.outVolume[1], 100); }},
                      FrameCase{"micGain", frame({1, 7, 0, 2, 2, 0x54, 0}),
                                [](const DeviceState& s) { EXPECT_EQ(s.micGain[2], 84); }},
                      FrameCase{"micGainNegative", frame({1, 7, 0, 2, 2, 0xFF, 0xFF}),
                                [](const DeviceState& s) { EXPECT_EQ(s.micGain[2], -1); }},
                      FrameCase{"outMute", frame({1, 3, 0, 1, 1, 1, 0}),
                                [](const DeviceState& s) { EXPECT_EQ(s.outMute[1], 1); }},
                      FrameCase{"phantom48v", frame({1, 0x5B, 0, 1, 3}),
                                [](const DeviceState& s) {
                                    // The neighbouring channel is checked as well, to catch a
                                    // write that lands one place off or on several channels.
                                    EXPECT_EQ(s.phantom48v[3], 1);
                                    EXPECT_EQ(s.phantom48v[2], 0);
                                }},
                      FrameCase{"pad20db", frame({1, 0x5A, 0, 1, 4}),
                                [](const DeviceState& s) { EXPECT_EQ(s.pad20db[4], 1); }},
                      FrameCase{"micInstSwitch", frame({1, 0x64, 0, 1, 5}),
                                [](const DeviceState& s) { EXPECT_EQ(s.micInst[5], 1); }},
                      FrameCase{"i2cWrite", frame({1, 0x5C, 0, 0, 0, 0x75, 0x05, 0x01}),
                                [](const DeviceState& s) {
                                    // Guards the index below. Inside a lambda this assertion
                                    // leaves only the lambda, and the test body goes on.
                                    ASSERT_EQ(s.i2cWrites.size(), 1u);
                                    EXPECT_EQ(s.i2cWrites[0].address, 117);
                                    EXPECT_EQ(s.i2cWrites[0].reg, 5);
                                    EXPECT_EQ(s.i2cWrites[0].data, 1);
                                }},
                      FrameCase{"otgChipOff", frame({1, 94, 0, 0, 0}),
                                [](const DeviceState& s) { EXPECT_FALSE(s.otgChipOn); }},
                      FrameCase{"otaStart", frame({1, 96, 0, 0, 0}),
                                [](const DeviceState& s) { EXPECT_EQ(s.otaStarts, 1u); }},
                      FrameCase{"adcReset", frame({1, 102, 0, 0, 0}),
                                [](const DeviceState& s) { EXPECT_EQ(s.adcResets, 1u); }},
                      FrameCase{"dacReset", frame({1, 103, 0, 0, 0}),
                                [](const DeviceState& s) { EXPECT_EQ(s.dacResets, 1u); }},
                      FrameCase{"closeFeedback", frame({1, 104, 0, 0, 0}),
                                [](const DeviceState& s) { EXPECT_EQ(s.feedbackCloses, 1u); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(BusDevice, firmwareVersionIsInReplyBytesZeroToNine) {
    // A false result from set means that the value was taken.
    ASSERT_FALSE(device.set("firmware_version", "2.10.0005"));
    const Reply reply = request(USB_CONTROL_READ, frame({1, 101, 0, 0, 0}), 32);
    ASSERT_EQ(reply.status, 0u);
    ASSERT_EQ(reply.output.size(), 32u);
    // The text has 9 characters and fills bytes 0 to 8, so byte 9 must be the terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.output.data()), 9), "2.10.0005");
    EXPECT_EQ(reply.output[9], std::byte{0});
}

// Command 90 is the 0x5A of the table above. A read frame has 0 in byte 3, the very place where a
// write carries the switch value. A device that handled the read as a write would turn the pad
// off, which is why the state is checked again after both reads.
TEST_F(BusDevice, padIsReadBackForItsChannelOnly) {
    request(USB_CONTROL_WRITE, frame({1, 90, 0, 1, 2}));
    EXPECT_EQ(request(USB_CONTROL_READ, frame({1, 90, 0, 0, 2}), 32).output[0], std::byte{1});
    EXPECT_EQ(request(USB_CONTROL_READ, frame({1, 90, 0, 0, 3}), 32).output[0], std::byte{0});
    EXPECT_EQ(device.state().pad20db[2], 1) << "a read leaves the switch as it was";
}

TEST_F(BusDevice, checkDataIsEchoed) {
    auto f = frame({1, 97, 0, 0, 0});
    for (std::size_t i = 5; i < f.size(); ++i) {
        // For i from 5 to 36 this gives 35 to 252. The values fit a byte without wrapping and are
        // all different, so lost or shifted bytes would show in the echo.
        f[i] = static_cast<std::byte>(i * 7);
    }
    request(USB_CONTROL_WRITE, f);
    const Reply reply = request(USB_CONTROL_READ, frame({1, 97, 0, 0, 0}), 32);
    EXPECT_EQ(reply.output, std::vector<std::byte>(f.begin() + 5, f.end()));
}

// --- mix record and meters -----------------------------------------------------------------

int32_t meterAt(const std::vector<std::byte>& record, std::size_t array, std::size_t channel) {
    int32_t value = 0;
    std::memcpy(&value, record.data() + array * 128 + channel * 4, 4);
    return value;
}

// Positions of the arrays within the meter record, counted in whole arrays.
constexpr std::size_t kInputMeter = 0, kOutputMeter = 1, kWdmInMeter = 3;

// Keeps one mix record for the whole test. The setters change single gains in it and send()
// transmits all of it, so gains from an earlier send stay in force until they are overwritten.
class BusMixer : public BusDevice {
protected:
    // The offset counts bytes from the start of the record, not gains.
    void setCell(std::size_t offset, double gain) {
        std::memcpy(record.data() + offset, &gain, sizeof(gain));
    }
    void setOutFromIn(std::size_t d, std::size_t s, double gain) {
        // A matrix of 32 by 32 doubles takes 8192 bytes, so 16384 is the start of the third one.
        // Rows are destinations and columns are sources: d = 1, s = 0 lands at 16384 + 256 =
        // 16640.
        setCell(16384 + (d * 32 + s) * 8, gain);
    }
    // The faders follow the eight matrices, 8 * 8192 = 65536, with 256 bytes for each group of 32.
    void setOut(std::size_t channel, double gain) { setCell(65536 + channel * 8, gain); }
    // Uses EXPECT because the fatal ASSERT macros return without a value and so do not compile in
    // a function that returns one.
    std::vector<std::byte> send() {
        EXPECT_EQ(request(IOCTL_SET_MIXER, record).status, 0u);
        const Reply meters = request(MIXER_GET_METER, {}, 768);
        EXPECT_EQ(meters.output.size(), 768u);
        return meters.output;
    }
    // Starts zeroed, which makes each gain 0.0: nothing is routed until a test sets a cell and its
    // fader.
    std::vector<std::byte> record = std::vector<std::byte>(MixRecord::kByteSize);
};

// What a benchmark reads to count the mix sends that reached the device.
TEST_F(BusMixer, countsTheMixRecordsItTookAndNotTheRefusedOnes) {
    send();
    // The refused record sits between two good ones, so a count of 2 shows both that it was not
    // counted and that counting went on after it.
    EXPECT_EQ(request(IOCTL_SET_MIXER, std::vector<std::byte>(MixRecord::kByteSize - 1)).status,
              ERROR_INVALID_PARAMETER);
    send();
    EXPECT_EQ(device.state().mixRecords, 2u);
    EXPECT_EQ(toJson(device.state())["mixer_records"], 2);
}

// The record sent here has no gains set, so the input levels do not depend on the mix.
TEST_F(BusMixer, inputsCarryDistinctTonesWithinFullScale) {
    const auto meters = send();
    for (std::size_t c = 0; c < 12; ++c) {
        const int32_t level = meterAt(meters, kInputMeter, c);
        // The upper 24 bits hold the sample value, whose largest positive value is 8388607; the
        // shift drops the low 8 bits.
        EXPECT_GT(level >> 8, 0);
        EXPECT_LE(level >> 8, 8388607);
        if (c > 0) {
            // Levels fall strictly from one input to the next, which lets the routing tests tell
            // by the level which source reached a bus.
            EXPECT_LT(level, meterAt(meters, kInputMeter, c - 1));
        }
    }
    EXPECT_EQ(meterAt(meters, kInputMeter, 12), 0) << "product 1 has 12 inputs";
}

TEST_F(BusMixer, outputMetersFollowFadersAndMutes) {
    setOutFromIn(0, 0, 1.0);
    setOutFromIn(1, 0, 0.5);
    setOut(0, 1.0);
    setOut(1, 1.0);
    auto meters = send();
    const int32_t input0 = meterAt(meters, kInputMeter, 0);
    EXPECT_EQ(meterAt(meters, kOutputMeter, 0), input0);
    // The half gain may round, so one unit of difference is allowed.
    EXPECT_NEAR(meterAt(meters, kOutputMeter, 1), input0 / 2.0, 1.0);
    EXPECT_EQ(meterAt(meters, kOutputMeter, 2), 0);
    // Confirms that the byte offset worked out by hand in setOutFromIn is the cell the device
    // calls OutFromIn[1][0].
    EXPECT_EQ(device.state().mix->cell(Matrix::OutFromIn, 1, 0), 0.5);

    // Bus 1 keeps its fader at 1.0 and loses its cell, while bus 0 keeps its cell at 1.0 and loses
    // its fader. Either factor alone must therefore silence the bus.
    setOutFromIn(1, 0, 0.0); // the source is muted on bus 1
    setOut(0, 0.0);          // bus 0's fader is down
    meters = send();
    EXPECT_EQ(meterAt(meters, kOutputMeter, 0), 0);
    EXPECT_EQ(meterAt(meters, kOutputMeter, 1), 0);
}

TEST_F(BusMixer, busesSumTheirSources) {
    setOutFromIn(0, 0, 1.0);
    setOutFromIn(0, 1, 1.0);
    setOut(0, 1.0);
    // The gains land at byte 57344 + 34 * 8 = 57616 and at byte 65800. The fader group starts at
    // 65792, which is 256 bytes after the output faders.
    setCell(57344 + (1 * 32 + 2) * 8, 1.0); // WdmMicFromIn[1][2]
    setCell(65792 + 1 * 8, 2.0);            // WdmMic[1]
    const auto meters = send();
    // One operand is widened to double first, because the sum of two int32 levels could overflow.
    // The expectation also relies on both tones together staying below full scale, as a clipped
    // bus would read less.
    EXPECT_NEAR(meterAt(meters, kOutputMeter, 0),
                double(meterAt(meters, kInputMeter, 0)) + meterAt(meters, kInputMeter, 1), 2.0);
    EXPECT_NEAR(meterAt(meters, kWdmInMeter, 1), 2.0 * meterAt(meters, kInputMeter, 2), 2.0);
}

// Converting NaN or an out-of-range double to an integer is undefined in C++, so such gains have
// to be dealt with before the conversion. The expected result for an infinite fader is silence and
// not full scale, even with a source at 1e300 behind it.
TEST_F(BusMixer, nonFiniteGainsDoNotReachTheMeters) {
    setOutFromIn(0, 0, std::nan(""));
    setOutFromIn(0, 1, 1e300);
    setOut(0, std::numeric_limits<double>::infinity());
    const auto meters = send();
    EXPECT_EQ(meterAt(meters, kOutputMeter, 0), 0);
    EXPECT_LE(meterAt(meters, kOutputMeter, 0) >> 8, 8388607);
}

// --- fault injection -----------------------------------------------------------------------

TEST_F(BusDevice, injectedFailureLastsItsCountAndChangesNothing) {
    // Only this code fails, and only its own requests use up the count. The buffer size request in
    // between passes and leaves one failure over, so the third sample rate request is the first to
    // get through and to change the state.
    device.failRequests(IOCTL_SET_SAMPLERATE, 2);
    EXPECT_EQ(request(IOCTL_SET_SAMPLERATE, u32(96000)).status, ERROR_GEN_FAILURE);
    EXPECT_EQ(request(IOCTL_SET_BUFFER_SIZE, u32(128)).status, 0u) << "other codes still pass";
    EXPECT_EQ(request(IOCTL_SET_SAMPLERATE, u32(96000)).status, ERROR_GEN_FAILURE);
    EXPECT_EQ(device.state().sampleRate, 48000u);
    EXPECT_EQ(request(IOCTL_SET_SAMPLERATE, u32(96000)).status, 0u);
    EXPECT_EQ(device.state().sampleRate, 96000u);
}

TEST_F(BusDevice, failAllHoldsUntilHealed) {
    // An empty code stands for every request and an empty count for no end, so only heal() stops
    // the failures. The third argument replaces the default error, ERROR_GEN_FAILURE.
    device.failRequests(std::nullopt, std::nullopt, ERROR_DEVICE_NOT_CONNECTED);
    for (const uint32_t code : {GET_DEVICE_PID, MIXER_GET_METER, IOCTL_GET_HARDWARE_STATUS}) {
        // With 1024 bytes of room, none of the three requests could fail for lack of space, so the
        // error seen is the injected one.
        EXPECT_EQ(request(code, {}, 1024).status, ERROR_DEVICE_NOT_CONNECTED);
    }
    device.heal();
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 1024).status, 0u);
}

// --- opening, hiding, framing --------------------------------------------------------------

TEST_F(BusDevice, refusedOpenIsDeniedAndClosedWhileOpenClientsGoOn) {
    device.setRefuseOpen(true);
    WireClient refused(device.socketPath());
    // Connecting still works while opens are refused; the denial comes as the answer to open(),
    // after which the device closes the connection.
    ASSERT_TRUE(refused.connected());
    EXPECT_EQ(refused.open(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(refused.call(GET_DEVICE_PID, {}, 4)) << "the refused connection is closed";
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, 0u);

    device.setRefuseOpen(false);
    // A new connection is needed, since the refused one is gone for good.
    WireClient allowed(device.socketPath());
    EXPECT_EQ(allowed.open(), 0u);
}

TEST_F(BusDevice, hiddenDeviceLosesPathAndInterfaceAndShowBringsThemBack) {
    ASSERT_TRUE(std::filesystem::exists(device.interfaceEntry()));
    device.setHidden(true);
    EXPECT_FALSE(std::filesystem::exists(device.socketPath()));
    // exists() on a path follows links, so a link left behind with its target gone would count as
    // missing. symlink_status looks at the link itself and would find it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(device.interfaceEntry())));
    EXPECT_FALSE(WireClient(device.socketPath()).connected());
    // A client that was already open is not cut off by hiding; it still gets an answer, but with
    // an error.
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, ERROR_DEVICE_NOT_CONNECTED);

    device.setHidden(false);
    // Connects through the interface entry and not the socket path, so the restored link must lead
    // to a live socket.
    WireClient again(device.interfaceEntry());
    ASSERT_TRUE(again.connected());
    EXPECT_EQ(again.open(), 0u);
    EXPECT_EQ(again.require(GET_DEVICE_PID, {}, 4).output, u32(1));
}

// The entry is a symbolic link in a directory named by a GUID in braces. read_symlink returns the
// stored target, which must equal the socket path literally and not merely lead to the same place.
TEST_F(BusDevice, interfaceEntryLeadsToTheDevice) {
    EXPECT_EQ(std::filesystem::read_symlink(device.interfaceEntry()), device.socketPath());
    EXPECT_EQ(device.interfaceEntry().parent_path().filename(),
              "{6EB9AB90-B331-4508-B903-48AAA26EA4F1}");
}

struct MalformedCase {
    const char* name;
    // Sent exactly as it stands, as one message.
    std::vector<std::byte> message;
};
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class BusMalformedFrames : public BusDevice, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(BusMalformedFrames, closeThatClientOnly) {
    WireClient bad(device.socketPath());
    ASSERT_TRUE(bad.connected());
    const auto& message = GetParam().message;
    // Writes to the socket directly, so the header can claim lengths that do not match what
    // follows it.
    ASSERT_TRUE(wire::sendMessage(bad.fd(), message, {}));
    std::byte buffer[64];
    // An empty result means that the connection ended; an error reply would count as an answer and
    // fail here.
    EXPECT_FALSE(wire::receiveMessage(bad.fd(), buffer)) << "closed without an answer";
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, 0u);
}

// Builds a request header followed by a number of zero bytes. The claimed input length and the
// real payload are separate arguments so that they can disagree: a claim of 4 with a payload of 2
// leaves the message two bytes short, and with 6 it is two bytes too long.
std::vector<std::byte> header(uint32_t magic, uint32_t code, uint32_t in, uint32_t out,
                              std::size_t payload = 0) {
    wire::RequestHeader h{magic, code, in, out};
    std::vector<std::byte> message(sizeof(h) + payload);
    std::memcpy(message.data(), &h, sizeof(h));
    return message;
}

INSTANTIATE_TEST_SUITE_P(
    Framing, BusMalformedFrames,
    ::testing::Values(MalformedCase{"shortHeader", bytes({0x42, 0x52, 0x52})},
                      MalformedCase{"badMagic", header(0xDEADBEEF, GET_DEVICE_PID, 0, 4)},
                      MalformedCase{"inputLongerThanSent",
                                    header(wire::kRequestMagic, IOCTL_SET_SAMPLERATE, 4, 0, 2)},
                      MalformedCase{"inputShorterThanSent",
                                    header(wire::kRequestMagic, IOCTL_SET_SAMPLERATE, 4, 0, 6)},
                      MalformedCase{"outputBeyondLimit",
                                    header(wire::kRequestMagic, GET_DEVICE_PID, 0, 0x7FFFFFFF)}),
    [](const auto& info) { return info.param.name; });

TEST_F(BusDevice, logLineShowsTheExactRequest) {
    request(IOCTL_SET_MASTER_VOLUME, bytes({0xEB, 0xFF}));
    request(IOCTL_GET_HARDWARE_STATUS, {}, 7);
    const auto log = device.log();
    // Exactly two entries, with numbers starting at 1: nothing done before the first request
    // leaves a trace in the log.
    ASSERT_EQ(log.size(), 2u);
    // Input bytes appear as lower-case hex in the order they were sent, so EB FF stays ebff
    // although it stands for the value 0xFFEB. An empty input gives an empty string.
    EXPECT_EQ(toJsonLine(log[0]),
              R"({"seq":1,"code":"0xFFDC20AC","name":"IOCTL_SET_MASTER_VOLUME",)"
              R"("in":"ebff","out_len":0,"ok":true})");
    EXPECT_EQ(toJsonLine(log[1]),
              R"({"seq":2,"code":"0xFFDC20C0","name":"IOCTL_GET_HARDWARE_STATUS",)"
              R"("in":"","out_len":7,"ok":true})");
}

// Inputs of a given size and fill, sent one after the other.
struct InputRun {
    std::size_t size;
    uint32_t code;
};

// Makes a pattern that depends on position and seed. i * 31 alone would repeat every 256 bytes;
// adding i / 251 breaks that, so with seed 0 byte 0 is 0 and byte 256 is 1. The seed shifts the
// bytes by 7 per step, which keeps inputs of equal size apart.
std::vector<std::byte> filled(std::size_t size, unsigned seed) {
    std::vector<std::byte> input(size);
    for (std::size_t i = 0; i < size; ++i) {
        input[i] = static_cast<std::byte>((i * 31 + seed * 7 + i / 251) & 0xFF);
    }
    return input;
}

struct InputRunsCase {
    const char* name;
    std::vector<InputRun> runs;
};
void PrintTo(const InputRunsCase& c, std::ostream* os) {
    *os << c.name;
}

class BusLoggedInputs : public BusDevice, public ::testing::WithParamInterface<InputRunsCase> {};

TEST_P(BusLoggedInputs, keepEachRequestsOwnBytesInOrder) {
    std::vector<std::vector<std::byte>> sent;
    const auto& runs = GetParam().runs;
    for (const InputRun& run : runs) {
        // The seed is the number of inputs sent so far, so two runs of the same size still carry
        // different bytes.
        sent.push_back(filled(run.size, static_cast<unsigned>(sent.size())));
        // The status is ignored on purpose: some runs have a wrong size and are refused, yet their
        // bytes must be logged as well.
        request(run.code, sent.back());
    }
    const auto log = device.log();
    ASSERT_EQ(log.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(log[i].code, runs[i].code) << "request " << i;
        EXPECT_TRUE(log[i].input == sent[i]) << "request " << i;
    }
    const auto mix = device.state().mix;
    // Searches backwards for the last record of the right size, the one that should still be in
    // the state. Later records of a wrong size must not have replaced it.
    const auto lastMix = std::find_if(runs.rbegin(), runs.rend(), [](const auto& r) {
        return r.code == IOCTL_SET_MIXER && r.size == MixRecord::kByteSize;
    });
    if (lastMix != runs.rend()) {
        // Turns the reverse iterator into an index. With 7 runs and a match at the very end the
        // distance to rend() is 7, so the index is 6.
        const auto& bytes = sent[static_cast<std::size_t>(runs.rend() - lastMix) - 1];
        ASSERT_TRUE(mix);
        // Compares bytes and not doubles, because the fill pattern can form a NaN, which is not
        // equal even to itself.
        EXPECT_EQ(std::memcmp(mix->values.data(), bytes.data(), bytes.size()), 0);
    }
}

constexpr std::size_t kMix = MixRecord::kByteSize;

INSTANTIATE_TEST_SUITE_P(
    Sizes, BusLoggedInputs,
    ::testing::Values(
        InputRunsCase{"sameSizeRepeated",
                      {{kMix, IOCTL_SET_MIXER}, {kMix, IOCTL_SET_MIXER}, {kMix, IOCTL_SET_MIXER}}},
        InputRunsCase{"smallBetweenLarge",
                      {{kMix, IOCTL_SET_MIXER},
                       {2, IOCTL_SET_MASTER_VOLUME},
                       {kMix, IOCTL_SET_MIXER},
                       {0, MIXER_GET_METER},
                       {kMix, IOCTL_SET_MIXER}}},
        // Each larger or smaller than the input before; the wrong sizes are refused.
        InputRunsCase{"changingSizes",
                      {{kMix, IOCTL_SET_MIXER},
                       {kMix + 8, IOCTL_SET_MIXER},
                       {kMix + 8, IOCTL_SET_MIXER},
                       {kMix - 8, IOCTL_SET_MIXER},
                       {kMix, IOCTL_SET_MIXER},
                       {3 * kMix / 2, IOCTL_SET_MIXER},
                       {kMix, IOCTL_SET_MIXER}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(BusDevice, recordsThatRepeatMostOfTheOneBeforeAreLoggedExactly) {
    const auto first = filled(kMix, 1);
    auto oneCellMoved = first;
    // XOR with a nonzero mask is sure to change the byte; here it flips a single bit in the middle
    // of the record, and below one in its final byte.
    oneCellMoved[kMix / 2] ^= std::byte{0x40};
    auto lastByteMoved = first;
    lastByteMoved.back() ^= std::byte{0x01};
    // In order, the log sees a one-bit change, the return to the earlier record, an exact repeat,
    // a change in the last byte only, and at the end a record with a different fill.
    const std::vector<std::vector<std::byte>> sent{first, oneCellMoved,  first,
                                                   first, lastByteMoved, filled(kMix, 2)};
    for (const auto& record : sent) {
        request(IOCTL_SET_MIXER, record);
    }
    const auto log = device.log();
    ASSERT_EQ(log.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(log[i].input == sent[i]) << "request " << i;
    }
}

TEST_F(BusDevice, logKeepsTheExactBytesOfTheNewestRequestsPastItsLimit) {
    // Far more mix records than the log keeps, each of its own fill.
    constexpr unsigned kSent = 1500;
    for (unsigned i = 0; i < kSent; ++i) {
        std::vector<std::byte> record(kMix, static_cast<std::byte>(i & 0xFF));
        // The fill byte repeats after 256 records, so the first byte carries the upper part of the
        // number. Records 44 and 300 are both filled with 44, but start with 0 and 1.
        record[0] = static_cast<std::byte>(i >> 8);
        request(IOCTL_SET_MIXER, record);
    }
    // The argument is a sequence number to start after: 1500 - 300 = 1200 gives entries 1201 to
    // 1500. The log must therefore keep at least the newest 300.
    const auto newest = device.log(kSent - 300);
    ASSERT_EQ(newest.size(), 300u);
    for (const LogEntry& entry : newest) {
        // Sequence numbers start at 1 and the sending loop at 0. Rebuilding the record from the
        // number proves that bytes and entry still belong together.
        const auto i = static_cast<unsigned>(entry.seq - 1);
        std::vector<std::byte> record(kMix, static_cast<std::byte>(i & 0xFF));
        record[0] = static_cast<std::byte>(i >> 8);
        ASSERT_TRUE(entry.input == record) << "request " << i;
    }
    // Shows that older entries were really dropped; otherwise the limit was not reached and the
    // test above proves little.
    EXPECT_LT(device.log().size(), kSent);
}

TEST_F(BusDevice, clientThatStopsReadingIsDroppedWhileOthersAreServed) {
    WireClient stalled(device.socketPath());
    ASSERT_EQ(stalled.open(), 0u);
    // The fixture's own client and the stalled one.
    ASSERT_EQ(device.clientCount(), 2u);
    // Meter reads whose answers are never read, until the device stops taking them.
    wire::RequestHeader read{wire::kRequestMagic, MIXER_GET_METER, 0,
                             static_cast<uint32_t>(MeterRecord::kByteSize)};
    const auto message = std::as_bytes(std::span(&read, 1));
    std::size_t sent = 0;
    // Sends without reading, which the client's own call would not do. MSG_DONTWAIT makes send
    // fail once the queue is full instead of blocking the test, and MSG_NOSIGNAL turns a
    // connection already closed by the device into an error instead of a SIGPIPE. Either one ends
    // the loop.
    while (::send(stalled.fd(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(message.size())) {
        ++sent;
    }
    ASSERT_GT(sent, 0u);
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, 0u) << "served while the other stalls";
    // Dropping the client happens on the device's side and takes time, so the test polls for up to
    // ten seconds. The next line repeats the check so that a failure shows the actual count.
    EXPECT_TRUE(brisel::testing::waitUntil([&] { return device.clientCount() == 1; },
                                           std::chrono::seconds(10)));
    EXPECT_EQ(device.clientCount(), 1u);
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, 0u);
}

TEST_F(BusDevice, wdmCountChangeIsReported) {
    std::vector<uint32_t> reported;
    // Called only when the count really changes: the second request for 2 adds nothing, while a
    // change through set() is reported like one from a client. The vector is read right after the
    // calls return, so the report must have been made by then.
    device.onWdmCountChanged([&](uint32_t count) { reported.push_back(count); });
    request(SET_UDE_NUM, u32(2));
    request(SET_UDE_NUM, u32(2));
    ASSERT_FALSE(device.set("wdm_count", "3"));
    EXPECT_EQ(reported, (std::vector<uint32_t>{2, 3}));
}

TEST(BusDeviceLifecycle, stopRemovesTheDeviceObjects) {
    // Declared before the device and so destroyed after it, which keeps the temporary runtime in
    // place for as long as the device exists.
    brisel::testing::TempRuntime runtime;
    Device device({.bus = 3, .onSignal = {}});
    device.start();
    EXPECT_EQ(device.devicePath(), "\\\\.\\BriselAudioBus3");
    EXPECT_TRUE(std::filesystem::exists(device.socketPath()));
    // The bus number appears plainly in the device path but is padded to four digits in the
    // interface entry.
    EXPECT_EQ(device.interfaceEntry().filename(), "0003");
    device.stop();
    EXPECT_FALSE(std::filesystem::exists(device.socketPath()));
    // Looks at the link itself, as a dangling link would also make a plain exists() false.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(device.interfaceEntry())));
}

} // namespace
} // namespace brisel::busdriver::testing
