// Named pipes over Unix sockets.

#include "object.h"

namespace brisel::win32 {

HANDLE openPipeClient(std::string_view) {
    return failHandle(ERROR_CALL_NOT_IMPLEMENTED);
}

DWORD pipeAttributes(std::string_view) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
}

} // namespace brisel::win32

using namespace brisel::win32;

extern "C" {

HANDLE WINAPI CreateNamedPipeA(LPCSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                               LPSECURITY_ATTRIBUTES) {
    return failHandle(ERROR_CALL_NOT_IMPLEMENTED);
}

HANDLE WINAPI CreateNamedPipeW(LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                               LPSECURITY_ATTRIBUTES) {
    return failHandle(ERROR_CALL_NOT_IMPLEMENTED);
}

BOOL WINAPI ConnectNamedPipe(HANDLE, LPOVERLAPPED) {
    return fail(ERROR_CALL_NOT_IMPLEMENTED);
}

BOOL WINAPI DisconnectNamedPipe(HANDLE) {
    return fail(ERROR_CALL_NOT_IMPLEMENTED);
}

} // extern "C"
