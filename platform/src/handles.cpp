// The handle table, last-error state, error texts and debug output.

#include "object.h"

#include "brisel/runtime.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <unordered_map>

namespace brisel::win32 {
namespace {

// Keeps the process-wide map from handle values to objects, and around it the per-thread last
// error, the system error texts, the UTF-8 and UTF-16 conversions and the exported calls built on
// them. An object enters through insertObject, is looked up by findObject for each operation, and
// leaves through CloseHandle, which removes it from the map before telling it to close. One mutex
// guards the map and the next handle value. FormatMessageA and FormatMessageW share one text
// lookup and report failures through the last error.
class HandleTable {
public:
    HANDLE insert(std::shared_ptr<Object> object) {
        std::lock_guard lock(mutex_);
        // Values are multiples of 4 as on Windows and never reused, so a stale handle
        // fails instead of reaching a newer object.
        const uintptr_t value = next_;
        next_ += 4;
        objects_.emplace(value, std::move(object));
        return reinterpret_cast<HANDLE>(value);
    }
    // The caller gets shared ownership, so an object found here stays alive through its operation
    // even if another thread closes the handle meanwhile.
    std::shared_ptr<Object> find(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second;
    }
    // Hands the object to the caller rather than destroying it here, so that neither its closing
    // nor its destructor runs under the table's mutex. An unknown handle gives null.
    std::shared_ptr<Object> remove(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects_.end()) {
            return nullptr;
        }
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

    std::size_t size() {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }

private:
    std::mutex mutex_;
    // Handles run 0x1000, 0x1004, 0x1008 and so on. Starting above zero keeps the null handle out
    // of the table.
    uintptr_t next_ = 0x1000;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects_;
};

// Exit-safe: threads of a host that exits without releasing the driver still use it.
HandleTable& table() {
    static ExitSafeStatic<HandleTable> instance;
    return instance.get();
}

// One value per thread, so a failing call on one thread does not disturb the error another thread
// is about to read.
thread_local DWORD lastError = ERROR_SUCCESS;

struct ErrorText {
    DWORD code;
    const char* text;
};

// Searched from front to back, so the order carries no meaning. The texts have no line end,
// because messageText adds it when the caller's flags ask for one. HRESULTs of the Win32 facility
// need no entries of their own, as systemText reduces them to their low 16 bits.
constexpr std::array kErrorTexts{
    ErrorText{0, "The operation completed successfully."},
    ErrorText{1, "Incorrect function."},
    ErrorText{2, "The system cannot find the file specified."},
    ErrorText{3, "The system cannot find the path specified."},
    ErrorText{4, "The system cannot open the file."},
    ErrorText{5, "Access is denied."},
    ErrorText{6, "The handle is invalid."},
    ErrorText{8, "Not enough memory resources are available to process this command."},
    ErrorText{13, "The data is invalid."},
    ErrorText{14, "Not enough memory resources are available to complete this operation."},
    ErrorText{19, "The media is write protected."},
    ErrorText{21, "The device is not ready."},
    ErrorText{24, "The program issued a command but the command length is incorrect."},
    ErrorText{31, "A device attached to the system is not functioning."},
    ErrorText{32, "The process cannot access the file because it is being used by another "
                  "process."},
    ErrorText{50, "The request is not supported."},
    ErrorText{55, "The specified network resource or device is no longer available."},
    ErrorText{87, "The parameter is incorrect."},
    ErrorText{109, "The pipe has been ended."},
    ErrorText{112, "There is not enough space on the disk."},
    ErrorText{120, "This function is not supported on this system."},
    ErrorText{121, "The semaphore timeout period has expired."},
    ErrorText{122, "The data area passed to a system call is too small."},
    ErrorText{123, "The filename, directory name, or volume label syntax is incorrect."},
    ErrorText{126, "The specified module could not be found."},
    ErrorText{127, "The specified procedure could not be found."},
    ErrorText{170, "The requested resource is in use."},
    ErrorText{183, "Cannot create a file when that file already exists."},
    ErrorText{223, "The file size exceeds the limit allowed and cannot be saved."},
    ErrorText{230, "The pipe state is invalid."},
    ErrorText{231, "All pipe instances are busy."},
    ErrorText{232, "The pipe is being closed."},
    ErrorText{233, "No process is on the other end of the pipe."},
    ErrorText{234, "More data is available."},
    ErrorText{258, "The wait operation timed out."},
    ErrorText{259, "No more data is available."},
    ErrorText{535, "There is a process on other end of the pipe."},
    ErrorText{536, "Waiting for a process to open the other end of the pipe."},
    ErrorText{995, "The I/O operation has been aborted because of either a thread exit or an "
                   "application request."},
    ErrorText{996, "Overlapped I/O event is not in a signaled state."},
    ErrorText{997, "Overlapped I/O operation is in progress."},
    ErrorText{998, "Invalid access to memory location."},
    ErrorText{1009, "The configuration registry database is corrupt."},
    ErrorText{1010, "The configuration registry key is invalid."},
    ErrorText{1011, "The configuration registry key could not be opened."},
    ErrorText{1012, "The configuration registry key could not be read."},
    ErrorText{1013, "The configuration registry key could not be written."},
    ErrorText{1018, "Illegal operation attempted on a registry key that has been marked for "
                    "deletion."},
    ErrorText{1167, "The device is not connected."},
    ErrorText{1168, "Element not found."},
    ErrorText{1295, "The requested operation cannot be completed due to a file system quota."},
    ErrorText{1460, "This operation returned because the timeout period expired."},
    ErrorText{1550, "The specified task name is invalid."},
    ErrorText{0x80004001, "Not implemented"},
    ErrorText{0x80004002, "No such interface supported"},
    ErrorText{0x80004003, "Invalid pointer"},
    ErrorText{0x80004004, "Operation aborted"},
    ErrorText{0x80004005, "Unspecified error"},
    ErrorText{0x8000FFFF, "Catastrophic failure"},
    ErrorText{0x80040110, "Class does not support aggregation (or class object is remote)"},
    ErrorText{0x80040111, "ClassFactory cannot supply requested class"},
    ErrorText{0x80040154, "Class not registered"},
    ErrorText{0x800401F3, "Invalid class string"},
    ErrorText{0x800401F8, "DLL for class not found"},
    ErrorText{0x800401F9, "Error in the DLL"},
};

// Returns a pointer into the constant table, which the caller must not free, or null for an
// unknown code.
const char* systemText(DWORD code) {
    for (const auto& entry : kErrorTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // An HRESULT of the Win32 facility has the text of its Win32 code.
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        // 0x80070005 becomes 5 and yields "Access is denied." The recursion goes one level deep at
        // most, since a value of 16 bits cannot match the facility test again.
        return systemText(code & 0xFFFFu);
    }
    return nullptr;
}

constexpr DWORD kErrorMessageNotFound = 317; // ERROR_MR_MID_NOT_FOUND

// The text FormatMessage produces, or nothing (error already set).
std::optional<std::string> messageText(DWORD flags, LPCVOID source, DWORD id) {
    // The caller's string wins when both source flags are set. It is returned as it stands,
    // without the line end that system texts get, and must be null-terminated char text;
    // FormatMessageW converts its own source before calling.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return std::nullopt;
        }
        return std::string(static_cast<const char*>(source));
    }
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    const char* text = systemText(id);
    if (!text) {
        SetLastError(kErrorMessageNotFound);
        return std::nullopt;
    }
    std::string out(text);
    // A width of zero in the flags keeps the line end. Any other width value drops it, but the
    // text is not wrapped to that width.
    if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == 0) {
        out += "\r\n";
    }
    return out;
}

} // namespace

