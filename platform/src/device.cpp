// Device objects, device interfaces, transactions and DeviceIoControl: the client half
// of the framed protocol of brisel/wire.h.

#include "object.h"

#include <cfgmgr32.h>

#include "brisel/runtime.h"
#include "brisel/socket_address.h"
#include "brisel/wire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace brisel::win32 {
namespace {

namespace fs = std::filesystem;
using wire::UniqueFd;

// Opens devices by their Win32 path and carries DeviceIoControl over a Unix socket. A path is
// first sorted by its prefix: pipes go to the pipe code, while interface and device paths become a
// socket that must pass the open handshake before a handle exists. Each request is then one send
// and one receive under the device's mutex, with event descriptors attached on the way out and
// shared memory mapped on the way back. A failed or late exchange marks the connection lost, and
// the device has to be reopened. Transactions are bare handles that are checked for their kind and
// hold no state.
class Transaction final : public Object {};

// How long the open handshake and each request wait for the device's answer. A device that
// stops answering then fails its requests as a vanished one would, so its callers end up in
// their failure path instead of waiting for ever.
// The open has one such limit for the connect and the handshake together: a stopped device
// fills its socket's queue, and a connect to a full queue would otherwise wait for good.
constexpr std::chrono::microseconds answerLimit{1'000'000};

using ConnectHook = std::function<void(std::chrono::steady_clock::time_point)>;

// Exit-safe: a thread may open the device while the process exits.
ConnectHook& connectHook() {
    static ExitSafeStatic<ConnectHook> hook;
    return hook.get();
}

// The limit in force: the product's, unless a test gave another.
std::atomic<std::chrono::microseconds::rep>& limitInForce() {
    // Atomic because a test may change it while another thread opens a device. It holds a count of
    // microseconds.
    static std::atomic<std::chrono::microseconds::rep> limit{answerLimit.count()};
    return limit;
}

std::chrono::microseconds currentAnswerLimit() {
    return std::chrono::microseconds(limitInForce().load());
}

// Applies the limit to each single send and receive. 1,500,000 microseconds become 1 second and
// 500,000 microseconds; a value of zero would mean waiting without end.
void limitWaits(int socket, std::chrono::microseconds limit) {
    const timeval value{static_cast<time_t>(limit.count() / 1'000'000),
                        static_cast<suseconds_t>(limit.count() % 1'000'000)};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

// Reads errno, so it must be called straight after the failed socket call, before anything else
// can change it. A blocking socket reports an expired time limit as EAGAIN.
bool timedOut() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// The shared sample areas stay mapped for the life of the process: callers reopen the
// device between obtaining the areas and streaming through them, as a kernel driver's
// mapping into the process allows. An area handed out again (the same memory object) is
// not mapped twice.
class SharedAreas {
public:
    void* map(int fd, std::size_t size) {
        // The descriptor number says nothing about identity, since each answer brings new
        // descriptors. Device and inode tell whether it is the same memory object.
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return nullptr;
        }
        const Key key{info.st_dev, info.st_ino, size};
        // Held over both the search and the mmap, so two threads that get the same area cannot map
        // it twice.
        std::lock_guard lock(mutex_);
        for (const auto& [known, address] : areas_) {
            if (known == key) {
                return address;
            }
        }
        // The mapping keeps the memory object alive by itself, so the caller may close the
        // descriptor afterwards.
        void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            return nullptr;
        }
        areas_.emplace_back(key, address);
        return address;
    }

private:
    // The size is part of the key: the same object asked for with another size gets a mapping of
    // its own. As mappings are never removed, a recorded inode number cannot pass to a different
    // object.
    struct Key {
        dev_t device;
        ino_t inode;
        std::size_t size;
        bool operator==(const Key&) const = default;
    };
    std::mutex mutex_;
    std::vector<std::pair<Key, void*>> areas_;
};

