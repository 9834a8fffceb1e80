// Driver requests: the code, input bytes and output size of each request as the bus device
// receives them, the decoding of the answers, and refused requests.

#include "device_test_fixture.h"

#include <cstring>
#include <functional>

namespace {

using device_test::Bytes;
using device_test::DeviceTest;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Runs the panel's connection against a simulated bus device in the same process and compares what
// the device logged with the expected code, input bytes and output size. Each device test starts
// the device, opens a connection, makes its calls and then reads the log through requests(). The
// tests count log entries exactly, so they rely on opening the connection adding none. Parameter
// tables drive the setters, the getters and the refusals; single tests cover the mix record, the
// meters and the hardware status. Console output is compared too where a call's printed line is
// part of its behaviour.
struct SetterCase {
    std::string name;
    std::function<bool(BriselIoControl&)> operate;
    uint32_t code;
    Bytes input;
};

class Setter : public DeviceTest, public ::testing::WithParamInterface<SetterCase> {};

// The size check comes first and is an ASSERT, because the lines after it index sent[0]. It also
// catches a setter that sends its request twice.
TEST_P(Setter, sendsItsCodeAndInputWithoutOutput) {
    startDevice();
    auto io = openConnection();
    EXPECT_TRUE(GetParam().operate(*io));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, GetParam().code);
    EXPECT_EQ(sent[0].input, GetParam().input);
    EXPECT_EQ(sent[0].outLength, 0u);
}

