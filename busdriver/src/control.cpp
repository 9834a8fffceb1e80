#include "brisel/busdriver/control.h"

#include "brisel/json_reader.h"
#include "brisel/runtime.h"
#include "brisel/socket_address.h"
#include "brisel/wire.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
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
constexpr auto kFollowPoll = std::chrono::milliseconds(200);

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
// time, gets no more time than one that takes none.
bool writeAll(int fd, std::string_view text, Clock::time_point deadline) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            text.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
            !waitReady(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, std::string_view text) {
    return writeAll(fd, text, Clock::now() + kControlWriteLimit);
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
    const std::string line = nlohmann::ordered_json{{"ok", false}, {"error", error}}.dump() + "\n";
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
        // A client that neither sends nor reads must not hold up the shut-down.
        for (Connection& connection : connections_) {
            ::shutdown(connection.fd, SHUT_RDWR);
        }
        for (Connection& connection : connections_) {
            connection.thread.join();
            ::close(connection.fd);
        }
        connections_.clear();
        ::unlink(path_.c_str());
    }
    for (int* fd : {&listenFd_, &wakeFd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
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
                *finished = true;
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
        writeAll(fd, nlohmann::ordered_json{{"ok", false}, {"error", "bad request line"}}.dump() +
                         "\n");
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
    if (writeAll(fd, text) && result.log) {
        sendLog(fd, result.follow);
    }
}

// The log as it is now, and with follow what is logged after, a piece at a time: a client
// that reads slowly, stops reading or hangs up costs one piece, and a shut-down that shuts
// the connection down ends the next write.
void ControlServer::sendLog(int fd, bool follow) {
    const auto write = [fd](std::string_view piece) { return writeAll(fd, piece); };
    uint64_t seq = 0;
    if (!device_.streamLog(seq, device_.lastLoggedSeq(), write) || !follow) {
        return;
    }
    while (running_ && !peerClosed(fd)) {
        if (device_.waitForLog(seq, kFollowPoll) &&
            !device_.streamLog(seq, std::numeric_limits<uint64_t>::max(), write)) {
            return;
        }
    }
    // What was logged before the server stopped still reaches the follower.
    device_.streamLog(seq, device_.lastLoggedSeq(), write);
}

int sendControlCommand(const std::filesystem::path& socketPath,
                       const std::vector<std::string>& words, std::ostream& out,
                       std::ostream& err) {
    const auto address = wire::SocketAddress::of(socketPath);
    const int fd = address ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0 || ::connect(fd, address->get(), address->size()) != 0) {
        err << "no device at " << socketPath.string() << ": " << std::strerror(errno) << "\n";
        if (fd >= 0) {
            ::close(fd);
        }
        return 2;
    }
    writeAll(fd, nlohmann::json(words).dump() + "\n");
    std::string pending;
    bool statusRead = false;
    int code = 1;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (statusRead) {
                out << line << "\n" << std::flush;
                continue;
            }
            statusRead = true;
            const auto status = json::parseBoundedOrDiscarded<nlohmann::json>(line);
            if (status.is_object() && status.value("ok", false)) {
                code = 0;
            } else {
                err << (status.is_object() ? status.value("error", "failed") : "bad answer")
                    << "\n";
            }
        }
    }
    ::close(fd);
    if (!statusRead) {
        err << "the device closed the control connection\n";
    }
    return code;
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