SharedAreas& sharedAreas() {
    static ExitSafeStatic<SharedAreas> instance;
    return instance.get();
}

// One open connection to a device server, created only after the handshake has succeeded. It owns
// the socket, which closes when the last reference to the object goes.
class Device final : public Object {
public:
    explicit Device(UniqueFd socket) : socket_(std::move(socket)) {}

    BOOL control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD* returned);

private:
    // Turns the handle values in the input into descriptors for the message. The objects go into
    // keep, which the caller must hold until the message is sent.
    DWORD attachEvents(const void* in, DWORD inSize, std::vector<int>& fds,
                       std::vector<std::shared_ptr<Object>>& keep) const;
    DWORD mapSharedAreas(std::byte* answer, std::vector<UniqueFd>& fds);

    // After a request that got no answer in time, a late answer could be taken for the
    // next request's: the connection is of no further use.
    BOOL lose(DWORD error);

    UniqueFd socket_;
    // Held from the send to the end of the answer. The protocol carries no request number, so an
    // answer belongs to a request only by its order.
    std::mutex mutex_;
    // Guarded by mutex_ and never cleared again.
    bool lost_ = false;
};

BOOL Device::lose(DWORD error) {
    // The caller holds mutex_. The socket is shut down but not closed, so its descriptor number
    // stays reserved until the object is destroyed.
    lost_ = true;
    ::shutdown(socket_.get(), SHUT_RDWR);
    return fail(error);
}

DWORD Device::attachEvents(const void* in, DWORD inSize, std::vector<int>& fds,
                           std::vector<std::shared_ptr<Object>>& keep) const {
    // The input must be whole handles, at most 8 of them. 24 bytes are 3 handles in a 64-bit
    // build, as 12 bytes are in a 32-bit one; 20 bytes would be refused in the 64-bit build.
    if (inSize % sizeof(HANDLE) != 0 || inSize / sizeof(HANDLE) > wire::kMaxFds) {
        return ERROR_INVALID_PARAMETER;
    }
    for (DWORD offset = 0; offset < inSize; offset += sizeof(HANDLE)) {
        HANDLE handle;
        // Copied instead of read through a pointer, because the caller's buffer need not be
        // aligned for a handle.
        std::memcpy(&handle, static_cast<const std::byte*>(in) + offset, sizeof(handle));
        auto object = findObject(handle);
        // One handle that is unknown or has nothing to wait on fails the whole request before
        // anything has been sent.
        if (!object || object->waitFd() < 0) {
            return ERROR_INVALID_HANDLE;
        }
        fds.push_back(object->waitFd());
        // Keeps the object alive, so that another thread closing the handle cannot close the
        // descriptor before it is sent.
        keep.push_back(std::move(object));
    }
    return ERROR_SUCCESS;
}

// Little-endian whatever the host: the highest byte goes in first. The bytes 00 10 followed by six
// zeros give 0x1000, which is 4096.
uint64_t readU64(const std::byte* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return value;
}

void writeU64(std::byte* bytes, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::byte>(value >> (8 * i));
    }
}

// Area 0 has its size at byte 16 and gets its address at byte 0; area 1 has its size at byte 24
// and gets its address at byte 8. The descriptors stay with the caller, who closes them.
DWORD Device::mapSharedAreas(std::byte* answer, std::vector<UniqueFd>& fds) {
    if (fds.size() < 2) {
        return ERROR_INVALID_DATA;
    }
    for (int area = 0; area < 2; ++area) {
        const uint64_t size = readU64(answer + 16 + 8 * area);
        // The upper bound matters in a 32-bit build, where the cast below would cut a size of
        // 0x100000000 down to 0.
        if (size == 0 || size > SIZE_MAX) {
            return ERROR_INVALID_DATA;
        }
        void* address = sharedAreas().map(fds[area].get(), static_cast<std::size_t>(size));
        if (!address) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        writeU64(answer + 8 * area, reinterpret_cast<uintptr_t>(address));
    }
    return ERROR_SUCCESS;
}