// Numbers travel least significant byte first: 44100 is 0xAC44 and goes out as 44 AC 00 00, and
// 256 as 00 01 00 00. The master volume is a signed 16-bit value, so -21 is 0xFFEB and goes out as
// EB FF, and of 65536 (0x10000) only the low two zero bytes remain. The two clock setters share
// one code and differ only in the value 0 or 1.
INSTANTIATE_TEST_SUITE_P(
    Requests, Setter,
    ::testing::Values(
        SetterCase{
            "wdmNum", [](auto& io) { return io.io_set_wdm_num(2); }, SET_UDE_NUM, {2, 0, 0, 0}},
        SetterCase{"masterVolumeMinus21",
                   [](auto& io) { return io.io_set_master_volume(-21); },
                   IOCTL_SET_MASTER_VOLUME,
                   {0xEB, 0xFF}},
        SetterCase{"masterVolumeZero",
                   [](auto& io) { return io.io_set_master_volume(0); },
                   IOCTL_SET_MASTER_VOLUME,
                   {0x00, 0x00}},
        SetterCase{"masterVolumeMinusOne",
                   [](auto& io) { return io.io_set_master_volume(-1); },
                   IOCTL_SET_MASTER_VOLUME,
                   {0xFF, 0xFF}},
        SetterCase{"masterVolumeDropsHighBits",
                   [](auto& io) { return io.io_set_master_volume(65536); },
                   IOCTL_SET_MASTER_VOLUME,
                   {0x00, 0x00}},
        SetterCase{"masterMute",
                   [](auto& io) { return io.io_set_master_mute(1); },
                   IOCTL_SET_MASTER_MUTE,
                   {0x01}},
        SetterCase{"sampleRate",
                   [](auto& io) { return io.io_set_sample_rate(44100); },
                   IOCTL_SET_SAMPLERATE,
                   {0x44, 0xAC, 0, 0}},
        SetterCase{"bufferSize",
                   [](auto& io) { return io.io_set_buffer_size(256); },
                   IOCTL_SET_BUFFER_SIZE,
                   {0, 1, 0, 0}},
        SetterCase{"usbBufferSize",
                   [](auto& io) { return io.io_set_usb_buffer_size(48); },
                   IOCTL_SET_USB_BUFFER_SIZE,
                   {48, 0, 0, 0}},
        SetterCase{
            "stopAllAudio", [](auto& io) { return io.io_stop_all_audio(); }, STOP_ALL_AUDIO, {}},
        SetterCase{"audioInit", [](auto& io) { return io.io_audio_init(); }, AUDIO_INIT, {}},
        SetterCase{
            "restartAudio", [](auto& io) { return io.io_restart_audio(); }, RESTART_AUDIO, {}},
        SetterCase{
            "safeModeOn", [](auto& io) { return io.io_set_safe_mode_on(); }, SET_SAFE_MODE_ON, {}},
        SetterCase{"safeModeOff",
                   [](auto& io) { return io.io_set_safe_mode_off(); },
                   SET_SAFE_MODE_OFF,
                   {}},
        SetterCase{"clockInternal",
                   [](auto& io) { return io.io_set_clock_internal(); },
                   SET_CLOCK_SOURCE,
                   {0, 0, 0, 0}},
        SetterCase{"clockExternal",
                   [](auto& io) { return io.io_set_clock_external(); },
                   SET_CLOCK_SOURCE,
                   {1, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

class Requests : public DeviceTest {};

TEST_F(Requests, wdmNumLineIsPrintedWhetherOrNotTheDeviceAccepts) {
    startDevice();
    auto io = openConnection();
    // Capture starts after openConnection(), which captures stdout itself; GoogleTest allows one
    // stdout capture at a time.
    CaptureStdout();
    EXPECT_TRUE(io->io_set_wdm_num(2));
    // From here the device refuses this code, so the second call returns false, yet its line with
    // the number 3 must still be printed.
    device().failRequests(SET_UDE_NUM);
    EXPECT_FALSE(io->io_set_wdm_num(3));
    EXPECT_EQ(GetCapturedStdout(), "we need change wdm numbers, wdm set num: 2\n"
                                   "we need change wdm numbers, wdm set num: 3\n");
}

// Mute is sent as a single byte. Unlike the volume, which drops its high bits, 256 and -1 are
// turned down before a request leaves, so 256 can't arrive as 0.
TEST_F(Requests, masterMuteOutsideAByteSendsNothing) {
    startDevice();
    auto io = openConnection();
    EXPECT_FALSE(io->io_set_master_mute(256));
    EXPECT_FALSE(io->io_set_master_mute(-1));
    EXPECT_TRUE(requests().empty());
}

// The record goes out as its raw memory, so its layout is the format the device reads. Its 66304
// bytes are 65536 for 32 by 32 matrices of doubles (8192 bytes each) and 768 for three vectors of
// 32 doubles.
TEST_F(Requests, mixerSendsTheWholeRecordAsItsBytes) {
    startDevice();
    auto io = openConnection();
    MIXER_MIX_DATA_STRUCT record{};
    record.OutFromIn[1][0] = 1.0;
    record.AsioLoop[31] = 2.0;
    record.AsioLoopFromWdmSpeaker[0][0] = 0.5;
    ASSERT_TRUE(io->io_set_mixer(record));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, IOCTL_SET_MIXER);
    ASSERT_EQ(sent[0].input.size(), 66304u);
    EXPECT_EQ(std::memcmp(sent[0].input.data(), &record, sizeof record), 0);
    const auto received = device().state().mix;
    ASSERT_TRUE(received);
    // The device's own reading of the record is checked at (1, 0) and at the mirrored cell (0, 1):
    // swapped row and column would pass a byte comparison but fail here.
    EXPECT_EQ(received->cell(brisel::busdriver::Matrix::OutFromIn, 1, 0), 1.0);
    EXPECT_EQ(received->cell(brisel::busdriver::Matrix::OutFromIn, 0, 1), 0.0);
    EXPECT_EQ(received->bus(brisel::busdriver::BusVector::AsioLoop, 31), 2.0);
}

TEST_F(Requests, freshMixRecordSilencesEveryRoute) {
    startDevice();
    auto io = openConnection();
    // This call passes the process-wide record, not a local one, so the test holds only while that
    // record is still zero or has been put back to zero.
    ASSERT_TRUE(io->io_set_mixer(G_FADER_DATA));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].input, Bytes(66304, 0));
}

// The processor writes levels in dB into the shared record, and the device must receive linear
// factors: 0 dB gives 1.0, and 6 dB gives 10^(6/20), about 1.995.
TEST_F(Requests, mixerSendsTheSharedRecordAsWritten) {
    startDevice();
    auto io = openConnection();
    MixerMixDataForSendProcessor processor;
    processor.set_OutFromIn(1, 0, 0);
    processor.set_Out(31, 6);
    ASSERT_TRUE(io->io_set_mixer(G_FADER_DATA));
    const auto received = device().state().mix;
    ASSERT_TRUE(received);
    EXPECT_EQ(received->cell(brisel::busdriver::Matrix::OutFromIn, 1, 0), 1.0);
    EXPECT_DOUBLE_EQ(received->bus(brisel::busdriver::BusVector::Out, 31), 1.9952623149688795);
    // The shared record outlives the test, so it is zeroed again for tests in the same process
    // that expect a silent mix.
    G_FADER_DATA.write([](auto& record) { record = {}; });
}

// prepare puts a value into the device's state, read fetches it through the connection, and value
// is what must come back. Answers of different widths are all widened to uint64_t so that one
// table can hold them.
struct GetterCase {
    std::string name;
    std::function<void(brisel::busdriver::DeviceState&)> prepare;
    std::function<std::optional<uint64_t>(BriselIoControl&)> read;
    uint32_t code;
    uint32_t outLength;
    uint64_t value;
};

// The getters report a missing answer in two ways, as an empty optional or as a none alternative.
// These overloads turn both into an empty optional, which never equals the expected number, so a
// failed read fails the comparison.
template <class T> std::optional<uint64_t> present(const std::optional<T>& value) {
    return value ? std::optional<uint64_t>(*value) : std::nullopt;
}

template <class T> std::optional<uint64_t> present(const ValueOrNone<T>& value) {
    return is_none(value) ? std::nullopt : std::optional<uint64_t>(std::get<T>(value));
}

class Getter : public DeviceTest, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(Getter, offersItsFixedOutputSizeAndDecodesTheAnswer) {
    // The state is set before the request is made, so the answer must come from the device and
    // can't be a default of the connection.
    startDevice().updateState(GetParam().prepare);
    auto io = openConnection();
    CaptureStdout();
    EXPECT_EQ(GetParam().read(*io), GetParam().value);
    // A successful read prints nothing; the error lines belong to refusals, which RefusedRequest
    // checks.
    EXPECT_EQ(GetCapturedStdout(), "");
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, GetParam().code);
    EXPECT_TRUE(sent[0].input.empty());
    EXPECT_EQ(sent[0].outLength, GetParam().outLength);
}

