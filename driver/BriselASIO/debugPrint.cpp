#include "debugPrint.h"

#include <windows.h>

#include <array>
#include <cstdarg>
#include <cstdio>

namespace brisel::asio {

namespace {

constexpr std::size_t kDiagnosticSize = 1024;
// One buffer per driver thread: the host's, the audio thread's and the pipe thread's.
std::array<std::array<char, kDiagnosticSize>, 3> diagnosticBuffers{};
thread_local DiagnosticThread currentThread = DiagnosticThread::host;

} // namespace

void setDiagnosticThread(DiagnosticThread thread) {
    currentThread = thread;
}

DiagnosticThread diagnosticThread() {
    return currentThread;
}

void debugPrint(const char* format, ...) {
    auto& buffer = diagnosticBuffers[static_cast<std::size_t>(currentThread)];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    OutputDebugStringA(buffer.data());
}

} // namespace brisel::asio