BOOL Device::control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned) {
    std::vector<int> fds;
    std::vector<std::shared_ptr<Object>> keep;
    if (code == wire::kSetEventsCode && inSize > 0) {
        // Done before the lock is taken, so bad handles are refused without waiting for a request
        // in progress.
        if (const DWORD error = attachEvents(in, inSize, fds, keep)) {
            return fail(error);
        }
    }
    const wire::RequestHeader request{wire::kRequestMagic, code, inSize, outSize};
    wire::AnswerHeader answer{};
    // The shared-buffers answer is staged: the layer writes the mapped addresses into it.
    std::byte staged[wire::kSharedBuffersAnswerSize] = {};
    const bool stage = code == wire::kGetSharedBuffersCode;
    // Other answers land directly in the caller's buffer. A null buffer becomes an empty span,
    // whatever size came with it.
    const std::span<std::byte> payload =
        stage ? std::span<std::byte>(staged)
              : std::span<std::byte>(static_cast<std::byte*>(out), out ? outSize : 0);

    std::lock_guard lock(mutex_);
    // Checked under the lock, because the request this one waited for may have lost the
    // connection.
    if (lost_) {
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    }
    if (!wire::sendMessage(socket_.get(), std::as_bytes(std::span(&request, 1)),
                           std::span(static_cast<const std::byte*>(in), in ? inSize : 0), fds)) {
        // The arguments are evaluated first, so errno is read before the shutdown inside lose can
        // change it.
        return lose(timedOut() ? ERROR_SEM_TIMEOUT : ERROR_DEVICE_NOT_CONNECTED);
    }
    auto received =
        wire::receiveMessage(socket_.get(), std::as_writable_bytes(std::span(&answer, 1)), payload);
    if (!received) {
        return lose(timedOut() ? ERROR_SEM_TIMEOUT : ERROR_DEVICE_NOT_CONNECTED);
    }
    // The length has to be checked too: answer starts out with the right magic, so a message too
    // short to fill the header could otherwise pass.
    if (received->length < sizeof(answer) || answer.magic != wire::kAnswerMagic) {
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    }
    const std::size_t got = received->length - sizeof(answer);
    // The server's count is capped by what arrived. If it claims 100 bytes and 40 came, the caller
    // is told 40.
    DWORD bytes = static_cast<DWORD>(std::min<std::size_t>(answer.bytesReturned, got));
    if (answer.status == ERROR_SUCCESS && stage) {
        // All 32 bytes are needed even when the caller's buffer is smaller, because the sizes are
        // in the second half.
        if (got < wire::kSharedBuffersAnswerSize) {
            return fail(ERROR_INVALID_DATA);
        }
        if (const DWORD error = mapSharedAreas(staged, received->fds)) {
            return fail(error);
        }
        // A caller with room for 16 bytes gets just the two addresses.
        bytes = std::min<DWORD>(bytes, outSize);
        if (out) {
            std::memcpy(out, staged, bytes);
        }
    }
    // Stored before the status is looked at, so a request the device refuses can still report a
    // byte count.
    if (returned) {
        *returned = bytes;
    }
    if (answer.status != ERROR_SUCCESS) {
        return fail(answer.status);
    }
    return TRUE;
}

