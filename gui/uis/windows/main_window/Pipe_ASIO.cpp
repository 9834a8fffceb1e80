/*
 * Serves one client at a time on a blocking, message-mode named pipe. Both read() and write() wait
 * for a client, transfer one message and disconnect, which frees the instance for the next client.
 * The public handle is the only state: INVALID_HANDLE_VALUE marks it as closed, and both close()
 * and the destructor test for that.
 */
#include "gui/uis/windows/main_window/Pipe_ASIO.h"

#include "gui/core/Console.h"
#include "gui/uis/windows/main_window/Win32Text.h"

#include <array>
#include <stdexcept>

using brisel::consoleLine;

namespace {

constexpr DWORD bufferSize = 65536;
constexpr DWORD defaultTimeoutMs = 300;

void printFailure(const char* call, DWORD error) {
    consoleLine(std::string(call) + " failed: " + brisel::win32ErrorText(error));
}

// Errors that mean no client is attached or it has already closed its end; close() takes them as
// nothing left to disconnect.
bool noClient(DWORD error) {
    return error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_PIPE_LISTENING ||
           error == ERROR_NO_DATA;
}

} // namespace

Pipe_ASIO::Pipe_ASIO() {
    // Message mode keeps each client write a separate unit, so one ReadFile never joins two
    // messages. PIPE_WAIT makes connecting and reading block the calling thread.
    pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, bufferSize, bufferSize, defaultTimeoutMs,
                            nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        // Saved before printing, since the console call may overwrite the thread's last error.
        const DWORD error = GetLastError();
        consoleLine(std::string_view("Error: Could not create pipe"));
        throw std::runtime_error("CreateNamedPipeA failed: " + brisel::win32ErrorText(error));
    }
    consoleLine(std::string_view("Pipe created"));
}

Pipe_ASIO::~Pipe_ASIO() {
    if (pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(pipe);
    }
}

bool Pipe_ASIO::waitForClient(const char* step) {
    // A client that connects between the pipe's creation and this call makes ConnectNamedPipe fail
    // with ERROR_PIPE_CONNECTED, yet it is there and can be served.
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
        return true;
    }
    printFailure(step, GetLastError());
    return false;
}

std::optional<std::pair<DWORD, QByteArray>> Pipe_ASIO::read() {
    std::optional<std::pair<DWORD, QByteArray>> result;
    if (waitForClient("ConnectNamedPipe")) {
        std::array<char, readSize> buffer{};
        DWORD bytesRead = 0;
        const BOOL complete = ReadFile(pipe, buffer.data(), readSize, &bytesRead, nullptr);
        const DWORD error = complete ? ERROR_SUCCESS : GetLastError();
        // ERROR_MORE_DATA still delivers a full buffer: of a 1,500-byte message the first 1,024
        // bytes are returned with that code and the other 476 are dropped.
        if (complete || error == ERROR_MORE_DATA) {
            result.emplace(complete ? 0 : ERROR_MORE_DATA,
                           QByteArray(buffer.data(), static_cast<qsizetype>(bytesRead)));
        } else {
            printFailure("ReadFile", error);
        }
    }
    // Whatever the client sent beyond the first 1,024 bytes goes with the disconnect.
    DisconnectNamedPipe(pipe);
    return result;
}

void Pipe_ASIO::write(const QByteArray& data) {
    consoleLine("Writing data to pipe :" + brisel::bytesText(data));
    if (waitForClient("ConnectNamedPipe")) {
        DWORD written = 0;
        if (WriteFile(pipe, data.constData(), static_cast<DWORD>(data.size()), &written, nullptr)) {
            consoleLine(std::string_view("asio pipe Data sent"));
        } else {
            printFailure("WriteFile", GetLastError());
        }
    }
    DisconnectNamedPipe(pipe);
    consoleLine(std::string_view("Pipe disconnected"));
}

void Pipe_ASIO::close() {
    if (pipe == INVALID_HANDLE_VALUE) {
        return; // already closed
    }
    // A throw here leaves the handle in place, so the destructor still closes it.
    if (!DisconnectNamedPipe(pipe) && !noClient(GetLastError())) {
        throw std::runtime_error("DisconnectNamedPipe failed: " +
                                 brisel::win32ErrorText(GetLastError()));
    }
    // The member is cleared before CloseHandle, so even if that fails and throws, neither the
    // destructor nor a second close() uses the old handle again.
    const HANDLE handle = std::exchange(pipe, INVALID_HANDLE_VALUE);
    if (!CloseHandle(handle)) {
        throw std::runtime_error("CloseHandle failed: " + brisel::win32ErrorText(GetLastError()));
    }
    consoleLine(std::string_view("Pipe closed"));
}
