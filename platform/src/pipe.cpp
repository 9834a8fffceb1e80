// Named pipes over Unix sockets. Each server instance of "\\.\pipe\NAME" is a socket
// file "<pid>-<serial>.msg" (message mode, SOCK_SEQPACKET) or ".byte" (byte mode,
// SOCK_STREAM) in the folder runtime::pipeSocketPath(NAME). An instance listens with a
// backlog of one while it waits for its client, and closes its listening socket once it
// has one, so a second client finds it busy, as on Windows; the file stays while the
// instance exists, and a refused connect to a live process's file means "busy".

#include "object.h"

#include "brisel/runtime.h"
#include "brisel/socket_address.h"
#include "brisel/wire.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace brisel::win32 {
namespace {

namespace fs = std::filesystem;
using wire::UniqueFd;
using SharedFd = std::shared_ptr<UniqueFd>;

// Serves the Win32 named-pipe calls with two kinds of object in the handle table: PipeInstance for
// a server end and PipeClient for a client end. createPipe starts an instance listening before its
// handle exists, so a client may connect before ConnectNamedPipe is called. From then on mutex_
// guards the instance's state, and connect, disconnect and cancel move it between listening,
// connected and disconnected. Transfers copy the shared connection under that lock and then run
// without it, so a blocked read does not hold up a disconnect. An eventfd carries cancels to a
// thread that sleeps in poll.
std::atomic<uint64_t> nextSerial{1};

// Exit-safe: the driver's pipe thread may still serve while the process exits.
std::function<void()>& acceptHook() {
    static ExitSafeStatic<std::function<void()>> hook;
    return hook.get();
}

// Runs in the blocking branch of connect with the instance's lock released, so it may call the
// instance. The accept hook runs with that lock held and may not.
std::function<void()>& connectWaitHook() {
    static ExitSafeStatic<std::function<void()>> hook;
    return hook.get();
}

// The parts of an instance's file name: "4120-7.msg" is pid 4120, serial 7, message mode.
struct InstanceFile {
    pid_t pid = 0;
    uint64_t serial = 0;
    bool message = false;
};

// Splits at the first dash and the last dot, and takes a name only when each number ends exactly
// at its separator: "12x-3.msg" fails because the first number stops at the "x". Names that do not
// parse are skipped by liveInstances, which leaves those files alone.
std::optional<InstanceFile> parseInstanceFile(const std::string& name) {
    const auto dash = name.find('-');
    const auto dot = name.rfind('.');
    if (dash == std::string::npos || dot == std::string::npos || dot < dash) {
        return std::nullopt;
    }
    const std::string kind = name.substr(dot + 1);
    if (kind != "msg" && kind != "byte") {
        return std::nullopt;
    }
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (end != name.c_str() + dash || pid <= 0) {
        return std::nullopt;
    }
    const unsigned long long serial = std::strtoull(name.c_str() + dash + 1, &end, 10);
    if (end != name.c_str() + dot) {
        return std::nullopt;
    }
    return InstanceFile{static_cast<pid_t>(pid), serial, kind == "msg"};
}

// Signal 0 delivers nothing and only tests the pid. EPERM still proves a process exists, one that
// belongs to another user.
bool processAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The instance files of a pipe whose process still runs; stale ones are removed.
std::vector<std::pair<fs::path, InstanceFile>> liveInstances(const fs::path& dir) {
    std::vector<std::pair<fs::path, InstanceFile>> found;
    std::error_code ec;
    // With the error code given, a folder that does not exist yields an empty range instead of an
    // exception, so an unknown pipe simply has no instances.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const auto file = parseInstanceFile(entry.path().filename().string());
        if (!file) {
            continue;
        }
        if (!processAlive(file->pid)) {
            // An instance unlinks its own file when it goes, so a file whose process is gone was
            // left by one that died. Even a plain attribute query cleans up in this way.
            fs::remove(entry.path(), ec);
            continue;
        }
        found.emplace_back(entry.path(), *file);
    }
    // Oldest first, as the numbers say ("9" before "10"): a client takes the instance that
    // has waited longest, so a server that keeps several listening reads them in turn.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // The pid is compared first, so order of creation holds within one process: 4120-9 comes
        // before 4120-10, and both before 4200-1.
        return std::pair(a.second.pid, a.second.serial) < std::pair(b.second.pid, b.second.serial);
    });
    return found;
}

