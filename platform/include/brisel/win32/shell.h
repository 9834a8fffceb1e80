#pragma once
// Window messages, message boxes and shell commands. Nothing here has a desktop behind
// it: each call is printed on standard error and recorded, never executed.

#include "brisel/win32/types.h"

#include <string>
#include <string_view>
#include <vector>

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONSTOP = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0xFFFF)))
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;

extern "C" {
// Prints "MessageBox [caption] text" on standard error and returns the box's default
// button: the first button of uType's group (IDOK for MB_OK and MB_OKCANCEL, IDYES for
// MB_YESNO and MB_YESNOCANCEL, IDABORT, IDRETRY), or the second or third one with
// MB_DEFBUTTON2/3 -- what a user pressing Enter would get.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
// Recorded and printed; TRUE.
BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
}
#ifdef UNICODE
#define PostMessage PostMessageW
#else
#define MessageBox MessageBoxA
#define PostMessage PostMessageA
#endif

namespace brisel::shell {

struct MessageBoxCall {
    std::string caption;
    std::string text;
    UINT type = 0;
    int result = 0;
};

struct PostedMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// A program started with an argument list: no command interpreter reads the arguments.
struct ProgramRun {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const ProgramRun&) const = default;
};

// The process-wide record of what the system asked of the desktop.
struct Record {
    std::vector<std::string> commands;
    std::vector<ProgramRun> programs;
    std::vector<PostedMessage> messages;
    std::vector<MessageBoxCall> messageBoxes;
};

// Records and prints a shell command line ("control mmsys.cpl", ...); never runs it.
// Returns 0, the exit status of a command that succeeded.
int run(std::string_view command);

// Records and prints a program with its arguments, each passed as it is (no interpreter,
// no splitting, no quoting rules); never runs it. Returns 0, as for a program that
// succeeded and has ended.
int run(std::string_view program, std::vector<std::string> arguments);

// A copy of the record, and its reset (for tests).
Record record();
void clearRecord();

} // namespace brisel::shell
