#include "brisel/busdriver/control.h"

#include "brisel/json_reader.h"
#include "brisel/runtime.h"
#include "brisel/socket_address.h"
#include "brisel/wire.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace brisel::busdriver {
namespace {

constexpr std::size_t kMaxRequestLine = 64 * 1024;
constexpr auto kFollowPoll = std::chrono::milliseconds(50);
// A unix stream socket reports POLLOUT only once about three quarters of its queue have
// drained, so a client that reads steadily but slowly would look like one that reads
// nothing: a blocked answer tries its send again this often.
constexpr auto kRoomRecheck = std::chrono::milliseconds(10);
// A finite answer that busctl holds in memory up to this size, and beyond in a file.
constexpr std::size_t kSpoolMemoryBytes = 8u << 20;

CommandResult failed(std::string error) {
    return CommandResult{false, std::move(error), {}};
}

CommandResult done(std::vector<std::string> lines = {}) {
    return CommandResult{true, {}, std::move(lines)};
}

CommandResult failCommand(Device& device, const std::vector<std::string>& w) {
    if (w.size() != 2 && !(w.size() == 4 && w[2] == "--count")) {
        return failed("usage: fail CODE|all [--count N]");
    }
    std::optional<uint32_t> count;
    if (w.size() == 4) {
        count = parseNumber(w[3]);
        if (!count) {
            return failed(badNumberText("--count", w[3]));
        }
        if (*count == 0) {
            return failed("bad count: 0 (give at least 1)");
        }
    }
    if (w[1] == "all") {
        device.failRequests(std::nullopt, count);
        return done();
    }
    const auto code = parseCode(w[1]);
    if (!code) {
        return failed("bad request code: " + w[1]);
    }
    device.failRequests(*code, count);
    return done();
}

CommandResult logCommand(const std::vector<std::string>& w) {
    const bool follow = w.size() == 2 && w[1] == "--follow";
    if (w.size() > 1 && !follow) {
        return failed("usage: log [--follow]");
    }
    CommandResult result = done();
    result.log = true;
    result.follow = follow;
    return result;
}

using Clock = std::chrono::steady_clock;

// What is left of the time until deadline, for poll: rounded up, never negative.
int pollTimeout(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Waits until fd is ready for events or the deadline passes; a signal only ends the wait
// it interrupts, never the deadline.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, pollTimeout(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// The whole of text by the deadline: a client that takes its output slowly, a piece at a
// time, gets no more time than one that takes none. Any room the client makes is used at
// once, not only the room that POLLOUT waits for. Once serving is false (the server stops),
// a client without room is not waited for.
bool writeAll(int fd, std::string_view text, Clock::time_point deadline,
              const std::atomic<bool>* serving = nullptr) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            text.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || Clock::now() >= deadline ||
            (serving && !serving->load())) {
            return false;
        }
        waitReady(fd, POLLOUT, std::min(deadline, Clock::now() + kRoomRecheck));
    }
    return true;
}

bool writeAll(int fd, std::string_view text, const std::atomic<bool>* serving = nullptr) {
    return writeAll(fd, text, Clock::now() + kControlWriteLimit, serving);
}

// The request line, which must arrive whole within limit: a client that trickles bytes
// cannot hold a connection longer than one that sends none.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    char c = 0;
    while (line.size() < kMaxRequestLine) {
        if (!waitReady(fd, POLLIN, deadline)) {
            return std::nullopt;
        }
        const ssize_t got = ::recv(fd, &c, 1, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
    return std::nullopt;
}

// A line for a connection the server will not serve: sent only if it fits in the socket's
// buffer at once, so no client can make the accept loop wait.
void refuse(int fd, const std::string& error) {
    const std::string line = nlohmann::ordered_json{{"ok", false}, {"error", error}}.dump() + "\n" +
                             std::string(kAnswerEnd);
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

bool isOutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool peerClosed(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLIN));
}

} // namespace

