/*
 * Checks the rules for closing and counting handles, the per-thread last error, system message
 * texts, debug output, and the translation of errno values into Win32 codes. The tests call the
 * API directly, and two tables drive the message and errno cases. Both tables compare complete
 * texts, one with the trailing line break and one with it removed by a format flag. Where a
 * failure code matters, the last error is often cleared first so that a stale value cannot pass.
 */
#include <windows.h>

#include "brisel/errno_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

TEST(Handles, closingTwiceFailsWithInvalidHandle) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(CloseHandle(event));
    SetLastError(0);
    // The first close must remove the handle for good. A second one is reported as an error and
    // has no other effect.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, closingInvalidOrUnknownHandlesFails) {
    // The invalid marker, null, and a number this test was never given. The casts give all three
    // the same type, which the braced list needs.
    for (HANDLE handle : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr),
                          reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777))}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(Handles, handlesAreNeverReused) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(first);
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(first, second);
    // With the second event still open, the stale handle must fail rather than signal the newer
    // one. This is what the unequal values protect.
    EXPECT_FALSE(SetEvent(first));
    CloseHandle(second);
}

TEST(Handles, lastErrorIsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOther = 1234;
    // A new thread starts with ERROR_SUCCESS, whatever its creator has set. The immediate join
    // finishes the write to seenByOther before it is read, and the value set inside must not show
    // up outside.
    std::thread([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_PIPE_BUSY);
    }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

struct ErrorTextCase {
    DWORD code;
    const char* text;
};

class ErrorText : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorText, systemTextEndsWithLineBreakAsOnWindows) {
    char buffer[256];
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       GetParam().code, 0, buffer, sizeof(buffer), nullptr);
    // Built from the returned length, which therefore must count the line break but not the
    // terminator.
    EXPECT_EQ(std::string(buffer, length), std::string(GetParam().text) + "\r\n");
}

// The last entry is an HRESULT, 0x80070005. Its low 16 bits are 5, the code for access denied, so
// it has to give the same text as the plain code.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorText,
    ::testing::Values(ErrorTextCase{ERROR_FILE_NOT_FOUND,
                                    "The system cannot find the file specified."},
                      ErrorTextCase{ERROR_ACCESS_DENIED, "Access is denied."},
                      ErrorTextCase{ERROR_INVALID_HANDLE, "The handle is invalid."},
                      ErrorTextCase{ERROR_PIPE_BUSY, "All pipe instances are busy."},
                      ErrorTextCase{ERROR_MORE_DATA, "More data is available."},
                      ErrorTextCase{ERROR_BROKEN_PIPE, "The pipe has been ended."},
                      ErrorTextCase{ERROR_NO_DATA, "The pipe is being closed."},
                      ErrorTextCase{ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
                      ErrorTextCase{static_cast<DWORD>(E_ACCESSDENIED), "Access is denied."}),
    [](const ::testing::TestParamInfo<ErrorTextCase>& info) {
        // Test names may hold only letters, digits and underscores, so the number is used and not
        // the text. Codes must be unique in the table, or two tests would share a name.
        return "code" + std::to_string(info.param.code);
    });

TEST(FormatMessage, allocatedBufferIsFreedWithLocalFreeAndWidthMaskDropsLineBreak) {
    // With the allocate flag the function stores a new buffer's address here. That is why the
    // pointer's own address is passed, cast to the plain string type, with a size of 0.
    LPSTR text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, ERROR_PIPE_CONNECTED, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "There is a process on other end of the pipe.");
    // LocalFree returns null when it succeeds and hands the pointer back when it fails.
    EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(FormatMessage, unknownCodeOrShortBufferFails) {
    // Too small on purpose: "Access is denied." with its line break is 19 characters, before the
    // terminator.
    char buffer[8];
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 987654, 0, buffer, sizeof(buffer),
                             nullptr),
              0u);
    // For an unknown code only some error is required; which one is left open.
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buffer,
                             sizeof(buffer), nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Diagnostics, outputDebugStringWritesOneLineOnStandardError) {
    ::testing::internal::CaptureStderr();
    // The first text brings its own line break and must not get a second. The next one has none,
    // and one is added.
    OutputDebugStringA("asio init.\n");
    OutputDebugStringA("no newline");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "asio init.\nno newline\n");
}

} // namespace