HANDLE insertObject(std::shared_ptr<Object> object) {
    return table().insert(std::move(object));
}

std::shared_ptr<Object> findObject(HANDLE handle) {
    return table().find(handle);
}

// Fallbacks for object kinds that do not override an operation. The count is zeroed because the
// caller passes it on even when the call fails.
DWORD Object::read(void*, DWORD, DWORD& done, OVERLAPPED*) {
    done = 0;
    return ERROR_INVALID_FUNCTION;
}
DWORD Object::write(const void*, DWORD, DWORD& done, OVERLAPPED*) {
    done = 0;
    return ERROR_INVALID_FUNCTION;
}
// Reports that there was no operation to cancel, which CancelIoEx turns into a failed call.
DWORD Object::cancel(OVERLAPPED*) {
    return ERROR_NOT_FOUND;
}

// Maps errno values to Win32 codes. Several share a code, so the mapping cannot be reversed, and a
// value without a case becomes ERROR_GEN_FAILURE.
DWORD errorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
    // A refused connection is reported like a name that does not exist.
    case ECONNREFUSED:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case EPIPE:
    // A peer that has gone away gives ERROR_NO_DATA, whose text in the table above is "The pipe is
    // being closed."
    case ECONNRESET:
        return ERROR_NO_DATA;
    case EAGAIN:
        return ERROR_BUSY;
    case ETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EDQUOT:
        return ERROR_DISK_QUOTA_EXCEEDED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Converts UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, so the conversion does not fail
