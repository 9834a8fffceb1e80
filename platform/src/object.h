#pragma once
// The handle table and the kernel objects behind HANDLE values (internal).

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace brisel::win32 {

class Object {
public:
    virtual ~Object() = default;

    // A descriptor that polls readable while the object is signalled; -1 when the
    // object cannot be waited on.
    virtual int waitFd() const { return -1; }
    // Takes the signal after a wait saw it (auto-reset events); false when another
    // waiter took it first.
    virtual bool takeSignal() { return true; }
    // Undoes takeSignal (a wait for all that could not take every object).
    virtual void giveBackSignal() {}
    // The last handle is being closed: end blocking operations on other threads.
    virtual void closing() {}

    virtual DWORD read(void* buffer, DWORD size, DWORD& done, OVERLAPPED* overlapped);
    virtual DWORD write(const void* buffer, DWORD size, DWORD& done, OVERLAPPED* overlapped);
    virtual DWORD cancel(OVERLAPPED* overlapped);

    // Signals crossing threads through descriptors are invisible to race detectors:
    // a release before signalling and an acquire after a wait make them visible.
    void publish() { sequence_.fetch_add(1, std::memory_order_release); }
    void observe() const { (void)sequence_.load(std::memory_order_acquire); }

private:
    std::atomic<uint64_t> sequence_{0};
};

// Whether a thread of this copy of the platform (CreateThread) is still in its routine.
bool platformThreadsRunning();

// A static that the platform's threads use. Process exit runs the destructors of statics while
// threads still run (a host that returns from main without releasing the driver): the object
// is then left to the process. Otherwise, and when a library holding this copy of the
// platform unloads, it is destroyed as usual.
template <class T> class ExitSafeStatic {
public:
    ExitSafeStatic() : value_() {}
    ~ExitSafeStatic() {
        if (!platformThreadsRunning()) {
            value_.~T();
        }
    }
    ExitSafeStatic(const ExitSafeStatic&) = delete;
    ExitSafeStatic& operator=(const ExitSafeStatic&) = delete;

    T& get() { return value_; }

private:
    union {
        T value_;
    };
};

HANDLE insertObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> findObject(HANDLE handle);
template <class T> std::shared_ptr<T> findAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(findObject(handle));
}

// Sets the thread's last error and returns the failure value of the caller's type.
inline BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}
inline HANDLE failHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Win32 errors that only errorFromErrno gives; no caller tests for them by name.
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
inline constexpr DWORD ERROR_DISK_QUOTA_EXCEEDED = 1295;

// errno of a failed socket or file call as a Win32 error.
DWORD errorFromErrno(int error);

// UTF-16 <-> UTF-8.
std::string narrow(std::u16string_view text);
std::u16string widen(std::string_view text);
inline std::string narrow(LPCWSTR text) {
    return text ? narrow(std::u16string_view(text)) : "";
}

// Signals an event handle from inside the library (overlapped completion).
void signalEvent(HANDLE event);
// Completes an OVERLAPPED at once: status, byte count and its event.
void completeOverlapped(OVERLAPPED* overlapped, DWORD error, DWORD bytes);

// Prints one diagnostic line of the platform layer on standard error.
void warn(std::string_view text);
// An error's text, except a runtime folder's refusal that was said already.
void warn(const std::exception& error);

// The pipe client open (pipe.cpp), for CreateFile.
HANDLE openPipeClient(std::string_view path);
DWORD pipeAttributes(std::string_view path);

} // namespace brisel::win32
