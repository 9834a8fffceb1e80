#pragma once
// The control socket of a running device: brisel-busctl's commands, one connection each.
// Request: one line, a JSON array of the command's words. Answer: a status line
// {"ok":true} or {"ok":false,"error":"..."}, then the command's output lines, then an empty
// line; `log --follow` keeps sending lines until the server stops, which ends its answer the
// same way. A connection that closes before the empty line was cut short.

#include "brisel/busdriver/device.h"
#include "brisel/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brisel::busdriver {

// <runtime>/devices/BriselAudioBus<N>.ctl; the server creates the runtime folder, a client
// only looks.
std::filesystem::path controlSocketPath(unsigned bus,
                                        runtime::Folder folder = runtime::Folder::existing);

// The sockets a server binds, its device's and its control socket, must each fit a socket
// address. The first that does not, named ("control socket path too long: ..."); nothing
// when both fit. A server refuses to start in such a runtime folder.
std::optional<std::string> socketPathTooLong(unsigned bus);

// The longest runtime folder whose sockets all fit, in bytes: the control socket's path is
// the longest a server binds.
std::size_t longestRuntimeFolder();

// How long a control client may take to take one answer, whole: a command's status and
// output lines, or one piece of the log. One that takes longer is dropped.
inline constexpr std::chrono::milliseconds kControlWriteLimit{2000};

// The line that ends every whole answer: no output line is empty.
inline constexpr std::string_view kAnswerEnd = "\n";

struct CommandResult {
    bool ok = true;
    std::string error;
    std::vector<std::string> lines;
    bool log = false;    // the device's log follows the lines, streamed by the server
    bool follow = false; // log --follow: and new entries after it, until either side closes
};

struct ControlOptions {
    // Connections served at once; more are answered with an error and closed.
    std::size_t maxConnections = 16;
    // How long a client may take to send its whole request line.
    std::chrono::milliseconds requestLineLimit{5000};
    // How long the accept loop waits before it tries again when it cannot take a
    // connection (descriptor limit, no memory).
    std::chrono::milliseconds acceptRetryDelay{100};
    // Called on the accept thread each time the accept loop backs off (tests).
    std::function<void(int error)> onAcceptBackoff = {};
    // The most a stopping server lets its answers under way take to end whole (a follower
    // gets the last entries and the end of its answer) before it shuts the rest down.
    std::chrono::milliseconds stopGrace{250};
    // Called on a follower's thread once its follow has ended at the server's stop, before
    // what was logged meanwhile is sent (tests).
    std::function<void()> onFollowEnding = {};
};

// Runs one command against the device (the words after the program's own options).
CommandResult runCommand(Device& device, const std::vector<std::string>& words);

class ControlServer {
public:
    ControlServer(Device& device, unsigned bus, ControlOptions options = {});
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    void start(); // throws std::runtime_error
    void stop();
    std::filesystem::path path() const { return path_; }

private:
    void acceptLoop();
    void admit(int fd);
    void serve(int fd);
    bool sendLog(int fd, bool follow);
    void finishConnections();

    Device& device_;
    ControlOptions options_;
    std::filesystem::path path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> running_{false};
    std::thread acceptThread_;
    std::mutex connectionsMutex_;
    std::condition_variable connectionFinished_;
    struct Connection {
        int fd = -1; // closed when the connection is reaped, so stop() can shut it down
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::list<Connection> connections_;
};

// The client side: sends words to the control socket and copies the output lines to out;
// returns the process exit code (0 ok, 1 command failed, answer cut short or output not
// written whole, 2 no device).
// A finite answer is taken whole from the socket before any of it goes to out, so a slow
// reader of out holds up nothing; `log --follow` goes to out as it comes.
int sendControlCommand(const std::filesystem::path& socket, const std::vector<std::string>& words,
                       std::ostream& out, std::ostream& err);

// Makes sendControlCommand hold a large answer in a named temporary file that it unlinks at
// once, as it does where the temporary folder cannot make an unnamed one (tests).
void holdAnswersInNamedFiles(bool named);

// Lists the running devices of buses 0 to 4, one JSON line each:
// {"bus":0,"device":"\\\\.\\BriselAudioBus0","product_id":"0x0001","hidden":false}.
// Returns the number found.
int listDevices(std::ostream& out);

} // namespace brisel::busdriver