// but cannot always be undone. The reserved size is only a starting guess, as one unit can need
// three bytes.
std::string narrow(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair, and the increment consumes its second half. D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Converts UTF-8 to UTF-16. The lead byte gives the number of continuation bytes, each of which
// adds six bits. For C3 A9 that is one extra byte: 0x03 from the lead, then (0x03 << 6) | 0x29 =
// 0xE9.
std::u16string widen(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80           ? 0
                    : (lead >> 5) == 0x6  ? 1
                    : (lead >> 4) == 0xE  ? 2
                    : (lead >> 3) == 0x1E ? 3
                                          : -1;
        uint32_t c = extra == 0   ? lead
                     : extra == 1 ? (lead & 0x1F)
                     : extra == 2 ? (lead & 0x0F)
                                  : (lead & 0x07);
        // The sign of extra is tested first, because -1 cast to an unsigned type would wrap. The
        // second test makes sure the last continuation byte lies inside the text before the loop
        // reads it.
        bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size() + 0;
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Skips one byte only, so that decoding picks up again at the next possible lead byte. E2
        // 82 at the end of the text therefore gives two U+FFFD, one for each byte.
        if (!valid) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += 1 + extra;
        if (c >= 0x10000) {
            // Splits a value beyond 16 bits into a surrogate pair: 0x1F600 leaves 0xF600, which
            // gives D83D and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Builds the whole line first and hands it to a single write, rather than sending prefix, text and
// line end separately. A failed write is ignored.
void warn(std::string_view text) {
    std::string line = "brisel-platform: ";
    line.append(text);
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void warn(const std::exception& error) {
    // The pointer form of the cast gives null for other exception types, which are always printed.
    // Only a FolderRefused that says it is repeated stays silent.
    const auto* refused = dynamic_cast<const runtime::FolderRefused*>(&error);
    if (!refused || !refused->repeated()) {
        warn(std::string_view(error.what()));
    }
}

} // namespace brisel::win32

namespace brisel::testing {

DWORD win32ErrorFromErrno(int error) {
    return win32::errorFromErrno(error);
}

} // namespace brisel::testing

using namespace brisel::win32;

extern "C" {

// Counts the entries of the handle table, not the file descriptors of the process, and accepts
// only the current process's pseudo handle.
BOOL WINAPI GetProcessHandleCount(HANDLE hProcess, PDWORD pdwHandleCount) {
    if (hProcess != GetCurrentProcess() || pdwHandleCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pdwHandleCount = static_cast<DWORD>(brisel::win32::table().size());
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    // Removing comes first, so of two threads closing the same handle only one gets the object and
    // calls closing(). Operations already running hold their own reference.
    auto object = table().remove(hObject);
    if (!object) {
        // The current thread's pseudo handle closes as a no-op. The process's one is
        // INVALID_HANDLE_VALUE, which fails as an invalid handle.
        return hObject == GetCurrentThread() ? TRUE : fail(ERROR_INVALID_HANDLE);
    }
    // Each object has one handle: closing it ends what other threads still block on.
    object->closing();
    return TRUE;
}

DWORD WINAPI GetLastError() {
    return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    lastError = dwErrCode;
}

// Returns the length without the terminating null, or 0 with the last error set when no text can
// be delivered.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD,
                            LPSTR lpBuffer, DWORD nSize, va_list*) {
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto text = messageText(dwFlags, lpSource, dwMessageId);
    if (!text) {
        return 0;
    }
    const DWORD length = static_cast<DWORD>(text->size());
    // With this flag lpBuffer is really the address of a pointer, which receives a new block that
    // the caller releases with LocalFree. nSize is then the minimum size to allocate, not a limit.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        const std::size_t bytes = std::max<std::size_t>(length + 1, nSize);
        auto* copy = static_cast<char*>(LocalAlloc(LPTR, bytes));
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, text->c_str(), length + 1);
        *reinterpret_cast<LPSTR*>(lpBuffer) = copy;
        return length;
    }
    // The terminating null must fit too. Code 5 with its line end has 19 characters, so nSize must
    // be at least 20; a shorter buffer is left untouched.
    if (nSize < length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, text->c_str(), length + 1);
    return length;
}

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD,
                            LPWSTR lpBuffer, DWORD nSize, va_list*) {
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Declared outside the block because lpSource points into it until messageText has made its
    // copy.
    std::string source;
    if ((dwFlags & FORMAT_MESSAGE_FROM_STRING) && lpSource) {
        source = narrow(static_cast<LPCWSTR>(lpSource));
        lpSource = source.c_str();
    }
    const auto text = messageText(dwFlags, lpSource, dwMessageId);
    if (!text) {
        return 0;
    }
    const std::u16string wide = widen(*text);
    const DWORD length = static_cast<DWORD>(wide.size());
    // Sizes and the returned length count UTF-16 units, as nSize does, while allocation and
    // copying need bytes.
    const std::size_t bytes = (length + 1) * sizeof(WCHAR);
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        auto* copy = static_cast<LPWSTR>(
            LocalAlloc(LPTR, std::max<std::size_t>(bytes, nSize * sizeof(WCHAR))));
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, wide.c_str(), bytes);
        *reinterpret_cast<LPWSTR*>(lpBuffer) = copy;
        return length;
    }
    if (nSize < length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, wide.c_str(), bytes);
    return length;
}

// A size of zero is raised to one byte, since malloc(0) may return null and callers would take
// that for a failure. Of the flags, only LMEM_ZEROINIT has an effect.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    void* memory = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1)
                                            : std::malloc(uBytes ? uBytes : 1);
    if (!memory) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return memory;
}

// Pairs with LocalAlloc, which uses malloc and calloc. Null is accepted, and the null result means
// success.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (!lpOutputString) {
        return;
    }
    std::string line(lpOutputString);
    // The empty test must come first, as back() is undefined on an empty string. An empty message
    // prints a bare line end.
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
    if (lpOutputString) {
        OutputDebugStringA(narrow(lpOutputString).c_str());
    }
}

} // extern "C"
