/*
 * Turns a Win32 error code or a run of raw bytes into one line of printable text. Both functions
 * work on their arguments alone and share no state.
 */
#include "gui/uis/windows/main_window/Win32Text.h"

#include <array>
#include <cstdio>

namespace brisel {

std::string win32ErrorText(DWORD code) {
    std::array<char, 512> text{};
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, code, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    std::string message(text.data(), length);
    // System messages tend to end in a break or blank. If the lookup fails, length is 0 and only
    // the bracketed code and a space remain.
    while (!message.empty() &&
           (message.back() == ' ' || message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
    }
    return "[WinError " + std::to_string(code) + "] " + message;
}

std::string bytesText(const QByteArray& data) {
    std::string text = "b'";
    for (const char c : data) {
        // Without the cast a signed char of 0xFF would be negative; as a byte it prints as \xff,
        // which with its terminator fills escaped exactly.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' || byte == '\'') {
            text += '\\';
            text += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text + "'";
}

} // namespace brisel