// Connects to a device socket and runs the open handshake of brisel/wire.h.
HANDLE openDevice(const fs::path& socketPath) {
    const std::chrono::microseconds limit = currentAnswerLimit();
    // Counted from before the connect. If the limit is 1000 ms and the connect takes 300, the
    // handshake's send and receive may each wait about 700.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    UniqueFd socket = wire::connectSeqpacket(
        socketPath.c_str(), std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    if (!socket) {
        if (timedOut()) {
            return failHandle(ERROR_SEM_TIMEOUT);
        }
        // No socket file, or one that nobody listens on, is the same to the caller as a device
        // that is not there.
        return failHandle(errno == ECONNREFUSED || errno == ENOENT || errno == ENOTDIR
                              ? ERROR_FILE_NOT_FOUND
                              : errorFromErrno(errno));
    }
    // Empty unless a test has set it. It runs between connect and handshake, where a test can use
    // up the remaining time.
    if (const auto& hook = connectHook()) {
        hook(deadline);
    }
    // What the connect left of the limit, and at least a moment, for the handshake: a time
    // limit of 0 is none.
    limitWaits(socket.get(), std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                                          deadline - std::chrono::steady_clock::now()),
                                      std::chrono::microseconds(1000)));
    const wire::RequestHeader open{wire::kRequestMagic, wire::kOpenCode, 0, 0};
    wire::AnswerHeader answer{};
    // A server may refuse a client by closing at once. Depending on timing, that shows here as a
    // failed send or below as a receive without a message; both become an access error.
    if (!wire::sendMessage(socket.get(), std::as_bytes(std::span(&open, 1)), {})) {
        return failHandle(ERROR_ACCESS_DENIED);
    }
    auto received =
        wire::receiveMessage(socket.get(), std::as_writable_bytes(std::span(&answer, 1)), {});
    if (!received) {
        return failHandle(timedOut() ? ERROR_SEM_TIMEOUT : ERROR_ACCESS_DENIED);
    }
    // The open answer is a bare header, so anything but exactly 16 bytes is a protocol error.
    if (received->length != sizeof(answer) || answer.magic != wire::kAnswerMagic) {
        return failHandle(ERROR_GEN_FAILURE);
    }
    if (answer.status != ERROR_SUCCESS) {
        return failHandle(answer.status);
    }
    // The handshake ran on what was left of the limit; from here on each request gets the full
    // one.
    limitWaits(socket.get(), limit);
    SetLastError(ERROR_SUCCESS);
    return insertObject(std::make_shared<Device>(std::move(socket)));
}

// The length check comes first because the comparison reads as many characters from text as prefix
// has.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// What a path names, judged by its prefix alone and not by whether it exists.
enum class PathKind { pipe, interface, device, other };

PathKind kindOf(std::string_view path) {
    // Must come before the device test, since a pipe path begins with the device prefix as well.
    if (startsWithNoCase(path, R"(\\.\pipe\)")) {
        return PathKind::pipe;
    }
    if (startsWithNoCase(path, R"(\\?\)")) {
        return PathKind::interface;
    }
    if (startsWithNoCase(path, R"(\\.\)")) {
        return PathKind::device;
    }
    return PathKind::other;
}

// Meant for the interface and device kinds only: whatever is not an interface is looked up as a
// device. An empty result means there is no socket path for the name.
std::optional<fs::path> objectSocket(std::string_view path) {
    return kindOf(path) == PathKind::interface ? runtime::interfaceSocketPath(path)
                                               : runtime::deviceSocketPath(path);
}

HANDLE openPath(const char* name) {
    if (!name) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }
    const std::string_view path(name);
    // Exceptions must not escape through the C interface, so they become a warning and an error
    // code.
    try {
        switch (kindOf(path)) {
        case PathKind::pipe:
            return openPipeClient(path);
        case PathKind::interface:
        case PathKind::device: {
            const auto socket = objectSocket(path);
            return socket ? openDevice(*socket) : failHandle(ERROR_FILE_NOT_FOUND);
        }
        case PathKind::other:
            break;
        }
    } catch (const std::exception& error) {
        warn(error);
        return failHandle(ERROR_ACCESS_DENIED);
    }
    // Plain files are not something the system opens through this layer.
    return failHandle(ERROR_NOT_SUPPORTED);
}