// The output size belongs to the request and not to the value: several reads offer 1024 bytes for
// one small number, others exactly 4, 2 or 1. A changed buffer size in the connection therefore
// fails here even if the value still decodes.
INSTANTIATE_TEST_SUITE_P(
    Requests, Getter,
    ::testing::Values(GetterCase{"wdmNumbers", [](auto& s) { s.wdmCount = 3; },
                                 [](auto& io) { return present(io.io_get_wdm_numbers()); },
                                 GET_UDE_NUM, 1024, 3},
                      GetterCase{"sampleRate", [](auto& s) { s.sampleRate = 96000; },
                                 [](auto& io) { return present(io.io_get_current_sample_rate()); },
                                 IOCTL_ASIO_GET_SAMPLERATE, 1024, 96000},
                      GetterCase{"usbBufferSize", [](auto& s) { s.usbBufferSize = 128; },
                                 [](auto& io) { return present(io.io_get_usb_buffer_size()); },
                                 IOCTL_GET_USB_BUFFER_SIZE, 1024, 128},
                      GetterCase{"devicePid", [](auto& s) { s.productId = 0x0002; },
                                 [](auto& io) { return present(io.io_get_device_pid()); },
                                 GET_DEVICE_PID, 1024, 2},
                      GetterCase{"bufferSize", [](auto& s) { s.bufferSize = 256; },
                                 [](auto& io) { return present(io.io_get_buffer_size()); },
                                 IOCTL_ASIO_BUFFER_SIZE, 4, 256},
                      GetterCase{"driverVersion", [](auto& s) { s.driverVersion = 0x01020304; },
                                 [](auto& io) { return present(io.io_get_driver_version()); },
                                 IOCTL_GET_DRIVER_VERSION, 4, 0x01020304},
                      GetterCase{"masterMute", [](auto& s) { s.masterMute = 1; },
                                 [](auto& io) { return present(io.io_get_master_mute()); },
                                 IOCTL_GET_MASTER_MUTE, 1, 1},
                      GetterCase{"masterVolumeIsBigEndian", [](auto& s) { s.masterVolume = 5; },
                                 [](auto& io) {
                                     // The volume comes back as an array of one element, which
                                     // present() can't convert, so it is unpacked here. With its
                                     // two bytes swapped, 5 would read as 1280.
                                     const auto volume = io.io_get_master_volume();
                                     return is_none(volume)
                                                ? std::nullopt
                                                : std::optional<uint64_t>(
                                                      std::get<std::array<uint16_t, 1>>(volume)[0]);
                                 },
                                 IOCTL_GET_MASTER_VOLUME, 2, 5}),
    [](const auto& info) { return info.param.name; });

