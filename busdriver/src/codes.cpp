/*
 * Maps request codes to names and back, and reads numbers given as text. One table serves both
 * directions: requestName searches it by value, parseCode by name before falling back to
 * parseNumber. The unsigned parsers share one template, and the signed one reads its magnitude
 * through them. Text that does not parse gives an empty optional, and badNumberText words the
 * message a caller can show for it.
 */
#include "brisel/busdriver/codes.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

namespace brisel::busdriver {
namespace {

// The size must match the rows: too small does not compile, too large adds a zero code with an
// empty name that parseCode("") would match.
constexpr std::array<std::pair<uint32_t, std::string_view>, 34> kNames{{
    {IOCTL_ASIO_START, "IOCTL_ASIO_START"},
    {IOCTL_ASIO_STOP, "IOCTL_ASIO_STOP"},
    {IOCTL_ASIO_SET_EVENTS, "IOCTL_ASIO_SET_EVENTS"},
    {IOCTL_ASIO_BUFFER_SIZE, "IOCTL_ASIO_BUFFER_SIZE"},
    {IOCTL_ASIO_GET_CHANNELS, "IOCTL_ASIO_GET_CHANNELS"},
    {IOCTL_ASIO_GET_SAMPLERATE, "IOCTL_ASIO_GET_SAMPLERATE"},
    {IOCTL_ASIO_GET_SHARED_BUFFERS, "IOCTL_ASIO_GET_SHARED_BUFFERS"},
    {IOCTL_SET_SAMPLERATE, "IOCTL_SET_SAMPLERATE"},
    {IOCTL_GET_ALL_AUDIO_DATA, "IOCTL_GET_ALL_AUDIO_DATA"},
    {IOCTL_SET_MIXER, "IOCTL_SET_MIXER"},
    {IOCTL_SET_BUFFER_SIZE, "IOCTL_SET_BUFFER_SIZE"},
    {IOCTL_GET_BUFFER_SIZE, "IOCTL_GET_BUFFER_SIZE"},
    {IOCTL_GET_USB_BUFFER_SIZE, "IOCTL_GET_USB_BUFFER_SIZE"},
    {IOCTL_SET_USB_BUFFER_SIZE, "IOCTL_SET_USB_BUFFER_SIZE"},
    {MIXER_GET_METER, "MIXER_GET_METER"},
    {STOP_ALL_AUDIO, "STOP_ALL_AUDIO"},
    {AUDIO_INIT, "AUDIO_INIT"},
    {RESTART_AUDIO, "RESTART_AUDIO"},
    {GET_DEVICE_PID, "GET_DEVICE_PID"},
    {SET_UDE_NUM, "SET_UDE_NUM"},
    {SET_ASIO_LOOP_BACK_NUM, "SET_ASIO_LOOP_BACK_NUM"},
    {SET_SAFE_MODE_ON, "SET_SAFE_MODE_ON"},
    {SET_SAFE_MODE_OFF, "SET_SAFE_MODE_OFF"},
    {SET_CLOCK_SOURCE, "SET_CLOCK_SOURCE"},
    {USB_CONTROL_WRITE, "USB_CONTROL_WRITE"},
    {USB_CONTROL_READ, "USB_CONTROL_READ"},
    {GET_UDE_NUM, "GET_UDE_NUM"},
    {USB_CHECK_DEVICE_DATA, "USB_CHECK_DEVICE_DATA"},
    {IOCTL_SET_MASTER_VOLUME, "IOCTL_SET_MASTER_VOLUME"},
    {IOCTL_GET_MASTER_VOLUME, "IOCTL_GET_MASTER_VOLUME"},
    {IOCTL_SET_MASTER_MUTE, "IOCTL_SET_MASTER_MUTE"},
    {IOCTL_GET_MASTER_MUTE, "IOCTL_GET_MASTER_MUTE"},
    {IOCTL_GET_DRIVER_VERSION, "IOCTL_GET_DRIVER_VERSION"},
    {IOCTL_GET_HARDWARE_STATUS, "IOCTL_GET_HARDWARE_STATUS"},
}};

} // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::optional<std::string_view> requestName(uint32_t code) {
    for (const auto& [value, name] : kNames) {
        if (value == code) {
            return name;
        }
    }
    return std::nullopt;
}

bool isUnsentRequest(uint32_t code) {
    return code == IOCTL_GET_ALL_AUDIO_DATA || code == IOCTL_GET_BUFFER_SIZE ||
           code == SET_ASIO_LOOP_BACK_NUM || code == USB_CHECK_DEVICE_DATA;
}

std::string hexCode(uint32_t code) {
    // Ten characters and the terminator fit; 0x2A becomes 0x0000002A.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", code);
    return text;
}

namespace {

template <typename Number> std::optional<Number> parseUnsigned(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    Number value = 0;
    // from_chars takes no 0x prefix, blanks or plus sign, and for an unsigned type no minus. A
    // leading zero does not mean octal: 010 is ten.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A value too large for Number sets error, and the end check refuses trailing text such as
    // 12x.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<uint32_t> parseNumber(std::string_view text) {
    return parseUnsigned<uint32_t>(text);
}

std::optional<uint64_t> parseNumber64(std::string_view text) {
    return parseUnsigned<uint64_t>(text);
}

std::optional<int32_t> parseSignedNumber(std::string_view text) {
    const bool negative = text.starts_with('-');
    const auto magnitude = parseNumber(negative ? text.substr(1) : text);
    // The negative side reaches one further: -2147483648 passes, 2147483648 does not. A second
    // minus fails in parseNumber.
    if (!magnitude || *magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) {
        return std::nullopt;
    }
    // Negated in 64 bits, because the magnitude 0x80000000 has no positive int32_t form.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(*magnitude))
                    : static_cast<int32_t>(*magnitude);
}

std::string badNumberText(std::string_view what, std::string_view text) {
    return "bad number for " + std::string(what) + ": " + std::string(text) +
           " (give decimal digits or 0x and hex digits)";
}

// Names must match exactly, case included; a number is accepted even when the table lacks it.
std::optional<uint32_t> parseCode(std::string_view text) {
    for (const auto& [value, name] : kNames) {
        if (name == text) {
            return value;
        }
    }
    return parseNumber(text);
}

} // namespace brisel::busdriver
