/*
 * Gives the Win32 error codes, the HRESULT values and the small functions that test, convert and
 * build HRESULTs. The two kinds of result read differently: a DWORD code means success only at 0,
 * while an HRESULT carries failure in its top bit and may succeed with a positive value. A Win32
 * code therefore has to pass through HRESULT_FROM_WIN32 before SUCCEEDED or FAILED can judge it.
 * Everything here is constexpr and holds no state.
 */
#pragma once
// Win32 error codes and HRESULT values used by the system.

#include "brisel/win32/types.h"

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_BAD_LENGTH = 24;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_BAD_PIPE = 230;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_PIPE_LISTENING = 536;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
// Not a failure: an overlapped call returns FALSE with this code while the operation is still
// running, so callers must test for it before treating FALSE as an error.
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// HRESULT values, as their Windows bit patterns.
#define BRISEL_HRESULT(value) static_cast<HRESULT>(static_cast<uint32_t>(value))
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// BRISEL_HRESULT casts through uint32_t because the literal has its top bit set; the second cast
// turns it into the negative number that FAILED looks for.
inline constexpr HRESULT E_NOTIMPL = BRISEL_HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = BRISEL_HRESULT(0x80004002u);
inline constexpr HRESULT E_POINTER = BRISEL_HRESULT(0x80004003u);
inline constexpr HRESULT E_ABORT = BRISEL_HRESULT(0x80004004u);
inline constexpr HRESULT E_FAIL = BRISEL_HRESULT(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = BRISEL_HRESULT(0x8000FFFFu);
// Values starting 0x8007 hold a Win32 code in their low 16 bits, so this equals
// HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED).
inline constexpr HRESULT E_ACCESSDENIED = BRISEL_HRESULT(0x80070005u);
inline constexpr HRESULT E_HANDLE = BRISEL_HRESULT(0x80070006u);
// The low bits are 14, ERROR_OUTOFMEMORY. Converting ERROR_NOT_ENOUGH_MEMORY (8) gives 0x80070008,
// which does not compare equal to this.
inline constexpr HRESULT E_OUTOFMEMORY = BRISEL_HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = BRISEL_HRESULT(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = BRISEL_HRESULT(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = BRISEL_HRESULT(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = BRISEL_HRESULT(0x80040154u);
inline constexpr HRESULT REGDB_E_READREGDB = BRISEL_HRESULT(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = BRISEL_HRESULT(0x80040151u);
inline constexpr HRESULT SELFREG_E_TYPELIB = BRISEL_HRESULT(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = BRISEL_HRESULT(0x80040201u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = BRISEL_HRESULT(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = BRISEL_HRESULT(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = BRISEL_HRESULT(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = BRISEL_HRESULT(0x800401F9u);
inline constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = BRISEL_HRESULT(0x8007007Au);

// S_FALSE (1) also counts as success, so this is wider than a comparison with S_OK.
inline constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
// Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and returned
// unchanged. Any other code keeps its low 16 bits under 0x8007: 122 (0x7A) becomes 0x8007007A, the
// value of STRSAFE_E_INSUFFICIENT_BUFFER.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return static_cast<HRESULT>(error) <= 0
               ? static_cast<HRESULT>(error)
               : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}
// The fields are not masked, so severity must be 0 or 1 and code must fit in 16 bits, or it spills
// into the facility. MAKE_HRESULT(1, 4, 0x200) gives 0x80040200, the value of SELFREG_E_TYPELIB.
inline constexpr HRESULT MAKE_HRESULT(DWORD severity, DWORD facility, DWORD code) {
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