// Asks without waiting. True also when the peer wrote something and then closed, so a caller that
// still wants those bytes must ask dataPending as well.
bool peerClosed(int fd) {
    pollfd poll{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&poll, 1, 0) > 0 && (poll.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// The peek leaves the byte in the queue for the real read. End of stream and an empty queue both
// count as nothing pending.
bool dataPending(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// For the reading side: a vanished peer is a broken pipe. writePipe reports the same two errno
// values as ERROR_NO_DATA instead.
DWORD socketError(int error) {
    return error == ECONNRESET || error == EPIPE ? ERROR_BROKEN_PIPE : errorFromErrno(error);
}

// Reads as a pipe end: one message at a time in message mode, where a short buffer
// gets ERROR_MORE_DATA and the rest of the message stays for the next read.
DWORD readPipe(int fd, bool message, std::vector<std::byte>& rest, void* buffer, DWORD size,
               DWORD& done) {
    done = 0;
    // What an earlier short read left over comes before a new message. A 10-byte message read with
    // a 4-byte buffer gives 4 bytes and ERROR_MORE_DATA, then 4 more with the same code, then the
    // last 2 with ERROR_SUCCESS. Both callers hold their readMutex_, so two readers cannot split
    // one message between them.
    if (message && !rest.empty()) {
        done = static_cast<DWORD>(std::min<std::size_t>(size, rest.size()));
        std::memcpy(buffer, rest.data(), done);
        rest.erase(rest.begin(), rest.begin() + done);
        return rest.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA;
    }
    if (!message) {
        // A recv of zero bytes returns 0, which the code below would take for a closed peer.
        if (size == 0) {
            return ERROR_SUCCESS;
        }
        ssize_t got;
        do {
            // A stream hands over whatever has arrived, so a byte-mode read may return fewer bytes
            // than asked for. It waits only while there are none.
            got = ::recv(fd, buffer, size, 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            return got == 0 ? ERROR_BROKEN_PIPE : socketError(errno);
        }
        done = static_cast<DWORD>(got);
        return ERROR_SUCCESS;
    }
    ssize_t length;
    do {
        // Waits for the next message and learns its full length without taking it. This must come
        // first, because receiving into a buffer that is too small would discard the end of a
        // SOCK_SEQPACKET message.
        length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) {
        return length == 0 ? ERROR_BROKEN_PIPE : socketError(errno);
    }
    if (static_cast<std::size_t>(length) <= size) {
        const ssize_t got = ::recv(fd, buffer, size, 0);
        if (got < 0) {
            return socketError(errno);
        }
        done = static_cast<DWORD>(got);
        return ERROR_SUCCESS;
    }
    // Too long for the caller: the whole message is taken into rest, and its front is handed out
    // from there. With a size of 0 nothing is copied and all of it waits for the next read.
    rest.resize(static_cast<std::size_t>(length));
    const ssize_t got = ::recv(fd, rest.data(), rest.size(), 0);
    if (got < 0) {
        rest.clear();
        return socketError(errno);
    }
    rest.resize(static_cast<std::size_t>(got));
    done = static_cast<DWORD>(std::min<std::size_t>(size, rest.size()));
    std::memcpy(buffer, rest.data(), done);
    rest.erase(rest.begin(), rest.begin() + done);
    return rest.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

DWORD writePipe(int fd, bool message, const void* buffer, DWORD size, DWORD& done) {
    done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE. Without it SIGPIPE would by
        // default end the whole process.
        const ssize_t sent = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : errorFromErrno(errno);
        }
        // A stream may accept only part of the buffer, so byte mode goes on from done until
        // everything is sent. A message goes out in a single send, since a second one would start
        // another message.
        done += static_cast<DWORD>(sent);
    } while (!message && done < size);
    return ERROR_SUCCESS;
}

// The client end is connected from birth to destruction and its descriptor is never replaced, so
// unlike PipeInstance it needs no state and no lock around fd_. Reads take turns because they
// share rest_; writes do not wait for a blocked reader.
class PipeClient final : public Object {
public:
    PipeClient(UniqueFd fd, bool message)
        : fd_(std::make_shared<UniqueFd>(std::move(fd))), message_(message) {}

    DWORD read(void* buffer, DWORD size, DWORD& done, OVERLAPPED*) override {
        std::lock_guard lock(readMutex_);
        return readPipe(fd_->get(), message_, rest_, buffer, size, done);
    }
    DWORD write(const void* buffer, DWORD size, DWORD& done, OVERLAPPED*) override {
        return writePipe(fd_->get(), message_, buffer, size, done);
    }
    // Shutting down, rather than closing, wakes threads blocked in recv or send while the
    // descriptor number stays reserved until the object is destroyed.
    void closing() override { ::shutdown(fd_->get(), SHUT_RDWR); }

private:
    SharedFd fd_;
    const bool message_;
    std::mutex readMutex_;
    std::vector<std::byte> rest_;
};

// The server end. It starts disconnected; listen makes it listening, acceptClient makes it
// connected, and after disconnect the next connect listens again under the same file name. mutex_
// covers these changes, and readMutex_ only makes readers take turns, so a blocked read does not
// hold mutex_.
class PipeInstance final : public Object {
public:
    PipeInstance(fs::path file, bool message, bool overlapped)
        : file_(std::move(file)), message_(message), overlapped_(overlapped),
          cancel_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    // Does nothing much when closing already ran, but it closes a listener that closing had to
    // leave open for a blocked connect.
    ~PipeInstance() override { shutdownAll(); }

    DWORD listen() {
        // Reached through its folder when the path is long, as the clients reach it.
        const auto address = wire::SocketAddress::of(file_);
        if (!address || !cancel_) {
            return ERROR_INVALID_NAME;
        }
        // Non-blocking, so that acceptClient's loop over extra clients ends with an error once the
        // queue is empty instead of sleeping with the lock held.
        UniqueFd fd(::socket(
            AF_UNIX, (message_ ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) {
            return errorFromErrno(errno);
        }
        ::unlink(file_.c_str());
        // bind refuses a name that exists, so the file of the previous round has to be gone before
        // an instance listens again. Linux queues one connection more than the backlog: with 0,
        // one client can wait and the next is turned away.
        if (::bind(fd.get(), address->get(), address->size()) != 0 || ::listen(fd.get(), 0) != 0) {
            return errorFromErrno(errno);
        }
        // Listener and state change only after every step worked, so a failure leaves the instance
        // as it was.
        listener_ = std::move(fd);
        state_ = State::listening;
        return ERROR_SUCCESS;
    }

    // Returns a Win32 code and not a plain success flag: ERROR_PIPE_CONNECTED means a client came
    // before the call, ERROR_IO_PENDING that the waiter thread will complete the OVERLAPPED.
    DWORD connect(OVERLAPPED* overlapped) {
        std::unique_lock lock(mutex_);
        if (state_ == State::connected) {
            return peerClosed(connection_->get()) ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED;
        }
        if (waiter_.joinable() && waiting_) {
            return ERROR_IO_PENDING; // the earlier connect is still pending
        }
        if (waiter_.joinable()) {
            waiter_.join(); // finished; it cannot need the lock any more
        }
        if (state_ == State::disconnected) {
            if (const DWORD error = listen()) {
                return error;
            }
        }
        if (acceptClient()) {
            const int fd = connection_->get();
            // A client may connect, write and close before the server gets here. Its data is still
            // readable, so the call reports it as connected, and ERROR_NO_DATA only when nothing
            // is left to read.
            return peerClosed(fd) && !dataPending(fd) ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED;
        }
        // A cancel that arrived after an earlier wait was over would still be readable and would
        // abort this new one at once.
        drainCancel();
        // Both are needed: an instance created without FILE_FLAG_OVERLAPPED blocks even when the
        // caller passes an OVERLAPPED.
        if (overlapped && overlapped_) {
            ResetEvent(overlapped->hEvent);
            // The pending status has to be stored before the thread starts. The thread may finish
            // immediately, and a later store would overwrite its result.
            std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING);
            std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(0);
            waiting_ = true;
            pendingOverlapped_ = overlapped;
            waiter_ = std::thread([this, overlapped] { waitForClient(overlapped); });
            return ERROR_IO_PENDING;
        }
        for (;;) {
            // Tells cancel to signal the eventfd and shutdownAll to leave the listener open, since
            // this thread polls it after giving up the lock.
            blocking_ = true;
            const int listenFd = listener_.get();
            lock.unlock();
            if (const auto& hook = connectWaitHook()) {
                hook();
            }
            const bool arrived = waitReadable(listenFd);
            lock.lock();
            blocking_ = false;
            // The second test catches a cancel that came after the poll returned but before the
            // lock was taken again.
            if (!arrived || cancelRequested()) {
                drainCancel();
                return ERROR_OPERATION_ABORTED;
            }
            // Cleared first, so that the flag speaks only of the client this accept looks at.
            refusedPeer_ = false;
            if (acceptClient()) {
                return ERROR_SUCCESS;
            }
            // Another user's client is no client of this pipe: keep waiting for one.
            if (!refusedPeer_ || !listener_) {
                return ERROR_OPERATION_ABORTED;
            }
        }
    }

    DWORD disconnect() {
        // Comes before the lock, because the waiter thread needs that lock to finish and
        // stopWaiter joins it.
        stopWaiter();
        std::lock_guard lock(mutex_);
        // A client may be queued although no connect was called. It is taken here so that it can
        // be disconnected like any other.
        if (state_ == State::listening && !acceptClient()) {
            return ERROR_PIPE_NOT_CONNECTED;
        }
        if (state_ != State::connected) {
            return ERROR_PIPE_NOT_CONNECTED;
        }
        ::shutdown(connection_->get(), SHUT_RDWR);
        // Other threads may hold copies of the shared connection, so dropping this one need not
        // close the socket. The shutdown before it is what ends their blocked calls.
        connection_.reset();
        rest_.clear();
        state_ = State::disconnected;
        return ERROR_SUCCESS;
    }

    DWORD read(void* buffer, DWORD size, DWORD& done, OVERLAPPED*) override {
        done = 0;
        SharedFd connection;
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::connected) {
                return state_ == State::listening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
            }
            // The copy keeps the descriptor open while recv uses it, so a disconnect in the
            // meantime cannot let its number be reused for another file.
            connection = connection_;
        }
        std::lock_guard lock(readMutex_);
        return readPipe(connection->get(), message_, rest_, buffer, size, done);
    }

    DWORD write(const void* buffer, DWORD size, DWORD& done, OVERLAPPED*) override {
        done = 0;
        SharedFd connection;
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::connected) {
                return state_ == State::listening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
            }
            connection = connection_;
        }
        // Runs without readMutex_, so a server can answer while another of its threads is blocked
        // in a read.
        return writePipe(connection->get(), message_, buffer, size, done);
    }

    // Ends pending connects only, not reads or writes. A blocking connect is just signalled; an
    // overlapped one is also waited for. A null pointer matches whichever connect is pending.
    DWORD cancel(OVERLAPPED* overlapped) override {
        {
            std::lock_guard lock(mutex_);
            if (blocking_) {
                signalCancel();
                return ERROR_SUCCESS;
            }
            if (!waiting_ || (overlapped && overlapped != pendingOverlapped_)) {
                return ERROR_NOT_FOUND;
            }
        }
        // Called with the lock released, as stopWaiter takes it. ERROR_NOT_FOUND here means a
        // client won the race and the connect completed normally.
        return stopWaiter() ? ERROR_SUCCESS : ERROR_NOT_FOUND;
    }

    void closing() override { shutdownAll(); }

private:
    enum class State { listening, connected, disconnected };

    // Takes a waiting client, if there is one. Called with the lock held. The listening
    // socket refuses new clients (shut for reading) before the waiting one is taken, so
    // a client arriving meanwhile is refused ("busy") rather than told it connected and
    // then dropped with the listener.
    bool acceptClient() {
        if (!listener_) {
            return false;
        }
        pollfd poll{listener_.get(), POLLIN, 0};
        if (::poll(&poll, 1, 0) <= 0 || !(poll.revents & POLLIN)) {
            return false;
        }
        ::shutdown(listener_.get(), SHUT_RD);
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so reads
        // and writes on it wait as a pipe's should.
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client) {
            if (const auto& hook = acceptHook()) {
                hook();
            }
            // Any other client queued before the shutdown cannot be served here: end
            // its connection so its writes fail.
            while (UniqueFd extra{::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)}) {
                ::shutdown(extra.get(), SHUT_RDWR);
            }
        }
        listener_.reset(); // no second client: the instance is busy now
        if (client && !sameUser(client.get())) {
            ::shutdown(client.get(), SHUT_RDWR);
            client.reset();
            refusedPeer_ = true;
        }
        if (!client) {
            // The waiting client vanished: listen afresh for the next one.
            state_ = State::disconnected;
            (void)listen();
            // If listening fails, the state stays disconnected and the next connect tries again.
            // No client was taken in either case.
            return false;
        }
        connection_ = std::make_shared<UniqueFd>(std::move(client));
        state_ = State::connected;
        return true;
    }

    // A pipe serves only clients of its own user, as the pipe's owner-only access would.
    static bool sameUser(int fd) {
        // The kernel recorded these credentials when the client connected, so the client cannot
        // choose them. If they cannot be read, the client counts as another user's.
        ucred peer{};
        socklen_t size = sizeof(peer);
        return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
               peer.uid == ::geteuid();
    }

    bool waitReadable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_.get(), POLLIN, 0}};
        int ready;
        do {
            ready = ::poll(fds, 2, -1);
        } while (ready < 0 && errno == EINTR);
        // A cancel wins even when a client has arrived too. It is not consumed here; the callers
        // drain it.
        return ready > 0 && fds[1].revents == 0;
    }

    void waitForClient(OVERLAPPED* overlapped) {
        // Read without the lock: while waiting_ is set, connect returns early, and disconnect and
        // shutdownAll join this thread before they touch the listener.
        const bool arrived = waitReadable(listener_.get());
        DWORD result = ERROR_OPERATION_ABORTED;
        {
            std::lock_guard lock(mutex_);
            if (arrived && !cancelRequested() && acceptClient()) {
                result = ERROR_SUCCESS;
            }
            // Cleared in the last locked section of the thread. connect relies on this when it
            // joins the thread while holding the lock.
            waiting_ = false;
            pendingOverlapped_ = nullptr;
            lastWaitResult_ = result;
        }
        publish();
        // Comes last and outside the lock: the event may wake a thread that calls this instance at
        // once or frees the OVERLAPPED.
        completeOverlapped(overlapped, result, 0);
    }

    // Ends a pending overlapped connect; true when it ended aborted.
    bool stopWaiter() {
        std::thread waiter;
        {
            std::lock_guard lock(mutex_);
            if (!waiter_.joinable()) {
                return false;
            }
            if (waiting_) {
                // Signals only a wait that is still running, so that no cancel is left behind for
                // the next connect.
                signalCancel();
            }
            // Moving the thread out under the lock lets exactly one caller join it; another finds
            // nothing joinable and returns false.
            waiter = std::move(waiter_);
        }
        waiter.join();
        std::lock_guard lock(mutex_);
        drainCancel();
        return lastWaitResult_ == ERROR_OPERATION_ABORTED;
    }

    void signalCancel() const {
        // The counter stays readable until it is drained, so a cancel sent just before the other
        // thread enters poll is not lost.
        const uint64_t one = 1;
        (void)!::write(cancel_.get(), &one, sizeof(one));
    }
    bool cancelRequested() const {
        pollfd poll{cancel_.get(), POLLIN, 0};
        return ::poll(&poll, 1, 0) > 0;
    }
    void drainCancel() const {
        // One read resets the counter to zero however many cancels were added. The descriptor is
        // non-blocking, so with none pending it returns at once.
        uint64_t count;
        (void)!::read(cancel_.get(), &count, sizeof(count));
    }

    void shutdownAll() {
        stopWaiter();
        std::lock_guard lock(mutex_);
        if (connection_) {
            ::shutdown(connection_->get(), SHUT_RDWR);
            connection_.reset();
        }
        if (blocking_) {
            // The blocked connect still polls the listener; it goes with the object.
            signalCancel();
        } else {
            listener_.reset();
        }
        if (!file_.empty()) {
            ::unlink(file_.c_str());
            // An empty path marks the file as removed, so a second call does not unlink again.
            file_.clear();
        }
    }

    fs::path file_;
    const bool message_;
    const bool overlapped_;
    UniqueFd cancel_;
    std::mutex mutex_;
    std::mutex readMutex_;
    State state_ = State::disconnected;
    // Set by acceptClient when it turns away another user's client; a blocking connect then waits
    // again instead of giving up.
    bool refusedPeer_ = false;
    UniqueFd listener_;
    SharedFd connection_;
    std::vector<std::byte> rest_;
    std::thread waiter_;
    bool waiting_ = false;
    bool blocking_ = false;
    OVERLAPPED* pendingOverlapped_ = nullptr;
    // How the last overlapped connect ended, kept so that stopWaiter can tell an aborted wait from
    // one that a client had completed.
    DWORD lastWaitResult_ = ERROR_SUCCESS;
};