// Looks without opening or connecting, so asking for attributes does not disturb a device server.
DWORD attributesOf(const char* name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string_view path(name);
    try {
        struct stat info {};
        switch (kindOf(path)) {
        case PathKind::pipe:
            return pipeAttributes(path);
        case PathKind::interface:
        case PathKind::device: {
            const auto socket = objectSocket(path);
            // The socket file is enough here. Whether a server still accepts connections on it is
            // tested only for the interface list.
            if (socket && ::stat(socket->c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
                return FILE_ATTRIBUTE_NORMAL;
            }
            break;
        }
        case PathKind::other:
            if (::stat(name, &info) == 0) {
                DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
                if (::access(name, W_OK) != 0) {
                    attributes |= FILE_ATTRIBUTE_READONLY;
                }
                // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is returned just when no
                // other bit is set. A directory without write access gets both the directory and
                // the read-only bit.
                return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
            }
            SetLastError(errorFromErrno(errno));
            return INVALID_FILE_ATTRIBUTES;
        }
    } catch (const std::exception& error) {
        warn(error);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
}

// An interface is present while its server accepts connections. The probe connects
// without blocking and closes again; a full backlog still means a live server.
bool accepting(const fs::path& socketPath) {
    const auto address = wire::SocketAddress::of(socketPath);
    if (!address) {
        return false;
    }
    // The probe closes itself on return, after the result and errno have been evaluated.
    UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) {
        return false;
    }
    const int result = ::connect(probe.get(), address->get(), address->size());
    // A socket file left behind by a server that has ended refuses the connect and so counts as
    // absent.
    return result == 0 || errno == EAGAIN || errno == EINPROGRESS;
}

// Builds the list as strings that each end in a zero, with one more zero after the last. The
// caller's string is replaced only on success.
CONFIGRET interfaceList(const GUID* guid, ULONG flags, std::string& list) {
    if (!guid) {
        return CR_INVALID_POINTER;
    }
    if (flags > CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) {
        return CR_INVALID_FLAG;
    }
    char guidText[39];
    com::guidToString(*guid, guidText);
    try {
        const fs::path dir = runtime::interfaceClassDir(guidText);
        std::vector<std::string> instances;
        std::error_code ec;
        // A class without a directory sets ec and gives no entries, so the result is an empty list
        // and not an error.
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const bool present =
                flags == CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES || accepting(entry.path());
            if (present) {
                instances.push_back(entry.path().filename().string());
            }
        }
        // Directory order is unspecified; sorting gives callers the same order on each call.
        std::sort(instances.begin(), instances.end());
        list.clear();
        for (const auto& instance : instances) {
            list += runtime::interfacePath(instance, guidText);
            list += '\0';
        }
        // Two interfaces A and B give A, zero, B, zero, zero. With no interface the list is this
        // single zero, of size 1.
        list += '\0';
        return CR_SUCCESS;
    } catch (const std::exception& error) {
        warn(error);
        return CR_FAILURE;
    }
}

} // namespace
} // namespace brisel::win32

namespace brisel::testing {

// Affects devices opened afterwards. One that is already open keeps its limit, which was set on
// its socket during the open.
void setDeviceAnswerLimit(std::chrono::milliseconds limit) {
    win32::limitInForce() = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
}

// Call it while no other thread opens a device, because openDevice reads the hook without a lock.
// An empty function removes it.
void setDeviceConnectHook(std::function<void(std::chrono::steady_clock::time_point)> hook) {
    win32::connectHook() = std::move(hook);
}

std::chrono::milliseconds deviceAnswerLimit() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(win32::currentAnswerLimit());
}

} // namespace brisel::testing

using namespace brisel::win32;

extern "C" {

// Only the name counts. Access, sharing and disposition have no effect, and nothing is ever
// created.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                          HANDLE) {
    return openPath(lpFileName);
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                          HANDLE) {
    if (!lpFileName) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }
    // The temporary string lives until openPath has returned, so the pointer stays valid
    // throughout.
    return openPath(narrow(lpFileName).c_str());
}