namespace {

TEST(Handles, processHandleCountFollowsOpenAndClose) {
    DWORD before = 0;
    // GetCurrentProcess gives a pseudo handle that needs no closing. The counts are compared
    // exactly, so nothing else in the process may open or close a handle between the calls.
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD during = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &during));
    EXPECT_EQ(during, before + 1);
    CloseHandle(event);
    DWORD after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);
    EXPECT_FALSE(GetProcessHandleCount(GetCurrentProcess(), nullptr));
    // This value was not returned by any call here and is not the pseudo handle, so it has to be
    // refused as a process.
    EXPECT_FALSE(GetProcessHandleCount(reinterpret_cast<HANDLE>(0x1234), &after));
}

} // namespace

namespace {

// A failed system call as the platform answers it: the errno, the Win32 code it becomes, and
// that code's text. The codes are Windows' own numbers, which callers compare against.
struct ErrnoCase {
    // Becomes the last part of the test's name, so it must be unique in the table and valid as an
    // identifier.
    const char* name;
    int error;
    DWORD code;
    const char* text;
    // Without this, the test framework would print a failing parameter as raw bytes. It is found
    // through the argument's type, so it has to stay a friend or move to the same namespace.
    friend void PrintTo(const ErrnoCase& c, std::ostream* out) { *out << c.name; }
};

class AFailedSystemCall : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(AFailedSystemCall, answersTheWin32CodeForItsErrnoWithThatCodesText) {
    const ErrnoCase& c = GetParam();
    EXPECT_EQ(brisel::testing::win32ErrorFromErrno(c.error), c.code);
    char buffer[256];
    // The width mask drops the trailing line break, so the table holds the texts without it.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, c.code, 0, buffer, sizeof(buffer), nullptr);
    EXPECT_EQ(std::string(buffer, length), c.text) << "code " << c.code;
}

// Several errnos may share one code. ECONNREFUSED gives 2 like ENOENT, so a socket file with no
// server behind it looks like a missing device. ETIMEDOUT gives 121, which is ERROR_SEM_TIMEOUT.
// Zero has to stay zero, or a success would turn into a failure.
INSTANTIATE_TEST_SUITE_P(
    Errnos, AFailedSystemCall,
    ::testing::Values(
        ErrnoCase{"none", 0, 0, "The operation completed successfully."},
        ErrnoCase{"ENOENT", ENOENT, 2, "The system cannot find the file specified."},
        ErrnoCase{"ECONNREFUSED", ECONNREFUSED, 2, "The system cannot find the file specified."},
        ErrnoCase{"ENOTDIR", ENOTDIR, 3, "The system cannot find the path specified."},
        ErrnoCase{"EMFILE", EMFILE, 4, "The system cannot open the file."},
        ErrnoCase{"ENFILE", ENFILE, 4, "The system cannot open the file."},
        ErrnoCase{"EACCES", EACCES, 5, "Access is denied."},
        ErrnoCase{"EPERM", EPERM, 5, "Access is denied."},
        ErrnoCase{"EBADF", EBADF, 6, "The handle is invalid."},
        ErrnoCase{"ENOMEM", ENOMEM, 8,
                  "Not enough memory resources are available to process this command."},
        ErrnoCase{"EROFS", EROFS, 19, "The media is write protected."},
        ErrnoCase{"EINVAL", EINVAL, 87, "The parameter is incorrect."},
        ErrnoCase{"ENOSPC", ENOSPC, 112, "There is not enough space on the disk."},
        ErrnoCase{"ETIMEDOUT", ETIMEDOUT, 121, "The semaphore timeout period has expired."},
        ErrnoCase{"ENAMETOOLONG", ENAMETOOLONG, 123,
                  "The filename, directory name, or volume label syntax is incorrect."},
        ErrnoCase{"EAGAIN", EAGAIN, 170, "The requested resource is in use."},
        ErrnoCase{"EFBIG", EFBIG, 223,
                  "The file size exceeds the limit allowed and cannot be saved."},
        ErrnoCase{"EPIPE", EPIPE, 232, "The pipe is being closed."},
        ErrnoCase{"ECONNRESET", ECONNRESET, 232, "The pipe is being closed."},
        ErrnoCase{"EDQUOT", EDQUOT, 1295,
                  "The requested operation cannot be completed due to a file system quota."},
        // Any errno without a closer Win32 code.
        ErrnoCase{"EISDIR", EISDIR, 31, "A device attached to the system is not functioning."},
        ErrnoCase{"ENOLCK", ENOLCK, 31, "A device attached to the system is not functioning."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