HANDLE createPipe(const char* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances) {
    if (!name) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }
    if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }
    try {
        const auto dir = runtime::pipeSocketPath(name, runtime::Folder::create);
        if (!dir) {
            return failHandle(ERROR_INVALID_NAME);
        }
        std::error_code ec;
        // Errors are ignored because the folder usually exists already. If it really cannot be
        // made, binding the socket in listen fails and reports it.
        fs::create_directory(*dir, ec);
        fs::permissions(*dir, fs::perms::owner_all, ec);
        const auto existing = liveInstances(*dir);
        if ((openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) && !existing.empty()) {
            return failHandle(ERROR_ACCESS_DENIED);
        }
        // Counts the live instances of all processes, the limit being the caller's own: with 3
        // alive and a limit of 3 the call fails.
        if (maxInstances != PIPE_UNLIMITED_INSTANCES && existing.size() >= maxInstances) {
            return failHandle(ERROR_PIPE_BUSY);
        }
        const bool message = (pipeMode & PIPE_TYPE_MESSAGE) != 0;
        // The pid keeps names of different processes apart, and the counter those of one process.
        const std::string file = std::to_string(::getpid()) + "-" +
                                 std::to_string(nextSerial.fetch_add(1)) +
                                 (message ? ".msg" : ".byte");
        auto instance = std::make_shared<PipeInstance>(*dir / file, message,
                                                       (openMode & FILE_FLAG_OVERLAPPED) != 0);
        if (const DWORD error = instance->listen()) {
            return failHandle(error);
        }
        SetLastError(ERROR_SUCCESS);
        return insertObject(std::move(instance));
    } catch (const std::exception& error) {
        // No exception may leave through the extern "C" functions, so it becomes an error code
        // here.
        warn(error);
        return failHandle(ERROR_ACCESS_DENIED);
    }
}

} // namespace

