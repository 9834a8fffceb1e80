// ReadFile, WriteFile and overlapped results, dispatched to the object behind a handle.

#include "object.h"

using namespace brisel::win32;

namespace {

// Carries reads, writes, waits and cancellations from the exported calls to the object behind a
// handle. ReadFile and WriteFile look the object up, let it do the transfer, and pass its error
// and byte count through one shared ending. An operation left pending is picked up later by
// GetOverlappedResult, which reads status and count from the caller's OVERLAPPED.
BOOL finish(DWORD error, DWORD done, LPDWORD count, LPOVERLAPPED overlapped) {
    if (count) {
        *count = done;
    }
    // A pending operation is still running, so its OVERLAPPED must not be marked complete here.
    // One that ends at once is completed even when it failed.
    if (overlapped && error != ERROR_IO_PENDING) {
        completeOverlapped(overlapped, error, done);
    }
    return error == ERROR_SUCCESS ? TRUE : fail(error);
}

} // namespace

extern "C" {

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    auto object = findObject(hFile);
    if (!object) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // A null buffer is accepted for a transfer of zero bytes.
    if (!lpBuffer && nNumberOfBytesToRead > 0) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD done = 0;
    const DWORD error = object->read(lpBuffer, nNumberOfBytesToRead, done, lpOverlapped);
    return finish(error, done, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    auto object = findObject(hFile);
    if (!object) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (!lpBuffer && nNumberOfBytesToWrite > 0) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD done = 0;
    const DWORD error = object->write(lpBuffer, nNumberOfBytesToWrite, done, lpOverlapped);
    return finish(error, done, lpNumberOfBytesWritten, lpOverlapped);
}

// Only checks that the handle is known; the object itself is not called.
BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    return findObject(hFile) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    if (!lpOverlapped || !lpNumberOfBytesTransferred) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!findObject(hFile)) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // Accessed atomically because another thread may complete the operation during this call.
    std::atomic_ref<ULONG_PTR> status(lpOverlapped->Internal);
    if (status.load() == STATUS_PENDING) {
        if (!bWait) {
            return fail(ERROR_IO_INCOMPLETE);
        }
        // The status decides, not the event: a wake-up while it is still pending leads to another
        // wait. Without an event there is nothing to wait on, so the call fails.
        while (status.load() == STATUS_PENDING) {
            if (!lpOverlapped->hEvent ||
                WaitForSingleObject(lpOverlapped->hEvent, INFINITE) == WAIT_FAILED) {
                return fail(ERROR_INVALID_HANDLE);
            }
        }
    }
    *lpNumberOfBytesTransferred =
        static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(lpOverlapped->InternalHigh).load());
    // Internal holds a Win32 error code once the operation is done, so it needs no translation.
    // The byte count is stored even on failure.
    const auto error = static_cast<DWORD>(status.load());
    return error == ERROR_SUCCESS ? TRUE : fail(error);
}

BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    auto object = findObject(hFile);
    if (!object) {
        return fail(ERROR_INVALID_HANDLE);
    }
    const DWORD error = object->cancel(lpOverlapped);
    return error == ERROR_SUCCESS ? TRUE : fail(error);
}

BOOL WINAPI CancelIo(HANDLE hFile) {
    return CancelIoEx(hFile, nullptr);
}

} // extern "C"