std::filesystem::path controlSocketPath(unsigned bus, runtime::Folder folder) {
    return runtime::runtimeDir(folder) / "devices" /
           ("BriselAudioBus" + std::to_string(bus) + ".ctl");
}

std::optional<std::string> socketPathTooLong(unsigned bus) {
    const auto device = runtime::deviceSocketPath(R"(\\.\BriselAudioBus)" + std::to_string(bus));
    if (device && device->native().size() > wire::kMaxSocketAddressPath) {
        return "device socket path too long: " + device->string();
    }
    const auto control = controlSocketPath(bus);
    if (control.native().size() > wire::kMaxSocketAddressPath) {
        return "control socket path too long: " + control.string();
    }
    return std::nullopt;
}

std::size_t longestRuntimeFolder() {
    return wire::kMaxSocketAddressPath - std::string_view("/devices/BriselAudioBus0.ctl").size();
}

CommandResult runCommand(Device& device, const std::vector<std::string>& w) {
    if (w.empty()) {
        return failed("no command");
    }
    const std::string& command = w[0];
    auto noArgs = [&](auto action) {
        if (w.size() != 1) {
            return failed("usage: " + command);
        }
        return action();
    };
    if (command == "state") {
        return noArgs([&] { return done({device.stateJson().dump()}); });
    }
    if (command == "log") {
        return logCommand(w);
    }
    if (command == "fail") {
        return failCommand(device, w);
    }
    if (command == "heal") {
        return noArgs([&] { return device.heal(), done(); });
    }
    if (command == "refuse-open" || command == "allow-open") {
        return noArgs([&] { return device.setRefuseOpen(command == "refuse-open"), done(); });
    }
    if (command == "hide" || command == "show") {
        return noArgs([&] { return device.setHidden(command == "hide"), done(); });
    }
    if (command == "errors") {
        if (w.size() != 2) {
            return failed("usage: errors N");
        }
        const auto count = parseNumber(w[1]);
        if (!count) {
            return failed(badNumberText("errors", w[1]));
        }
        device.updateState([&](DeviceState& s) { s.usbErrors = *count; });
        return done();
    }
    if (command == "stamps") {
        // stamps [AFTER_SEQ]: the device's half stamps, oldest first, one JSON line each.
        const auto after = w.size() == 2 ? parseNumber64(w[1]) : std::optional<uint64_t>{0};
        if (w.size() > 2 || !after) {
            return failed("usage: stamps [AFTER_SEQ]");
        }
        std::vector<std::string> lines;
        for (const HalfStamp& stamp : device.halfStamps(*after)) {
            lines.push_back(toJsonLine(stamp));
        }
        return done(std::move(lines));
    }
    if (command == "hw-stop") {
        return noArgs(
            [&] { return device.hardwareStop() ? done() : failed("no stream is running"); });
    }
    if (command == "set") {
        if (w.size() != 3) {
            return failed("usage: set KEY VALUE");
        }
        if (const auto error = device.set(w[1], w[2])) {
            return failed(*error);
        }
        return done();
    }
    return failed("unknown command: " + command);
}

ControlServer::ControlServer(Device& device, unsigned bus, ControlOptions options)
    : device_(device), options_(std::move(options)),
      path_(controlSocketPath(bus, runtime::Folder::create)) {}

ControlServer::~ControlServer() {
    stop();
}