HANDLE openPipeClient(std::string_view path) {
    const auto dir = runtime::pipeSocketPath(path);
    if (!dir) {
        return failHandle(ERROR_INVALID_NAME);
    }
    bool busy = false;
    for (const auto& [file, instance] : liveInstances(*dir)) {
        const auto address = wire::SocketAddress::of(file);
        if (!address) {
            continue;
        }
        // The socket type must match the instance's mode or connect fails. Non-blocking makes a
        // full backlog fail with EAGAIN instead of waiting for the server.
        UniqueFd fd(::socket(
            AF_UNIX,
            (instance.message ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) {
            return failHandle(errorFromErrno(errno));
        }
        if (::connect(fd.get(), address->get(), address->size()) == 0) {
            // Only the connect had to be non-blocking: PipeClient's reads and writes are meant to
            // wait.
            const int flags = ::fcntl(fd.get(), F_GETFL);
            ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
            SetLastError(ERROR_SUCCESS);
            return insertObject(std::make_shared<PipeClient>(std::move(fd), instance.message));
        }
        // A full backlog or a refusing socket of a live server: that instance is busy.
        busy = busy || errno == EAGAIN || errno == ECONNREFUSED;
    }
    // Busy tells the client that waiting and trying again may help; not found means no live
    // instance refused it for being occupied.
    return failHandle(busy ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
}

// A pipe exists as long as one live instance does, even if that one is busy. Asking does not
// connect to it.
DWORD pipeAttributes(std::string_view path) {
    const auto dir = runtime::pipeSocketPath(path);
    if (dir && !liveInstances(*dir).empty()) {
        return FILE_ATTRIBUTE_NORMAL;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
}

} // namespace brisel::win32

namespace brisel::testing {

// The assignment takes no lock, so set the hook before other threads use pipes. An empty function
// removes it.
void setPipeAcceptHook(std::function<void()> hook) {
    win32::acceptHook() = std::move(hook);
}

void setPipeConnectWaitHook(std::function<void()> hook) {
    win32::connectWaitHook() = std::move(hook);
}

} // namespace brisel::testing

using namespace brisel::win32;

extern "C" {

// The buffer sizes, the default timeout and the security attributes are accepted but have no
// effect.
HANDLE WINAPI CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode,
                               DWORD nMaxInstances, DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES) {
    return createPipe(lpName, dwOpenMode, dwPipeMode, nMaxInstances);
}

HANDLE WINAPI CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode,
                               DWORD nMaxInstances, DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES) {
    // Checked here because narrow turns null into an empty string, which createPipe could no
    // longer tell from a name.
    if (!lpName) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }
    return createPipe(narrow(lpName).c_str(), dwOpenMode, dwPipeMode, nMaxInstances);
}

BOOL WINAPI ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped) {
    // This reference keeps the instance alive through a blocking connect even if another thread
    // closes the handle.
    auto instance = findAs<PipeInstance>(hNamedPipe);
    if (!instance) {
        return fail(ERROR_INVALID_HANDLE);
    }
    const DWORD error = instance->connect(lpOverlapped);
    // ERROR_PIPE_CONNECTED and ERROR_IO_PENDING also come back as FALSE, as Win32 callers expect;
    // they must look at the last error.
    return error == ERROR_SUCCESS ? TRUE : fail(error);
}

BOOL WINAPI DisconnectNamedPipe(HANDLE hNamedPipe) {
    auto instance = findAs<PipeInstance>(hNamedPipe);
    if (!instance) {
        return fail(ERROR_INVALID_HANDLE);
    }
    const DWORD error = instance->disconnect();
    return error == ERROR_SUCCESS ? TRUE : fail(error);
}

} // extern "C"
