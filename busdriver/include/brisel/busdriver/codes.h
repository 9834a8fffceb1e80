#pragma once
// Request codes the bus driver answers, the USB control frame constants it decodes and
// the Win32 error codes it fails requests with. The server side keeps its own copies so
// that it builds without the platform's Windows header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::busdriver {

constexpr uint32_t requestCode(uint32_t n) {
    return 0xFFDC2000u + 4u * n;
}

inline constexpr uint32_t IOCTL_ASIO_START = requestCode(0);
inline constexpr uint32_t IOCTL_ASIO_STOP = requestCode(1);
inline constexpr uint32_t IOCTL_ASIO_SET_EVENTS = requestCode(2);
inline constexpr uint32_t IOCTL_ASIO_BUFFER_SIZE = requestCode(5);
inline constexpr uint32_t IOCTL_ASIO_GET_CHANNELS = requestCode(6);
inline constexpr uint32_t IOCTL_ASIO_GET_SAMPLERATE = requestCode(8);
inline constexpr uint32_t IOCTL_ASIO_GET_SHARED_BUFFERS = requestCode(12);
inline constexpr uint32_t IOCTL_SET_SAMPLERATE = requestCode(14);
inline constexpr uint32_t IOCTL_GET_ALL_AUDIO_DATA = requestCode(15);
inline constexpr uint32_t IOCTL_SET_MIXER = requestCode(16);
inline constexpr uint32_t IOCTL_SET_BUFFER_SIZE = requestCode(17);
inline constexpr uint32_t IOCTL_GET_BUFFER_SIZE = requestCode(18);
inline constexpr uint32_t IOCTL_GET_USB_BUFFER_SIZE = requestCode(19);
inline constexpr uint32_t IOCTL_SET_USB_BUFFER_SIZE = requestCode(20);
inline constexpr uint32_t MIXER_GET_METER = requestCode(29);
inline constexpr uint32_t STOP_ALL_AUDIO = requestCode(30);
inline constexpr uint32_t AUDIO_INIT = requestCode(31);
inline constexpr uint32_t RESTART_AUDIO = requestCode(32);
inline constexpr uint32_t GET_DEVICE_PID = requestCode(33);
inline constexpr uint32_t SET_UDE_NUM = requestCode(34);
inline constexpr uint32_t SET_ASIO_LOOP_BACK_NUM = requestCode(35);
inline constexpr uint32_t SET_SAFE_MODE_ON = requestCode(36);
inline constexpr uint32_t SET_SAFE_MODE_OFF = requestCode(37);
inline constexpr uint32_t SET_CLOCK_SOURCE = requestCode(38);
inline constexpr uint32_t USB_CONTROL_WRITE = requestCode(39);
inline constexpr uint32_t USB_CONTROL_READ = requestCode(40);
inline constexpr uint32_t GET_UDE_NUM = requestCode(41);
inline constexpr uint32_t USB_CHECK_DEVICE_DATA = requestCode(42);
inline constexpr uint32_t IOCTL_SET_MASTER_VOLUME = requestCode(43);
inline constexpr uint32_t IOCTL_GET_MASTER_VOLUME = requestCode(44);
inline constexpr uint32_t IOCTL_SET_MASTER_MUTE = requestCode(45);
inline constexpr uint32_t IOCTL_GET_MASTER_MUTE = requestCode(46);
inline constexpr uint32_t IOCTL_GET_DRIVER_VERSION = requestCode(47);
inline constexpr uint32_t IOCTL_GET_HARDWARE_STATUS = requestCode(48);

// USB control frames (37 bytes) and their replies (32 bytes).
inline constexpr std::size_t kUsbFrameSize = 37;
inline constexpr std::size_t kUsbReplySize = 32;
inline constexpr uint8_t AUDIO_REQUEST_CUR = 1;
inline constexpr uint8_t AUDIO_OUT_FU_ID = 3;
inline constexpr uint8_t AUDIO_IN_FU_ID = 7;
inline constexpr uint8_t AUDIO_FU_CONTROL_MUTE = 1;
inline constexpr uint8_t AUDIO_FU_CONTROL_VOLUME = 2;
inline constexpr uint8_t AUDIO_IN_SET_MIC_20_DB = 90;
inline constexpr uint8_t AUDIO_IN_SET_48V = 91;
inline constexpr uint8_t I2C_SEND_TO_DEVICE = 92;
inline constexpr uint8_t TURN_OFF_OTG_CHIP = 94;
inline constexpr uint8_t TURN_ON_OTG_CHIP = 95;
inline constexpr uint8_t START_OTA = 96;
inline constexpr uint8_t CHECK_DATA = 97;
inline constexpr uint8_t MIC_INT_SWITCH = 100;
inline constexpr uint8_t GET_FIRMWARE_VERSION = 101;
inline constexpr uint8_t RESET_ADC_BY_I2C = 102;
inline constexpr uint8_t RESET_DAC_BY_I2C = 103;
inline constexpr uint8_t CLOSE_FEEDBACK = 104;

// Win32 error codes of failed requests.
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_BUSY = 170; // another client holds the stream
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

// The device interface class under which the bus driver registers its device.
inline constexpr std::string_view kInterfaceClassGuid = "{6EB9AB90-B331-4508-B903-48AAA26EA4F1}";

// Name of a code in the request table ("IOCTL_SET_MIXER"); nothing for other codes.
std::optional<std::string_view> requestName(uint32_t code);

// Codes in the request table that neither the panel nor the ASIO driver sends.
bool isUnsentRequest(uint32_t code);

// "0xFFDC2040".
std::string hexCode(uint32_t code);

// The one number syntax of brisel-busd's options, brisel-busctl's options and the control
// commands: decimal digits ("10", "010" is ten) or "0x"/"0X" and hex digits ("0x0001").
// Nothing for anything else: signs, spaces, empty text, values beyond 32 bits.
std::optional<uint32_t> parseNumber(std::string_view text);
// The same syntax for 64-bit values (sequence numbers).
std::optional<uint64_t> parseNumber64(std::string_view text);
// The same with an optional leading '-', within the range of int32_t.
std::optional<int32_t> parseSignedNumber(std::string_view text);
// The clear error for text that parseNumber refused, naming what it was for:
// "bad number for --bus: 0o7 (give decimal digits or 0x and hex digits)".
std::string badNumberText(std::string_view what, std::string_view text);

// Parses a code given as hex ("0xFFDC2040"), decimal or by name ("IOCTL_SET_MIXER").
std::optional<uint32_t> parseCode(std::string_view text);

} // namespace brisel::busdriver
