// Message boxes, window messages and shell commands: printed and recorded only.

#include "object.h"

#include <cstdio>
#include <mutex>

namespace brisel::shell {
namespace {

// One mutex guards the whole record: the functions below hold it for each read and write, so a
// message sent on one thread and a copy taken on another do not overlap.
struct Recorder {
    std::mutex mutex;
    Record record;
};

// Exit-safe: a thread may show a message while the process exits.
Recorder& recorder() {
    static win32::ExitSafeStatic<Recorder> instance;
    return instance.get();
}

// Answers a box with the button its type marks as default. The low four bits pick the row and bits
// 8 and 9 the column: 0x103 gives row 3, column 1, so IDNO. A column of 3 is clamped to 2, rows
// with fewer than three buttons repeat their last one, and a row past the table answers IDOK.
int defaultButton(UINT type) {
    static constexpr int kButtons[][3] = {
        {IDOK, IDOK, IDOK},      {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL},
    };
    const UINT group = type & 0x0F;
    const UINT which = (type >> 8) & 0x03;
    return group < std::size(kButtons) ? kButtons[group][std::min<UINT>(which, 2)] : IDOK;
}

std::string describeWindow(HWND window) {
    if (window == HWND_BROADCAST) {
        return "HWND_BROADCAST";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%p", static_cast<void*>(window));
    return text;
}

} // namespace

// The inner scope releases the lock before the warning is printed, so slow output does not hold up
// other recorders.
int run(std::string_view command) {
    {
        std::lock_guard lock(recorder().mutex);
        recorder().record.commands.emplace_back(command);
    }
    win32::warn("shell command (not run): " + std::string(command));
    return 0;
}

// The line is built before the arguments are moved into the record; after the move they could not
// be printed. Arguments b and c print as ["b", "c"].
int run(std::string_view program, std::vector<std::string> arguments) {
    std::string printed = "shell program (not run): " + std::string(program) + " [";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        printed += (i ? ", \"" : "\"") + arguments[i] + "\"";
    }
    printed += "]";
    {
        std::lock_guard lock(recorder().mutex);
        recorder().record.programs.push_back({std::string(program), std::move(arguments)});
    }
    win32::warn(printed);
    return 0;
}

// Returns a copy made under the lock, so the caller can read it while other threads go on
// recording.
Record record() {
    std::lock_guard lock(recorder().mutex);
    return recorder().record;
}

void clearRecord() {
    std::lock_guard lock(recorder().mutex);
    recorder().record = {};
}

void recordMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard lock(recorder().mutex);
        recorder().record.messages.push_back({window, message, wParam, lParam});
    }
    char text[96];
    // snprintf cuts a line that would not fit the buffer instead of writing past it.
    std::snprintf(text, sizeof(text), "message 0x%04X (0x%llX, 0x%llX) to %s (not delivered)",
                  message, static_cast<unsigned long long>(wParam),
                  static_cast<unsigned long long>(lParam), describeWindow(window).c_str());
    win32::warn(text);
}

// Returns at once with the default button, so no caller waits for a user. A null caption is
// recorded as "Error" and a null text as an empty string.
int recordMessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxCall call{caption ? caption : "Error", text ? text : "", type, defaultButton(type)};
    win32::warn("MessageBox [" + call.caption + "] " + call.text);
    std::lock_guard lock(recorder().mutex);
    recorder().record.messageBoxes.push_back(call);
    return call.result;
}

} // namespace brisel::shell

extern "C" {

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    return brisel::shell::recordMessageBox(lpText, lpCaption, uType);
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    brisel::shell::recordMessage(hWnd, Msg, wParam, lParam);
    // Reports success although the message goes to no window.
    return TRUE;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(hWnd, Msg, wParam, lParam);
}

} // extern "C"