void ControlServer::start() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.native().size() > wire::kMaxSocketAddressPath) {
        throw std::runtime_error("control socket path too long: " + path_.string());
    }
    std::strcpy(address.sun_path, path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path_.c_str());
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        const std::string error = std::strerror(errno);
        stop();
        throw std::runtime_error("cannot listen at " + path_.string() + ": " + error);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void ControlServer::stop() {
    if (running_.exchange(false)) {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof(one));
        acceptThread_.join();
        finishConnections();
        ::unlink(path_.c_str());
    }
    for (int* fd : {&listenFd_, &wakeFd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// Answers under way end whole if the client has room for them; a client waiting to send
// its line, or without room, is not waited for. The accept thread has ended, so nothing
// adds to the list.
void ControlServer::finishConnections() {
    for (Connection& connection : connections_) {
        ::shutdown(connection.fd, SHUT_RD);
    }
    {
        std::unique_lock lock(connectionsMutex_);
        connectionFinished_.wait_for(lock, options_.stopGrace, [&] {
            return std::ranges::all_of(connections_, [](const Connection& connection) {
                return connection.finished->load();
            });
        });
    }
    // A client that neither sends nor reads must not hold up the shut-down.
    for (Connection& connection : connections_) {
        ::shutdown(connection.fd, SHUT_RDWR);
    }
    for (Connection& connection : connections_) {
        connection.thread.join();
        ::close(connection.fd);
    }
    connections_.clear();
}

void ControlServer::acceptLoop() {
    bool backingOff = false;
    while (running_) {
        // While backing off only a wake-up or the delay ends the wait.
        pollfd polled[2] = {{wakeFd_, POLLIN, 0}, {backingOff ? -1 : listenFd_, POLLIN, 0}};
        const int timeout = backingOff ? static_cast<int>(options_.acceptRetryDelay.count()) : -1;
        backingOff = false;
        if (::poll(polled, 2, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (polled[0].revents != 0) {
            return;
        }
        if (polled[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                admit(fd);
            } else if (isOutOfResources(errno)) {
                // The connection stays queued and the socket readable: wait, do not spin.
                backingOff = true;
                if (options_.onAcceptBackoff) {
                    options_.onAcceptBackoff(errno);
                }
            }
        }
    }
}

void ControlServer::admit(int fd) {
    const std::lock_guard lock(connectionsMutex_);
    // Finished connections are joined here, so the list stays short.
    std::erase_if(connections_, [](Connection& connection) {
        if (!connection.finished->load()) {
            return false;
        }
        connection.thread.join();
        ::close(connection.fd);
        return true;
    });
    if (connections_.size() >= options_.maxConnections) {
        refuse(fd, "too many control connections");
        return;
    }
    try {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        Connection& connection = connections_.emplace_back(Connection{fd, {}, finished});
        try {
            connection.thread = std::thread([this, fd, finished] {
                try {
                    serve(fd);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "brisel-busd: control client dropped: %s\n", error.what());
                }
                ::shutdown(fd, SHUT_RDWR);
                {
                    const std::lock_guard finishedLock(connectionsMutex_);
                    *finished = true;
                }
                connectionFinished_.notify_all();
            });
        } catch (...) {
            connections_.pop_back();
            throw;
        }
    } catch (const std::exception& error) {
        // No thread or memory for it: this connection goes, the server stays.
        std::fprintf(stderr, "brisel-busd: control connection refused: %s\n", error.what());
        refuse(fd, std::string("cannot serve the connection: ") + error.what());
    }
}

void ControlServer::serve(int fd) {
    const auto line = readLine(fd, options_.requestLineLimit);
    if (!line) {
        return;
    }
    std::vector<std::string> words;
    try {
        words = json::parseBounded<nlohmann::json>(*line).get<std::vector<std::string>>();
    } catch (const std::exception&) {
        writeAll(fd,
                 nlohmann::ordered_json{{"ok", false}, {"error", "bad request line"}}.dump() +
                     "\n" + std::string(kAnswerEnd),
                 &running_);
        return;
    }
    CommandResult result;
    try {
        result = runCommand(device_, words);
    } catch (const std::exception& error) {
        result = failed(error.what());
    }
    nlohmann::ordered_json status{{"ok", result.ok}};
    if (!result.ok) {
        status["error"] = result.error;
    }
    std::string text = status.dump() + "\n";
    for (const std::string& out : result.lines) {
        text += out + "\n";
    }
    if (!result.log) {
        writeAll(fd, text + std::string(kAnswerEnd), &running_);
        return;
    }
    if (writeAll(fd, text, &running_) && sendLog(fd, result.follow)) {
        writeAll(fd, kAnswerEnd, &running_);
    }
}

// The log as it is now, and with follow what is logged after, a piece at a time: a client
// that reads slowly, stops reading or hangs up costs one piece, and a shut-down that shuts
// the connection down ends the next write. True when it was sent whole: for a follower,
// up to the server's stop.
bool ControlServer::sendLog(int fd, bool follow) {
    const auto write = [this, fd](std::string_view piece) {
        return writeAll(fd, piece, &running_);
    };
    uint64_t seq = 0;
    if (!device_.streamLog(seq, device_.lastLoggedSeq(), write)) {
        return false;
    }
    if (!follow) {
        return true;
    }
    while (running_) {
        // The server's stop shuts the reading side, which looks the same as a hang-up.
        if (peerClosed(fd) && running_) {
            return false;
        }
        if (device_.waitForLog(seq, kFollowPoll) &&
            !device_.streamLog(seq, std::numeric_limits<uint64_t>::max(), write)) {
            return false;
        }
    }
    if (options_.onFollowEnding) {
        options_.onFollowEnding();
    }
    // What was logged before the server stopped still reaches the follower.
    return device_.streamLog(seq, device_.lastLoggedSeq(), write);
}

namespace {

// Tests take the fallback of a file system without unnamed files this way.
std::atomic<bool> namedFilesOnly{false};

// An unnamed file in the temporary folder: it goes with its descriptor.
wire::UniqueFd unnamedTemporaryFile(std::string& error) {
    const char* variable = std::getenv("TMPDIR");
    const std::string folder = variable && *variable ? variable : "/tmp";
    wire::UniqueFd fd;
    if (namedFilesOnly.load(std::memory_order_relaxed)) {
        errno = EOPNOTSUPP;
    } else {
        fd.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    }
    if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string path = folder + "/brisel-busctl-XXXXXX";
        fd.reset(::mkostemp(path.data(), O_CLOEXEC));
        if (fd) {
            ::unlink(path.c_str());
        }
    }
    if (!fd) {
        error = "cannot create a temporary file in " + folder + ": " + std::strerror(errno);
    }
    return fd;
}

bool writeFile(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Where the answer's lines go: each write goes out whole, or the first failure is kept and
// nothing more is written.
class Output {
public:
    explicit Output(std::ostream& out) : out_(out) {}

    bool write(std::string_view text) {
        if (broken()) {
            return false;
        }
        errno = 0;
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        out_.flush();
        if (!out_) {
            error_ = errno != 0 ? std::strerror(errno) : "the stream failed";
        }
        return !broken();
    }

    bool broken() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::ostream& out_;
    std::string error_;
};

// The output lines of a finite answer, held until it is whole: in memory while small, in
// an unnamed temporary file beyond, so no log has to fit in memory.
class HeldLines {
public:
    bool add(std::string_view text) {
        if (!file_ && memory_.size() + text.size() <= kSpoolMemoryBytes) {
            memory_.append(text);
            return true;
        }
        if (!file_) {
            file_ = unnamedTemporaryFile(error_);
            if (!file_ || !writeFile(file_.get(), memory_)) {
                return failed();
            }
            memory_ = std::string();
        }
        return writeFile(file_.get(), text) || failed();
    }

    // Writes the lines to out; what fails shows in broken() (reading them back) or in
    // out.broken() (writing them).
    void copyTo(Output& out) {
        if (!file_) {
            out.write(memory_);
            return;
        }
        if (::lseek(file_.get(), 0, SEEK_SET) != 0) {
            failed();
            return;
        }
        std::string chunk(64 * 1024, '\0');
        while (true) {
            const ssize_t got = ::read(file_.get(), chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                if (got < 0) {
                    failed();
                }
                return;
            }
            if (!out.write(std::string_view(chunk.data(), static_cast<std::size_t>(got)))) {
                return;
            }
        }
    }

    bool broken() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    bool failed() {
        if (error_.empty()) {
            error_ = std::strerror(errno);
        }
        return false;
    }

    std::string memory_;
    wire::UniqueFd file_;
    std::string error_;
};

struct Answer {
    bool statusRead = false;
    std::optional<std::string> error; // the status line's, when it is not ok
    bool whole = false;               // its end line came
};

// Reads one answer from fd as fast as it comes, handing each output line (with its newline)
// to take, until the end line, the connection's end, or take returning false.
Answer readAnswer(int fd, const std::function<bool(std::string_view)>& take) {
    Answer answer;
    std::string pending;
    std::string chunk(64 * 1024, '\0');
    while (!answer.whole) {
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(chunk.data(), static_cast<std::size_t>(got));
        std::size_t begin = 0;
        for (std::size_t newline;
             !answer.whole && (newline = pending.find('\n', begin)) != std::string::npos;
             begin = newline + 1) {
            const std::string_view line(pending.data() + begin, newline - begin);
            if (!answer.statusRead) {
                answer.statusRead = true;
                const auto status = json::parseBoundedOrDiscarded<nlohmann::json>(line);
                if (!status.is_object() || !status.value("ok", false)) {
                    answer.error =
                        status.is_object() ? status.value("error", "failed") : "bad answer";
                }
            } else if (line.empty()) {
                answer.whole = true;
            } else if (!take(std::string_view(pending.data() + begin, line.size() + 1))) {
                return answer;
            }
        }
        pending.erase(0, begin);
    }
    return answer;
}

} // namespace

int sendControlCommand(const std::filesystem::path& socketPath,
                       const std::vector<std::string>& words, std::ostream& out,
                       std::ostream& err) {
    const auto address = wire::SocketAddress::of(socketPath);
    const wire::UniqueFd fd(address ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1);
    if (!fd || ::connect(fd.get(), address->get(), address->size()) != 0) {
        err << "no device at " << socketPath.string() << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    writeAll(fd.get(), nlohmann::json(words).dump() + "\n");
    // A follower's lines go out as they come; any other answer is held until it is whole.
    const bool follow = words == std::vector<std::string>{"log", "--follow"};
    Output output(out);
    HeldLines held;
    const Answer answer = readAnswer(fd.get(), [&](std::string_view line) {
        return follow ? output.write(line) : held.add(line);
    });
    if (!answer.statusRead) {
        err << "the device closed the control connection\n";
        return 1;
    }
    if (answer.error) {
        err << *answer.error << "\n";
    }
    if (!held.broken() && !output.broken()) {
        held.copyTo(output);
    }
    // Output that was lost is an error as an answer cut short is: a script must not take
    // part of it for the whole.
    if (output.broken()) {
        err << "cannot write the output: " << output.error() << "\n";
        return 1;
    }
    if (held.broken()) {
        err << "cannot hold the answer: " << held.error() << "\n";
        return 1;
    }
    if (!answer.whole) {
        err << "the device ended its answer early: the output is incomplete\n";
        return 1;
    }
    return answer.error ? 1 : 0;
}

void holdAnswersInNamedFiles(bool named) {
    namedFilesOnly.store(named, std::memory_order_relaxed);
}

int listDevices(std::ostream& out) {
    int found = 0;
    for (unsigned bus = 0; bus <= 4; ++bus) {
        const auto path = controlSocketPath(bus);
        if (!std::filesystem::exists(path)) {
            continue;
        }
        std::ostringstream state, ignored;
        if (sendControlCommand(path, {"state"}, state, ignored) != 0) {
            continue;
        }
        const auto reply = json::parseBoundedOrDiscarded<nlohmann::json>(state.str());
        if (!reply.is_object() || !reply.contains("state") || !reply["state"].is_object() ||
            !reply.contains("faults") || !reply["faults"].is_object()) {
            continue;
        }
        nlohmann::ordered_json line{{"bus", bus},
                                    {"device", reply.value("device", "")},
                                    {"product_id", reply["state"].value("product_id", "")},
                                    {"hidden", reply["faults"].value("hidden", false)}};
        out << line.dump() << "\n";
        ++found;
    }
    return found;
}

} // namespace brisel::busdriver
