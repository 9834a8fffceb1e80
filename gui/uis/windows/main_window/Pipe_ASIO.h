#pragma once
// The panel's server end of \\.\pipe\BriselASIOToPannel, where the ASIO driver writes one
// 20-byte status message per connection. One object is one pipe instance: construct it,
// read() once per message (each call serves one client), then close().

#include <windows.h>

#include <QByteArray>

#include <optional>
#include <string>
#include <utility>

class Pipe_ASIO {
public:
    static constexpr DWORD readSize = 1024;

    // Creates the instance and prints "Pipe created"; throws std::runtime_error after
    // "Error: Could not create pipe" when the system refuses.
    Pipe_ASIO();
    ~Pipe_ASIO(); // closes a handle that close() did not
    Pipe_ASIO(const Pipe_ASIO&) = delete;
    Pipe_ASIO& operator=(const Pipe_ASIO&) = delete;

    // Waits for a client and reads one message: (0, bytes), or (ERROR_MORE_DATA, the
    // first 1,024 bytes) for a longer one. No value when connecting or reading failed; the
    // error is printed. The client is disconnected in every case.
    std::optional<std::pair<DWORD, QByteArray>> read();

    // Sends data to the next client; nothing in the panel calls it.
    void write(const QByteArray& data);

    // Disconnects, closes the handle and prints "Pipe closed". Throws std::runtime_error
    // when a call fails (a pipe without a client is no failure).
    void close();

    const std::string pipe_name = R"(\\.\pipe\BriselASIOToPannel)";
    HANDLE pipe = INVALID_HANDLE_VALUE;

private:
    bool waitForClient(const char* step);
};
