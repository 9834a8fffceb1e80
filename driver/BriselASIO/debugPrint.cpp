#include "debugPrint.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace brisel::asio {

namespace {

constexpr std::size_t kDiagnosticSize = 1024;
using DiagnosticBuffer = std::array<char, kDiagnosticSize>;
// The host's thread and the audio thread each have their buffer. A pipe thread run may
// overlap the one it replaces (a host that answers a reset request inline), so each pipe
// thread formats into its own.
DiagnosticBuffer hostBuffer{};
DiagnosticBuffer audioBuffer{};
thread_local DiagnosticBuffer pipeBuffer{};
thread_local DiagnosticThread currentThread = DiagnosticThread::host;
std::atomic<DiagnosticSink> sink{nullptr};

DiagnosticBuffer& bufferOfThisThread() {
    switch (currentThread) {
    case DiagnosticThread::audio:
        return audioBuffer;
    case DiagnosticThread::pipe:
        return pipeBuffer;
    case DiagnosticThread::host:
        break;
    }
    return hostBuffer;
}

} // namespace

void setDiagnosticThread(DiagnosticThread thread) {
    currentThread = thread;
}

void setDiagnosticSink(DiagnosticSink newSink) {
    sink = newSink;
}

void debugPrint(const char* format, ...) {
    auto& buffer = bufferOfThisThread();
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    OutputDebugStringA(buffer.data());
    if (const DiagnosticSink observer = sink.load(); observer != nullptr) {
        observer(buffer.data());
    }
}

} // namespace brisel::asio