// One 7-byte answer holds the volume (2 bytes), the mute (1) and the error count (4). The values
// show a wrong byte order: 16777216 is 0x01000000 and would read as 1 if reversed. The volume is
// kept unsigned, so 0xFFEB is 65515, and signed_volume() gives -21.
TEST_F(Requests, hardwareStatusDecodesMixedByteOrders) {
    startDevice().updateState([](auto& s) {
        s.masterVolume = 0xFFEB; // -21
        s.masterMute = 1;
        s.usbErrors = 16777216;
    });
    auto io = openConnection();
    const auto status = io->io_get_vol_mute_error();
    ASSERT_FALSE(is_none(status));
    const auto& value = std::get<HardwareStatus>(status);
    EXPECT_EQ(value.volume, 65515);
    EXPECT_EQ(value.signed_volume(), -21);
    EXPECT_EQ(value.mute, 1);
    EXPECT_EQ(value.usb_error_count, 16777216u);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, IOCTL_GET_HARDWARE_STATUS);
    EXPECT_EQ(sent[0].outLength, 7u);
}

struct StatusBytesCase {
    std::array<uint8_t, 7> bytes;
    HardwareStatus status;
};

// Needs no device or connection: the decoder is fed the raw bytes directly.
class HardwareStatusBytes : public ::testing::TestWithParam<StatusBytesCase> {};

TEST_P(HardwareStatusBytes, volumeIsBigEndianAndErrorCountLittleEndian) {
    EXPECT_EQ(decode_hardware_status(GetParam().bytes), GetParam().status);
}

// In the last row 12 34 gives the volume 0x1234, while 78 56 34 12 gives the count 0x12345678, so
// the two orders can't be confused. Its mute byte 0xFF must stay 255 and not become -1 or 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, HardwareStatusBytes,
    ::testing::Values(StatusBytesCase{{0xFF, 0xEB, 0x01, 0x05, 0x00, 0x00, 0x00}, {65515, 1, 5}},
                      StatusBytesCase{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, {0, 0, 16777216}},
                      StatusBytesCase{{0x12, 0x34, 0xFF, 0x78, 0x56, 0x34, 0x12},
                                      {0x1234, 255, 0x12345678}}));

