#pragma once
// Device control: the request codes of the bus audio driver, the USB control frames, the
// mix matrix writer and BriselIoControl, the panel's connection to the bus device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <windows.h>

#include "gui/uis/windows/main_window/GLOBAL.h"

// The platform names CTL_CODE as a macro; the module's own function of the same rule is
// declared with the macro out of the way, which is put back after.
#pragma push_macro("CTL_CODE")
#undef CTL_CODE

// ---- Request codes ---------------------------------------------------------------------

constexpr uint32_t CTL_CODE(uint32_t DeviceType, uint32_t Function, uint32_t Method,
                            uint32_t Access) {
    return (DeviceType << 16) | (Access << 14) | (Function << 2) | Method;
}

inline constexpr uint32_t FILE_DEVICE_BRISEL = 0xFFDC;
inline constexpr uint32_t IOCTL_INDEX = 0x800;

// The code of request number n of the bus driver.
constexpr uint32_t brisel_request_code(uint32_t n) {
    return CTL_CODE(FILE_DEVICE_BRISEL, IOCTL_INDEX + n, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

#pragma pop_macro("CTL_CODE")

inline constexpr uint32_t IOCTL_ASIO_START = brisel_request_code(0);
inline constexpr uint32_t IOCTL_ASIO_STOP = brisel_request_code(1);
inline constexpr uint32_t IOCTL_ASIO_SET_EVENTS = brisel_request_code(2);
inline constexpr uint32_t IOCTL_ASIO_BUFFER_SIZE = brisel_request_code(5);
inline constexpr uint32_t IOCTL_ASIO_GET_CHANNELS = brisel_request_code(6);
inline constexpr uint32_t IOCTL_ASIO_GET_SAMPLERATE = brisel_request_code(8);
inline constexpr uint32_t IOCTL_ASIO_GET_SHARED_BUFFERS = brisel_request_code(12);
inline constexpr uint32_t IOCTL_SET_SAMPLERATE = brisel_request_code(14);
inline constexpr uint32_t IOCTL_GET_ALL_AUDIO_DATA = brisel_request_code(15);
inline constexpr uint32_t IOCTL_SET_MIXER = brisel_request_code(16);
inline constexpr uint32_t IOCTL_SET_BUFFER_SIZE = brisel_request_code(17);
inline constexpr uint32_t IOCTL_GET_BUFFER_SIZE = brisel_request_code(18);
inline constexpr uint32_t IOCTL_GET_USB_BUFFER_SIZE = brisel_request_code(19);
inline constexpr uint32_t IOCTL_SET_USB_BUFFER_SIZE = brisel_request_code(20);
inline constexpr uint32_t MIXER_GET_METER = brisel_request_code(29);
inline constexpr uint32_t STOP_ALL_AUDIO = brisel_request_code(30);
inline constexpr uint32_t AUDIO_INIT = brisel_request_code(31);
inline constexpr uint32_t RESTART_AUDIO = brisel_request_code(32);
inline constexpr uint32_t GET_DEVICE_PID = brisel_request_code(33);
inline constexpr uint32_t SET_UDE_NUM = brisel_request_code(34);
inline constexpr uint32_t SET_ASIO_LOOP_BACK_NUM = brisel_request_code(35);
inline constexpr uint32_t SET_SAFE_MODE_ON = brisel_request_code(36);
inline constexpr uint32_t SET_SAFE_MODE_OFF = brisel_request_code(37);
inline constexpr uint32_t SET_CLOCK_SOURCE = brisel_request_code(38);
inline constexpr uint32_t USB_CONTROL_WRITE = brisel_request_code(39);
inline constexpr uint32_t USB_CONTROL_READ = brisel_request_code(40);
inline constexpr uint32_t GET_UDE_NUM = brisel_request_code(41);
inline constexpr uint32_t USB_CHECK_DEVICE_DATA = brisel_request_code(42);
inline constexpr uint32_t IOCTL_SET_MASTER_VOLUME = brisel_request_code(43);
inline constexpr uint32_t IOCTL_GET_MASTER_VOLUME = brisel_request_code(44);
inline constexpr uint32_t IOCTL_SET_MASTER_MUTE = brisel_request_code(45);
inline constexpr uint32_t IOCTL_GET_MASTER_MUTE = brisel_request_code(46);
inline constexpr uint32_t IOCTL_GET_DRIVER_VERSION = brisel_request_code(47);
inline constexpr uint32_t IOCTL_GET_HARDWARE_STATUS = brisel_request_code(48);

// ---- USB control frame constants (USB Audio Class 2.0 and vendor commands) ------------

inline constexpr uint8_t AUDIO_REQUEST_CUR = 1;
inline constexpr uint8_t AUDIO_REQUEST_RANGE = 2;

inline constexpr uint8_t AUDIO_OUT_FU_ID = 3;
inline constexpr uint8_t AUDIO_IN_FU_ID = 7;
inline constexpr uint8_t AUDIO_OUT_CLOCK_ID = 1;
inline constexpr uint8_t AUDIO_IN_CLOCK_ID = 5;

inline constexpr uint8_t AUDIO_FU_CONTROL_UNDEF = 0;
inline constexpr uint8_t AUDIO_FU_CONTROL_MUTE = 1;
inline constexpr uint8_t AUDIO_FU_CONTROL_VOLUME = 2;
inline constexpr uint8_t AUDIO_FU_CONTROL_BASS = 3;
inline constexpr uint8_t AUDIO_FU_CONTROL_MID = 4;
inline constexpr uint8_t AUDIO_FU_CONTROL_TREBLE = 5;
inline constexpr uint8_t AUDIO_FU_CONTROL_EQUALIZER = 6;
inline constexpr uint8_t AUDIO_FU_CONTROL_AGC = 7;
inline constexpr uint8_t AUDIO_FU_CONTROL_DELAY = 8;
inline constexpr uint8_t AUDIO_FU_CONTROL_BASS_BOOST = 9;
inline constexpr uint8_t AUDIO_FU_CONTROL_LOUDNESS = 10;
inline constexpr uint8_t AUDIO_FU_CONTROL_INPUT_GAIN = 11;
inline constexpr uint8_t AUDIO_FU_CONTROL_INPUT_GAIN_PAD = 12;
inline constexpr uint8_t AUDIO_FU_CONTROL_PHASE_INVERTER = 13;
inline constexpr uint8_t AUDIO_FU_CONTROL_UNDERFLOW = 14;
inline constexpr uint8_t AUDIO_FU_CONTROL_OVERFLOW = 15;
inline constexpr uint8_t AUDIO_FU_CONTROL_LATENCY = 16;

inline constexpr uint8_t AUDIO_CONTROL_HEADER = 1;
inline constexpr uint8_t AUDIO_CONTROL_INPUT_TERMINAL = 2;
inline constexpr uint8_t AUDIO_CONTROL_OUTPUT_TERMINAL = 3;
inline constexpr uint8_t AUDIO_CONTROL_MIXER_UNIT = 4;
inline constexpr uint8_t AUDIO_CONTROL_SELECTOR_UNIT = 5;
inline constexpr uint8_t AUDIO_CONTROL_FEATURE_UNIT = 6;
inline constexpr uint8_t AUDIO_CONTROL_EFFECT_UNIT = 7;
inline constexpr uint8_t AUDIO_CONTROL_PROCESSING_UNIT = 8;
inline constexpr uint8_t AUDIO_CONTROL_EXTENSION_UNIT = 9;
inline constexpr uint8_t AUDIO_CONTROL_CLOCK_SOURCE = 10;
inline constexpr uint8_t AUDIO_CONTROL_CLOCK_SELECTOR = 11;
inline constexpr uint8_t AUDIO_CONTROL_CLOCK_MULTIPLIER = 12;
inline constexpr uint8_t AUDIO_CONTROL_SAMPLERATE_CONVERTER = 13;

inline constexpr uint8_t AUDIO_IN_SET_MIC_20_DB = 90;
inline constexpr uint8_t AUDIO_IN_SET_48V = 91;
inline constexpr uint8_t I2C_SEND_TO_DEVICE = 92;
inline constexpr uint8_t DEVICE_ID_CHECK = 93;
inline constexpr uint8_t TURN_OFF_OTG_CHIP = 94;
inline constexpr uint8_t TURN_ON_OTG_CHIP = 95;
inline constexpr uint8_t START_OTA = 96;
inline constexpr uint8_t CHECK_DATA = 97;
inline constexpr uint8_t GET_UUID = 98;
inline constexpr uint8_t GET_UID = 99;
inline constexpr uint8_t MIC_INT_SWITCH = 100;
inline constexpr uint8_t GET_FIRMWARE_VERSION = 101;
inline constexpr uint8_t RESET_ADC_BY_I2C = 102;
inline constexpr uint8_t RESET_DAC_BY_I2C = 103;
inline constexpr uint8_t CLOSE_FEEDBACK = 104;

inline constexpr uint8_t OTG_CHIP_I2C_ADDDRESS = 117;
inline constexpr uint8_t OTG_OTA_START_I2C_REG = 5;

inline constexpr std::string_view DEVICE_GUID = "{6EB9AB90-B331-4508-B903-48AAA26EA4F1}";
inline constexpr std::string_view interFace = "{6EB9AB90-B331-4508-B903-48AAA26EA4F1}";

// The bus device objects, tried in this order.
inline constexpr std::array<std::string_view, 5> BRISEL_BUS_DEVICE_PATHS{
    "\\\\.\\BriselAudioBus0", "\\\\.\\BriselAudioBus1", "\\\\.\\BriselAudioBus2",
    "\\\\.\\BriselAudioBus3", "\\\\.\\BriselAudioBus4"};

inline constexpr std::string_view BRISEL_TRANSACTION_DESCRIPTION = "BriselAudio0 Control IO";

// ---- USB control frames ------------------------------------------------------------------

inline constexpr std::size_t USB_CONTROL_FRAME_SIZE = 37;
inline constexpr std::size_t USB_CONTROL_REPLY_SIZE = 32;
inline constexpr std::size_t USB_CONTROL_DATA_OFFSET = 5;
inline constexpr std::size_t USB_CONTROL_DATA_SIZE = 32;

// Bytes 0-4 become the set-up fields of the control request; bytes 5-36 carry the data.
using UsbControlFrame = std::array<uint8_t, USB_CONTROL_FRAME_SIZE>;
// What USB_CONTROL_READ writes back, handed to the caller whole.
using UsbControlReply = std::array<uint8_t, USB_CONTROL_REPLY_SIZE>;

// Builds one frame. Byte 0 is always AUDIO_REQUEST_CUR and byte 2 always 0. An argument that
// fills a byte on its own must lie in 0 to 255; the first one that does not spoils the frame
// and is named by error().
class UsbFrameBuilder {
public:
    // command: the feature unit's entity id, or a vendor command number (byte 1).
    explicit UsbFrameBuilder(int command);

    UsbFrameBuilder& selector(int value, std::string_view name = "selector"); // byte 3
    UsbFrameBuilder& channel(int value, std::string_view name = "ch");        // byte 4
    // A data byte: index 0 is frame byte 5.
    UsbFrameBuilder& data_byte(std::size_t index, int value, std::string_view name);
    // A 16-bit value low byte first in bytes 5-6; higher bits are dropped.
    UsbFrameBuilder& data_word(int value);
    // Up to the first 32 bytes of data into bytes 5-36.
    UsbFrameBuilder& data(std::span<const uint8_t> bytes);

    std::optional<UsbControlFrame> frame() const;
    const std::string& error() const { return error_; }

private:
    void put(std::size_t at, int value, std::string_view name);

    UsbControlFrame frame_{};
    std::string error_;
};

// ---- Failure markers of the driver requests -------------------------------------------

// The "None" text that some reads answer in place of a value. Getters that fail with
// "no value" return std::optional instead, so callers always know which marker they hold.
struct NoneText {
    static constexpr std::string_view text = "None";
    bool operator==(const NoneText&) const = default;
};

template <class T> using ValueOrNone = std::variant<T, NoneText>;

template <class T> bool is_none(const ValueOrNone<T>& result) {
    return std::holds_alternative<NoneText>(result);
}

// The answer of IOCTL_GET_HARDWARE_STATUS: volume big-endian in bytes 0-1, mute in byte 2,
// USB error count little-endian in bytes 3-6.
struct HardwareStatus {
    uint16_t volume = 0; // a 16-bit two's-complement number, returned unsigned
    uint8_t mute = 0;
    uint32_t usb_error_count = 0;
    bool operator==(const HardwareStatus&) const = default;

    // The volume as the device means it: bit 15 set gives the value minus 65536.
    int signed_volume() const { return volume >= 0x8000 ? int{volume} - 0x10000 : int{volume}; }
};

inline constexpr std::size_t HARDWARE_STATUS_SIZE = 7;
HardwareStatus decode_hardware_status(std::span<const uint8_t, HARDWARE_STATUS_SIZE> bytes);

// The 2 input bytes of IOCTL_SET_MASTER_VOLUME: low byte first, bits above 15 dropped.
std::array<uint8_t, 2> encode_master_volume(int volume);

// ---- Mix matrix writer ------------------------------------------------------------------

// The one place where dB values become gains in G_FADER_DATA. Stateless: every instance
// writes the same record. A writer stores one cell under the record's lock; an index outside
// 0 to 31 is refused (false) and nothing is written.
class MixerMixDataForSendProcessor {
public:
    // Below -79 dB: 0.0; above 6 dB: 2.0; exactly 0 dB: 1.0; otherwise 10^(dB/20).
    static double db_to_double(double db);

    bool set_AsioLoopFromWdmSpeaker(int asioIoLoop, int WdmSpeaker, double db);
    bool set_AsioLoopFromAsio(int asioIoLoop, int asio, double db);
    bool set_OutFromIn(int out, int input, double db);
    bool set_OutFromWdm(int out, int WdmSpeaker, double db);
    bool set_OutFromAsio(int out, int asio, double db);
    bool set_WdmMicFromASIO(int wdmMic, int asio, double db);
    bool set_WdmMicFromWdmSpeaker(int wdmMic, int WdmSpeaker, double db);
    bool set_WdmMicFromIn(int wdmMic, int inPut, double db);

    bool set_Out(int out, double db);
    bool set_WdmMic(int wdmMic, double db);
    bool set_AsioLoop(int asioLoop, double db);

private:
    static bool set_cell(MixMatrix MIXER_MIX_DATA_STRUCT::*matrix, int destination, int source,
                         double db);
    static bool set_entry(MixVector MIXER_MIX_DATA_STRUCT::*vector, int channel, double db);
};

// ---- The device connection ------------------------------------------------------------

// One connection to the bus device: construct, createDevice, requests, close_handle. Used
// by one thread at a time; several connections may be open at once. Requests never throw:
// setters answer false, getters their failure marker, some with a console line.
class BriselIoControl {
public:
    using Handle = HANDLE;

    // Creates the connection's kernel transaction; throws std::runtime_error when it cannot.
    BriselIoControl();
    virtual ~BriselIoControl();
    BriselIoControl(const BriselIoControl&) = delete;
    BriselIoControl& operator=(const BriselIoControl&) = delete;

    // Opens the first of the five bus device paths that exists and opens. The paths that do
    // not exist are said once while they stay the same, for all connections of the process,
    // and a device found after a look that found none is said to be back.
    bool createDevice();
    // Forgets what was said about the paths, as at the start of the process.
    static void forgetReportedPaths();
    void close_handle();

    Handle trans() const { return trans_; }
    Handle device() const { return device_; }
    bool is_open() const { return device_ != nullptr; }

    // Frame transport.
    bool io_write_usb_control(const UsbControlFrame& buf_byte);
    std::optional<UsbControlReply> io_read_usb_control(const UsbControlFrame& inputBuffer);

    // Frame operations.
    bool io_set_mic_volume(int ch, int volume);
    bool io_set_out_volume(int ch, int volume);
    bool io_set_out_mute(int ch, int enable);
    bool io_set_mic_20db(int ch, int enable);
    bool io_set_mic_48v(int ch, int enable);
    bool io_mic_instr_switch(int ch, int enable);
    bool io_send_i2c_2_device(int addr, int reg, int data);
    bool io_set_otg_chip_off();
    bool io_set_otg_chip_on();
    bool io_send_ota_start();
    bool io_adc_tlv320_reset();
    bool io_dac_reset();
    bool io_close_feedback();
    std::optional<UsbControlReply> io_get_firmware_version();
    std::optional<UsbControlReply> io_get_mic_20db(int ch);
    std::optional<UsbControlReply> io_check_device(std::span<const uint8_t> buf);

    // Driver requests.
    bool io_set_wdm_num(uint32_t num);
    std::optional<uint32_t> io_get_wdm_numbers();
    bool io_set_master_volume(int volume);
    ValueOrNone<HardwareStatus> io_get_vol_mute_error();
    ValueOrNone<std::array<uint16_t, 1>> io_get_master_volume();
    ValueOrNone<uint32_t> io_get_driver_version();
    bool io_set_master_mute(int enable);
    ValueOrNone<uint8_t> io_get_master_mute();
    bool io_set_sample_rate(uint32_t sampleRate);
    std::optional<uint32_t> io_get_current_sample_rate();
    // Sends buf whole; the caller guarantees nobody changes it during the call.
    bool io_set_mixer(const MIXER_MIX_DATA_STRUCT& buf);
    // Sends a copy of the shared record taken under its lock.
    bool io_set_mixer(const SharedMixRecord& shared);
    bool io_set_buffer_size(uint32_t buffer_size);
    std::optional<uint32_t> io_get_buffer_size();
    std::optional<uint32_t> io_get_usb_buffer_size();
    bool io_set_usb_buffer_size(uint32_t buffer_size);
    bool io_get_meter_data(MIXER_METER_DATA_STRUCT& buffer);
    bool io_stop_all_audio();
    bool io_audio_init();
    bool io_restart_audio();
    std::optional<uint32_t> io_get_device_pid();
    bool io_set_safe_mode_on();
    bool io_set_safe_mode_off();
    bool io_set_clock_internal();
    bool io_set_clock_external();

protected:
    // The pause after each successful frame write (1 ms); tests observe it.
    virtual void pause_after_write();

private:
    // One synchronous DeviceIoControl; false when no device is open or the driver refuses.
    bool request(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output);
    bool send_frame(const UsbFrameBuilder& builder);
    std::optional<UsbControlReply> read_frame(const UsbFrameBuilder& builder);
    std::optional<uint32_t> read_u32(uint32_t code, std::size_t outputSize,
                                     std::string_view failureLine);
    bool write_u32(uint32_t code, uint32_t value);

    Handle trans_ = nullptr;
    Handle device_ = nullptr;
    std::string lastError_; // the text of the last failed request
};