HANDLE WINAPI CreateTransaction(LPSECURITY_ATTRIBUTES, LPGUID, DWORD, DWORD, DWORD, DWORD, LPWSTR) {
    return insertObject(std::make_shared<Transaction>());
}

BOOL WINAPI CommitTransaction(HANDLE TransactionHandle) {
    // Committing only checks that the handle is a transaction. It stays open and the caller still
    // has to close it.
    return findAs<Transaction>(TransactionHandle) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI RollbackTransaction(HANDLE TransactionHandle) {
    return findAs<Transaction>(TransactionHandle) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

HANDLE WINAPI CreateFileTransactedA(LPCSTR lpFileName, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                    HANDLE templateFile, HANDLE hTransaction, PUSHORT, PVOID) {
    // The transaction must be a valid one, but the open does not become part of it: a later
    // rollback leaves the device open.
    if (!findAs<Transaction>(hTransaction)) {
        return failHandle(ERROR_INVALID_HANDLE);
    }
    return CreateFileA(lpFileName, access, share, security, disposition, flags, templateFile);
}

HANDLE WINAPI CreateFileTransactedW(LPCWSTR lpFileName, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                    HANDLE templateFile, HANDLE hTransaction, PUSHORT, PVOID) {
    if (!findAs<Transaction>(hTransaction)) {
        return failHandle(ERROR_INVALID_HANDLE);
    }
    return CreateFileW(lpFileName, access, share, security, disposition, flags, templateFile);
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    return attributesOf(lpFileName);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(narrow(lpFileName).c_str());
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
    // Cleared first, so the early failures below report 0 bytes instead of an old value.
    if (lpBytesReturned) {
        *lpBytesReturned = 0;
    }
    auto device = findAs<Device>(hDevice);
    if (!device) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // A null buffer is fine if its size is 0. Each direction may carry up to 4 MiB, the protocol's
    // limit.
    if ((!lpInBuffer && nInBufferSize > 0) || (!lpOutBuffer && nOutBufferSize > 0) ||
        nInBufferSize > brisel::wire::kMaxPayload || nOutBufferSize > brisel::wire::kMaxPayload) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD bytes = 0;
    const BOOL ok = device->control(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                    nOutBufferSize, &bytes);
    if (lpBytesReturned) {
        *lpBytesReturned = bytes;
    }
    if (lpOverlapped) {
        // The request has already finished, so the overlapped structure is completed before the
        // return, even on failure. The last error is read here while it is still the one that
        // control set.
        completeOverlapped(lpOverlapped, ok ? ERROR_SUCCESS : GetLastError(), bytes);
    }
    return ok;
}

// The size counts all terminators, so on success it is at least 1. The list can grow before it is
// fetched, so callers must be ready for CR_BUFFER_SMALL and ask again.
CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeA(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_A, ULONG ulFlags) {
    if (!pulLen) {
        return CR_INVALID_POINTER;
    }
    *pulLen = 0;
    std::string list;
    const CONFIGRET result = interfaceList(InterfaceClassGuid, ulFlags, list);
    if (result == CR_SUCCESS) {
        *pulLen = static_cast<ULONG>(list.size());
    }
    return result;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListA(LPGUID InterfaceClassGuid, DEVINSTID_A,
                                               PZZSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
    if (!Buffer || BufferLen == 0) {
        return CR_INVALID_POINTER;
    }
    std::string list;
    const CONFIGRET result = interfaceList(InterfaceClassGuid, ulFlags, list);
    if (result != CR_SUCCESS) {
        return result;
    }
    // The size includes the closing zeros, so a buffer of exactly that length is enough. A smaller
    // one gets an empty string, never part of the list.
    if (list.size() > BufferLen) {
        Buffer[0] = '\0';
        return CR_BUFFER_SMALL;
    }
    std::memcpy(Buffer, list.data(), list.size());
    return CR_SUCCESS;
}

} // extern "C"
