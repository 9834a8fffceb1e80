#pragma once
// Driver diagnostics: formatted into a fixed 1,024-byte buffer (at most 1,023 characters)
// and handed to OutputDebugStringA. Each of the driver's threads formats into a buffer of
// its own, so diagnostics allocate nothing and never race.

namespace brisel::asio {

enum class DiagnosticThread { host, audio, pipe };

// Marks the calling thread (which buffer it formats into); the audio and pipe threads call
// it first thing. Diagnostics only: no lifecycle decision depends on it.
void setDiagnosticThread(DiagnosticThread thread);

// Tests: sees every diagnostic right after the debugger got it, on the printing thread.
using DiagnosticSink = void (*)(const char* text);
void setDiagnosticSink(DiagnosticSink sink);

void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The two Chinese diagnostics, as GBK (code page 936) bytes.
// "句柄无效！！！！"
inline constexpr char kGbkInvalidHandle[] =
    "\xBE\xE4\xB1\xFA\xCE\xDE\xD0\xA7\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1";
// "无法打开BRISEL 声卡设备"
inline constexpr char kGbkCannotOpenDevice[] = "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA"
                                               "BRISEL "
                                               "\xC9\xF9\xBF\xA8\xC9\xE8\xB1\xB8";

} // namespace brisel::asio