TEST_F(Requests, meterReadFillsTheCallersRecord) {
    startDevice();
    auto io = openConnection();
    MIXER_METER_DATA_STRUCT meters{};
    // The marker -1 tells a record that was filled from one left untouched, which zeros could not
    // do if the device reports 0.
    meters.OUTPUT_METER.fill(-1);
    ASSERT_TRUE(io->io_get_meter_data(meters));
    const auto expected = device().meters();
    EXPECT_EQ(meters.INPUT_METER, expected.input);
    EXPECT_NE(meters.OUTPUT_METER[0], -1) << "the record was not written";
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, MIXER_GET_METER);
    // Six arrays of 32 levels, 4 bytes each, make 768.
    EXPECT_EQ(sent[0].outLength, 768u);
}

// failsWithItsMarker returns true when the call reports failure in its own way: none, an empty
// optional or false. line is the expected console output, and an empty line means the refusal must
// be silent.
struct RefusedCase {
    std::string name;
    uint32_t code;
    std::function<bool(BriselIoControl&)> failsWithItsMarker;
    std::string line;
};

class RefusedRequest : public DeviceTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRequest, answersItsMarkerAndTheConnectionStaysUsable) {
    // The count of 1 makes the device refuse only the first request with this code, so the same
    // call can be repeated below and succeed.
    startDevice().failRequests(GetParam().code, 1);
    auto io = openConnection();
    CaptureStdout();
    EXPECT_TRUE(GetParam().failsWithItsMarker(*io));
    const std::string out = GetCapturedStdout();
    // A line ending in ": " is only a prefix, because the error text after it may vary. The output
    // must then be longer than the prefix plus one character, so a bare newline after the colon
    // doesn't count as an error text.
    if (GetParam().line.ends_with(": ")) {
        EXPECT_TRUE(out.starts_with(GetParam().line)) << out;
        EXPECT_GT(out.size(), GetParam().line.size() + 1) << "no error text: " << out;
    } else {
        EXPECT_EQ(out, GetParam().line);
    }
    CaptureStdout();
    // The same call now has to succeed, so its marker must be absent. This shows that a refusal
    // neither closes the connection nor leaves it in a failed state.
    EXPECT_FALSE(GetParam().failsWithItsMarker(*io)) << "the next request must go through";
    GetCapturedStdout();
    EXPECT_TRUE(io->is_open());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequest,
    ::testing::Values(RefusedCase{"hardwareStatus", IOCTL_GET_HARDWARE_STATUS,
                                  [](auto& io) { return is_none(io.io_get_vol_mute_error()); },
                                  "Error: Could not get hardware status: "},
                      RefusedCase{"masterVolume", IOCTL_GET_MASTER_VOLUME,
                                  [](auto& io) { return is_none(io.io_get_master_volume()); }, ""},
                      RefusedCase{"driverVersion", IOCTL_GET_DRIVER_VERSION,
                                  [](auto& io) { return is_none(io.io_get_driver_version()); },
                                  "Error: Could not get driver version\n"},
                      RefusedCase{"sampleRate", IOCTL_ASIO_GET_SAMPLERATE,
                                  [](auto& io) { return !io.io_get_current_sample_rate(); },
                                  "Error: Could not get sample rate\n"},
                      RefusedCase{"devicePid", GET_DEVICE_PID,
                                  [](auto& io) { return !io.io_get_device_pid(); },
                                  "Error: Could not get device pid\n"},
                      RefusedCase{"mixer", IOCTL_SET_MIXER,
                                  [](auto& io) { return !io.io_set_mixer(G_FADER_DATA); }, ""},
                      RefusedCase{"meters", MIXER_GET_METER,
                                  [](auto& io) {
                                      // The record is local because only the returned bool matters
                                      // here; meterReadFillsTheCallersRecord checks the contents.
                                      MIXER_METER_DATA_STRUCT meters{};
                                      return !io.io_get_meter_data(meters);
                                  },
                                  ""},
                      RefusedCase{"clock", SET_CLOCK_SOURCE,
                                  [](auto& io) { return !io.io_set_clock_internal(); }, ""}),
    [](const auto& info) { return info.param.name; });

} // namespace
