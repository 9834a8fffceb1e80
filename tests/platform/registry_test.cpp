/*
 * Exercises the Win32 registry calls on Linux against a hive kept as one JSON file, checking the
 * returned codes and, where it matters, the file's text and what goes to stderr. Tests on the two
 * fixtures each get a TempRuntime of their own, whose registryFile() is the hive the calls work on
 * until a test points BRISEL_REGISTRY elsewhere. The flock defined here replaces the library's for
 * the whole program, so two shared atomics decide whether the hive's lock call fails or reaches
 * the kernel. Failure tests follow a fixed order: write a good hive, keep its text, arm the
 * failure, write again, disarm, then compare.
 */
#include <windows.h>

#include "brisel/small_filesystem.h"
#include "brisel/test_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// How many of the next flock calls fail, and with which errno.
std::atomic<int> flockFailuresLeft{0};
std::atomic<int> flockFailure{0};

} // namespace

// The one flock of this program, which the hive's lock calls: the kernel's own, unless a
// test has the next calls fail as the kernel fails them when a signal comes or no lock is
// to be had (which no local disk does on request).
extern "C" int flock(int fd, int operation) noexcept {
    // Takes one failure from the count without a mutex. When the exchange fails, `left` is loaded
    // with the current count and the loop tests it again, so threads that race here cannot push
    // the count below zero. With a count of 1, the first call moves it to 0 and fails; the next
    // call finds 0 and goes to the kernel.
    for (int left = flockFailuresLeft.load(); left > 0;) {
        if (flockFailuresLeft.compare_exchange_weak(left, left - 1)) {
            errno = flockFailure.load();
            return -1;
        }
    }
    // The system call is made by number because calling flock by name would only come back into
    // this function. syscall() itself sets errno and returns -1 on failure, so callers see the
    // usual contract.
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

using brisel::testing::TempRuntime;

// While it lives, the next `times` flock calls fail with `error`.
class FailingFlocks {
public:
    // INT_MAX stands in for "as long as the object lives": no test comes near using it up. Only
    // one of these can usefully live at a time, since they all share the same two atomics.
    explicit FailingFlocks(int error, int times = INT_MAX) {
        // The errno is stored before the count, because the count is what arms the failure: a call
        // that takes one must already find the errno to report.
        flockFailure = error;
        flockFailuresLeft = times;
    }
    FailingFlocks(const FailingFlocks&) = delete;
    FailingFlocks& operator=(const FailingFlocks&) = delete;
    // Zeroing the count is enough to disarm; the errno left behind is read only after a failure
    // has been taken.
    ~FailingFlocks() { flockFailuresLeft = 0; }
    // Failures not yet used up. Zero after a limited run proves that the code under test really
    // reached flock that often.
    int left() const { return flockFailuresLeft.load(); }
};

const char* const kAsioKey = R"(SOFTWARE\ASIO\Brisel Audio)";
constexpr DWORD kErrorFileTooLarge = 223; // ERROR_FILE_TOO_LARGE
constexpr DWORD kErrorGenFailure = 31;    // ERROR_GEN_FAILURE
constexpr DWORD kErrorDiskFull = 112;     // ERROR_DISK_FULL

// Closes its handle at the end of the scope. The handle is public so that its address can be the
// out parameter of an open or create; a failed open that leaves it null leaves nothing to close. A
// second successful open into the same Key would overwrite the first handle without closing it, so
// use a fresh Key for each.
struct Key {
    Key() = default;
    ~Key() {
        if (handle) {
            RegCloseKey(handle);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY handle = nullptr;
};

// Stores text as REG_SZ. The size passed counts the terminating zero, as the API wants: "abc" goes
// in as 4 bytes. A null name sets the key's default value.
LSTATUS setString(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

// Reads a string value of up to 512 bytes, its terminating zero included. Failure and an empty
// value both come back as an empty string, so a test that must tell them apart passes `status`.
std::string queryString(HKEY key, const char* name, LSTATUS* status = nullptr) {
    char buffer[512] = {};
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    const LSTATUS result =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (status) {
        *status = result;
    }
    return result == ERROR_SUCCESS ? std::string(buffer) : std::string();
}

// Gives the whole file as text; a file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// googletest builds a new fixture for each test, so no test sees another's keys. Keys declared in
// a test body are closed before `temp` goes away.
class Registry : public ::testing::Test {
protected:
    TempRuntime temp;
};

TEST_F(Registry, createdKeyKeepsItsValuesAcrossOpens) {
    Key key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key.handle, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(setString(key.handle, "CLSID", "{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}"),
              ERROR_SUCCESS);
    // Four different bytes, so a value stored or read back in the wrong byte order would not
    // compare equal.
    const DWORD number = 0x01020304;
    ASSERT_EQ(RegSetValueExA(key.handle, "Count", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof(number)),
              ERROR_SUCCESS);
    // Starts with a zero and holds bytes above 0x7F: handling it as a C string would cut it to
    // nothing, and storing it as plain text would not keep it intact.
    const unsigned char blob[] = {0, 1, 0xFF, 0x80};
    ASSERT_EQ(RegSetValueExA(key.handle, "Blob", 0, REG_BINARY, blob, sizeof(blob)), ERROR_SUCCESS);

    // Creating a key that exists opens it, which only the disposition tells. The first handle
    // stays open meanwhile, so both refer to the same key.
    Key again;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, nullptr, 0, KEY_READ, nullptr,
                              &again.handle, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(queryString(again.handle, "CLSID"), "{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}");
    // `size` goes in as the room available and comes out as the bytes stored. The value was set as
    // "Count" and is asked for as "count", so the lookup must ignore case.
    DWORD type = 0, read = 0, size = sizeof(read);
    ASSERT_EQ(RegQueryValueExA(again.handle, "count", nullptr, &type,
                               reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, number);
    // Twice the room needed, so that the size check below shows the call reporting 4 stored bytes
    // and not the 8 offered.
    unsigned char readBlob[8] = {};
    size = sizeof(readBlob);
    ASSERT_EQ(RegQueryValueExA(again.handle, "Blob", nullptr, &type, readBlob, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, sizeof(blob));
    EXPECT_EQ(std::memcmp(readBlob, blob, sizeof(blob)), 0);
}

TEST_F(Registry, keyAndValueNamesIgnoreCaseButKeepTheirSpelling) {
    Key created;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &created.handle, nullptr),
              ERROR_SUCCESS);
    setString(created.handle, "Description", "Brisel Audio");
    Key opened;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, R"(software\asio\BRISEL AUDIO)", 0, KEY_READ,
                            &opened.handle),
              ERROR_SUCCESS);
    EXPECT_EQ(queryString(opened.handle, "DESCRIPTION"), "Brisel Audio");
    Key asio;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, R"(SOFTWARE\ASIO)", 0, KEY_READ, &asio.handle),
              ERROR_SUCCESS);
    char name[64];
    // The length goes in as the room in characters and comes out without the terminating zero, 12
    // for "Brisel Audio". The name must return as it was created, although the key was last opened
    // in capitals.
    DWORD length = sizeof(name);
    ASSERT_EQ(RegEnumKeyExA(asio.handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, length), "Brisel Audio");
}

TEST_F(Registry, wideAndNarrowFormsShareTheHive) {
    Key key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, uR"(Software\Brisel)", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key.handle, nullptr),
              ERROR_SUCCESS);
    // The last letter is one UTF-16 unit but two bytes, C3 A9, in UTF-8. Reading it back through
    // the narrow call shows that the narrow forms speak UTF-8 and that the value is converted, not
    // copied byte by byte.
    const std::u16string wide = u"PLAY 1-2 \u00e9";
    ASSERT_EQ(RegSetValueExW(key.handle, u"Name", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    EXPECT_EQ(queryString(key.handle, "Name"), "PLAY 1-2 \xc3\xa9");

    setString(key.handle, "Other", "REC 1-2");
    WCHAR buffer[32] = {};
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key.handle, u"other", nullptr, &type,
                               reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buffer), u"REC 1-2");
    // Sizes are in bytes even for the wide form: seven letters and the terminating zero make 8
    // units, 16 bytes, though the narrow call stored only 8 bytes.
    EXPECT_EQ(size, 8 * sizeof(WCHAR));

    WCHAR subName[32];
    // Unlike the value calls, enumeration counts characters, so this is the array's length and not
    // its sizeof.
    DWORD length = 32;
    Key software;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE", 0, KEY_READ, &software.handle),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegEnumKeyExW(software.handle, 0, subName, &length, nullptr, nullptr, nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(subName, length), u"Brisel");
}

TEST_F(Registry, querySizeProtocolAndMissingValues) {
    Key key;
    RegCreateKeyExA(HKEY_CLASSES_ROOT, R"(CLSID\{X}\InprocServer32)", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key.handle, nullptr);
    setString(key.handle, nullptr, "/opt/briselasio.dll"); // the default value
    // Without a data buffer the query succeeds and only reports the size: 19 characters and the
    // terminating zero make 20. The value was set under a null name and is found under "", since
    // both mean the default value.
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExA(key.handle, "", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 20u);
    char small[4];
    // `size` must be set again, since the query before left 20 in it and would claim room that
    // `small` does not have. The call then refuses with ERROR_MORE_DATA and again reports the full
    // 20 bytes, so a caller can allocate and retry.
    size = sizeof(small);
    EXPECT_EQ(RegQueryValueExA(key.handle, nullptr, nullptr, nullptr,
                               reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 20u);
    // A data buffer without a size gives the call no way to know the room, so it is refused before
    // the value matters.
    EXPECT_EQ(RegQueryValueExA(key.handle, nullptr, nullptr, nullptr,
                               reinterpret_cast<BYTE*>(small), nullptr),
              ERROR_INVALID_PARAMETER);
    LSTATUS status;
    queryString(key.handle, "ThreadingModel", &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    Key missing;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, R"(CLSID\{Y})", 0, KEY_READ, &missing.handle),
              ERROR_FILE_NOT_FOUND);
    // A failed open must leave the out handle null, or the destructor of `missing` would close
    // something it never got.
    EXPECT_EQ(missing.handle, nullptr);
}

TEST_F(Registry, subkeysEnumerateInNameOrderUntilNoMoreItems) {
    // Created out of order on purpose, so that the sorted result below cannot be mere creation
    // order.
    for (const char* id : {"{b-2}", "{A-1}", "{c-3}"}) {
        Key key;
        const std::string path =
            std::string(R"(SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render\)") +
            id;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key.handle, nullptr),
                  ERROR_SUCCESS);
    }
    Key render;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            R"(SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render)",
                            0, KEY_READ, &render.handle),
              ERROR_SUCCESS);
    std::vector<std::string> names;
    // Runs far past the three subkeys: indexes 3 to 127 must each answer ERROR_NO_MORE_ITEMS,
    // while an index that fails for another reason is reported at once.
    for (DWORD index = 0; index < 128; ++index) {
        char name[64];
        DWORD length = sizeof(name);
        const LSTATUS status =
            RegEnumKeyExA(render.handle, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_SUCCESS) {
            names.emplace_back(name, length);
        } else {
            EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"{A-1}", "{b-2}", "{c-3}"}));
    // Three characters cannot hold "{A-1}", which needs five and a terminating zero. The call must
    // report that and not hand back a shortened name.
    char tiny[3];
    DWORD length = sizeof(tiny);
    EXPECT_EQ(RegEnumKeyExA(render.handle, 0, tiny, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
}

// Rights belong to the handle, not to the key: the same key is opened once for reading and once
// for setting values, and each handle may do only what it asked for. The value refused through the
// first handle and set through the second is then read through the first, which was opened before
// the write.
TEST_F(Registry, accessRightsOfTheOpenAreEnforced) {
    Key create;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Props)", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &create.handle, nullptr);
    Key readOnly;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Props)", 0, KEY_READ, &readOnly.handle),
              ERROR_SUCCESS);
    EXPECT_EQ(setString(readOnly.handle, "x", "y"), ERROR_ACCESS_DENIED);
    Key writeOnly;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Props)", 0, KEY_SET_VALUE, &writeOnly.handle),
        ERROR_SUCCESS);
    EXPECT_EQ(setString(writeOnly.handle, "x", "y"), ERROR_SUCCESS);
    LSTATUS status;
    queryString(writeOnly.handle, "x", &status);
    EXPECT_EQ(status, ERROR_ACCESS_DENIED);
    EXPECT_EQ(queryString(readOnly.handle, "x"), "y");
}

TEST_F(Registry, deleteTreeRemovesTheKeyWithItsSubkeys) {
    Key key;
    RegCreateKeyExA(HKEY_CLASSES_ROOT, R"(CLSID\{C}\InprocServer32)", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key.handle, nullptr);
    setString(key.handle, "ThreadingModel", "Apartment");
    Key clsid;
    RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_ALL_ACCESS, &clsid.handle);
    // The plain delete refuses a key that still has subkeys, so {C} must survive this call for the
    // tree delete to have something to remove. That one is given the name in lower case and must
    // still find it.
    EXPECT_EQ(RegDeleteKeyA(clsid.handle, "{C}"), ERROR_ACCESS_DENIED) << "it has a subkey";
    EXPECT_EQ(RegDeleteTreeA(clsid.handle, "{c}"), ERROR_SUCCESS);
    Key gone;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, R"(CLSID\{C})", 0, KEY_READ, &gone.handle),
              ERROR_FILE_NOT_FOUND);
    // `key` is still open on InprocServer32, which went with its parent. The write must answer
    // that the key is deleted and must not bring it back; afterwards the second tree delete finds
    // nothing.
    EXPECT_EQ(setString(key.handle, "x", "y"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteTreeA(clsid.handle, "{C}"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, closingKeysAndRootsAndInvalidHandles) {
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // A bare handle instead of a Key, because the test closes it by hand and then uses the closed
    // value on purpose; a Key would close it once more at the end of the scope.
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(setString(key, "x", "y"), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, corruptHiveIsLeftAloneAndReported) {
    {
        std::ofstream out(temp.registryFile());
        out << "{ not json";
    }
    ::testing::internal::CaptureStderr();
    Key key;
    // Reading and writing treat a broken hive differently. An open finds no keys in it and answers
    // "not found", whereas a create would have to replace the file and so fails with ERROR_BADDB.
    // The file's text is compared at the end because it may be the user's only copy.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key.handle),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key.handle, nullptr),
              ERROR_BADDB);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("not valid JSON"), std::string::npos) << diagnostics;
    EXPECT_EQ(readFile(temp.registryFile()), "{ not json");
}

TEST_F(Registry, otherProcessesSeeEachChangeAndConcurrentWritersLoseNothing) {
    // The writers set 90 values in all under names that never repeat, "0-0" to "2-29". If one
    // saved a hive it had read before another's write, the other's value would be gone and the
    // final loop would name it.
    constexpr int kWriters = 3, kValues = 30;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit status alone and leaves by _exit, so it runs neither
        // googletest's remaining steps nor the destructors of its copy of the fixture, which the
        // parent still needs.
        if (child == 0) {
            HKEY key = nullptr;
            bool ok = RegCreateKeyExA(HKEY_CURRENT_USER, "Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr) == ERROR_SUCCESS;
            for (int i = 0; ok && i < kValues; ++i) {
                const std::string name = std::to_string(writer) + "-" + std::to_string(i);
                ok = setString(key, name.c_str(), name) == ERROR_SUCCESS;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // All children must have ended before the hive is read, or a value not yet written would look
    // like a lost one.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &key.handle), ERROR_SUCCESS);
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int i = 0; i < kValues; ++i) {
            const std::string name = std::to_string(writer) + "-" + std::to_string(i);
            EXPECT_EQ(queryString(key.handle, name.c_str()), name);
        }
    }
}

// The hive is kept parsed between calls; a change made behind this process's back must
// still show in the next query, through a key handle opened before the change.
TEST_F(Registry, nextQuerySeesChangesMadeOutsideThisProcess) {
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key.handle, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(setString(key.handle, "Name", "first"), ERROR_SUCCESS);
    ASSERT_EQ(queryString(key.handle, "Name"), "first");

    // Edited in place: same file, other contents.
    {
        // The query just before has made this process read the hive, so a stale copy would still
        // say "first". The search includes the quotes, hence 7 characters to replace. Truncating
        // keeps the same file, and the stream's scope ends before the next query so that the new
        // text is on disk by then.
        std::string text = readFile(temp.registryFile());
        const auto at = text.find("\"first\"");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, 7, "\"edited in place\"");
        std::ofstream out(temp.registryFile(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    EXPECT_EQ(queryString(key.handle, "Name"), "edited in place");

    // Written by another process, which renames a new file over the hive.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child starts with a copy of this process's memory and must see the edited file too. Its
    // two writes both have to arrive in the parent, through the handle the parent opened before
    // the fork.
    if (child == 0) {
        HKEY other = nullptr;
        const bool ok = RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_ALL_ACCESS, &other) ==
                            ERROR_SUCCESS &&
                        setString(other, "Name", "from the child") == ERROR_SUCCESS &&
                        setString(other, "Added", "too") == ERROR_SUCCESS;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(queryString(key.handle, "Name"), "from the child");
    EXPECT_EQ(queryString(key.handle, "Added"), "too");

    // And this process's next write starts from what the child wrote.
    ASSERT_EQ(setString(key.handle, "Mine", "x"), ERROR_SUCCESS);
    // Looks at the file itself: a write that started from an old copy in memory would have dropped
    // the child's two values from it.
    const std::string text = readFile(temp.registryFile());
    EXPECT_NE(text.find("from the child"), std::string::npos) << text;
    EXPECT_NE(text.find("\"too\""), std::string::npos) << text;
}

TEST_F(Registry, thirtyTwoBitViewLivesUnderWow6432Node) {
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key.handle, nullptr),
              ERROR_SUCCESS);
    setString(key.handle, "Description", "x86");
    Key native;
    // The 64-bit view is asked for explicitly, so that the WOW6432Node in the path is taken
    // literally in a 32-bit build as well.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, R"(SOFTWARE\WOW6432Node\ASIO\Brisel Audio)", 0,
                            KEY_READ | KEY_WOW64_64KEY, &native.handle),
              ERROR_SUCCESS);
    EXPECT_EQ(queryString(native.handle, "Description"), "x86");
    Key byDefault;
    const LSTATUS status =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ, &byDefault.handle);
    // The key exists only in the 32-bit view. Without a view flag, a build with 4-byte pointers
    // therefore finds it, and one with 8-byte pointers does not.
    EXPECT_EQ(status, sizeof(void*) == 4 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND)
        << "a program sees its own view by default";
}

// A signal while a write waits for the lock ends the wait, not the write: the write waits
// again and is done.
TEST_F(Registry, aSignalWhileAWriteWaitsForTheLockDoesNotFailIt) {
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Waited", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key.handle, nullptr),
              ERROR_SUCCESS);
    ::testing::internal::CaptureStderr();
    {
        // Exactly one failure: the first flock of the write returns EINTR and the repeated one
        // reaches the kernel. The count of zero checked below shows that the interruption really
        // happened, without which the success would prove nothing.
        const FailingFlocks interrupted(EINTR, 1);
        EXPECT_EQ(setString(key.handle, "Name", "written"), ERROR_SUCCESS);
        EXPECT_EQ(interrupted.left(), 0) << "the write never waited for the lock";
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(queryString(key.handle, "Name"), "written");
}

// A write onto a file system with no room left answers as Windows does for a full disk,
// says why, and keeps the hive it would have replaced.
TEST_F(Registry, aWriteOntoAFullDiskSaysSoAndKeepsTheOldHive) {
    const auto folder = temp.root() / "disk";
    std::filesystem::create_directory(folder);
    // Declared before the key, so that the key is closed before the small file system goes, and
    // that in turn before the fixture's folder.
    const brisel::testing::SmallFilesystem disk(folder, "size=64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "no file system can be mounted here";
    }
    const auto hive = disk.path() / "registry.json";
    ::setenv("BRISEL_REGISTRY", hive.c_str(), 1); // TempRuntime puts the old value back
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key.handle, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(setString(key.handle, "Description", "kept"), ERROR_SUCCESS);
    // Taken before the disk is filled: the hive and its lock file must already be there, so that
    // only the next write lacks room.
    const std::string before = readFile(hive);
    ASSERT_TRUE(disk.fill("filler"));

    ::testing::internal::CaptureStderr();
    const LSTATUS status = setString(key.handle, "Description", "replaced");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "brisel-platform: cannot write the registry file " + hive.string() +
                  ": No space left on device\n");
    EXPECT_EQ(status, static_cast<LSTATUS>(kErrorDiskFull));
    // The status must also turn into the right text for a user. FORMAT_MESSAGE_MAX_WIDTH_MASK
    // keeps line breaks out of it, so it can be compared as a single line.
    char text[256];
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                       static_cast<DWORD>(status), 0, text, sizeof(text), nullptr);
    EXPECT_EQ(std::string(text, length), "There is not enough space on the disk.");
    EXPECT_EQ(readFile(hive), before);
    // The file being unchanged is not enough: the copy kept in memory must not hold the value that
    // never reached the disk either.
    EXPECT_EQ(queryString(key.handle, "Description"), "kept");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(disk.path())) {
        files.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before comparing. Three are
    // expected; a temporary file left by the failed write would be a fourth.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"filler", "registry.json", "registry.json.lock"}));
}

// Ways a write of the hive fails. Each gives what the write should return and the line it
// should say, and leaves the hive the key was made in as it was.
struct ExpectedLine {
    std::string failed; // what could not be done, as the line says it
    std::filesystem::path file;
    std::string reason; // the system's text for the errno
    // What the spoil put where a write makes its temporary file, for the write to leave.
    std::filesystem::path leftAlone = {};
};

struct WriteFailure {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, as
    // googletest demands.
    const char* name;
    DWORD status;
    // Spoils the writes to come: after the hive is written, before the failing writes.
    std::function<ExpectedLine(const TempRuntime&)> spoil;
    // The file-size limit is the hive's size while the writes run.
    bool limitsFileSize = false;
    // Each flock of the writes fails with this errno, when there is one.
    int lockError = 0;
    // Found by googletest when it prints the parameter; without it a failure would show the
    // struct's raw bytes.
    friend void PrintTo(const WriteFailure& failure, std::ostream* out) { *out << failure.name; }
};

// The soft limit on file sizes for the test's writes, SIGXFSZ ignored meanwhile so that
// a write past it fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which is
        // the error the test wants to see handled. The old action is kept for the destructor.
        savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard one stays as it was, so an ordinary process may
        // raise the soft limit again.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted first and the signal's action put back second; the other way round, a
    // write in between could still kill the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*savedSignal_)(int) = SIG_DFL;
};

// The limit and the failing lock are optional because they may start only once a good hive exists.
// As members they are also lifted when an assertion leaves the test early, and, being declared
// after `temp`, they are gone before it cleans up.
class RegistryWrite : public ::testing::TestWithParam<WriteFailure> {
protected:
    TempRuntime temp;
    std::optional<FileSizeLimit> limit;
    std::optional<FailingFlocks> failingFlocks;
};

TEST_P(RegistryWrite, thatFailsSaysTheRealReasonAndKeepsTheHive) {
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key.handle, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(setString(key.handle, "Description", "kept"), ERROR_SUCCESS);
    // Larger than the lines the test captures in a file while a limit holds.
    ASSERT_EQ(setString(key.handle, "Filler", std::string(4096, 'f')), ERROR_SUCCESS);
    // Read before the spoil, which may point the registry elsewhere. The comparison at the end is
    // with this first hive, whichever file the failing writes aimed at.
    const std::string before = readFile(temp.registryFile());
    const ExpectedLine expected = GetParam().spoil(temp);
    if (GetParam().limitsFileSize) {
        // The limit equals the present size, and the value written below is twice that: with a
        // hive of 5000 bytes the value alone has 10000, so the new hive cannot fit.
        limit.emplace(before.size());
    }
    if (GetParam().lockError != 0) {
        failingFlocks.emplace(GetParam().lockError);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setString(key.handle, "Description", std::string(2 * before.size(), 'x')),
              static_cast<LSTATUS>(GetParam().status));
    // A second write of another kind, creating a key, must fail in the same way. Each of the two
    // prints its own line, hence `line + line` below.
    Key created;
    EXPECT_EQ(RegCreateKeyExA(key.handle, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &created.handle, nullptr),
              static_cast<LSTATUS>(GetParam().status));
    // Both failures end before the output is collected and the files are examined, so that the
    // checks themselves run under normal conditions.
    limit.reset();
    failingFlocks.reset();
    const std::string line = "brisel-platform: cannot " + expected.failed + " " +
                             expected.file.string() + ": " + expected.reason + "\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
    EXPECT_EQ(readFile(temp.registryFile()), before);
    // Searches the whole root, since a spoil may have moved the registry into a subfolder. Where
    // `leftAlone` is empty it equals no entry, so every name holding ".tmp." counts as left
    // behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.root())) {
        if (entry.path() != expected.leftAlone) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos)
                << "left behind: " << entry.path();
        }
    }
    if (!expected.leftAlone.empty()) {
        // is_symlink looks at the link itself. The link points nowhere, so a check that follows it
        // would say there is no file.
        EXPECT_TRUE(std::filesystem::is_symlink(expected.leftAlone)) << expected.leftAlone;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RegistryWrite,
    ::testing::Values(
        // The new hive would grow past the limit (the limit is set once the hive is there).
        WriteFailure{"pastAFileSizeLimit", kErrorFileTooLarge,
                     [](const TempRuntime& temp) {
                         return ExpectedLine{"write the registry file", temp.registryFile(),
                                             "File too large"};
                     },
                     true},
        // The registry named now lies under a file: its lock cannot be made.
        WriteFailure{"underAFile", ERROR_PATH_NOT_FOUND,
                     [](const TempRuntime& temp) {
                         // Using a plain file as a folder makes the system answer ENOTDIR, which
                         // becomes ERROR_PATH_NOT_FOUND. The lock is taken before the hive is
                         // written, so the line names the lock file and not the hive.
                         const auto file = temp.root() / "run" / "afile";
                         std::filesystem::create_directories(file.parent_path());
                         std::ofstream{file};
                         ::setenv("BRISEL_REGISTRY", (file / "registry.json").c_str(), 1);
                         return ExpectedLine{"lock the registry file", file / "registry.json.lock",
                                             "Not a directory"};
                     }},
        // The lock can be made, the temporary file cannot: where it goes, a link points
        // into a folder that is not there.
        WriteFailure{"whereTheTemporaryFileCannotBeMade", ERROR_FILE_NOT_FOUND,
                     [](const TempRuntime& temp) {
                         // Must match the name the write gives its temporary file, the hive's path
                         // with ".tmp." and the process id. The writes run in this same process,
                         // so the id is the same.
                         const auto temporary =
                             temp.registryFile().string() + ".tmp." + std::to_string(::getpid());
                         // The target is relative to the link's own folder, where there is no
                         // "missing", so creating a file through the link fails with ENOENT. The
                         // line still names the hive, the file the caller cares about, and the
                         // link must survive because the write did not make it.
                         std::filesystem::create_symlink("missing/registry.json", temporary);
                         return ExpectedLine{"write the registry file", temp.registryFile(),
                                             "No such file or directory", temporary};
                     }},
        // The lock's file is there, but the system has no lock to give.
        WriteFailure{"withNoLockToBeHad", kErrorGenFailure,
                     [](const TempRuntime& temp) {
                         // Nothing on disk is spoiled here: the ENOLCK given at the end of this
                         // entry makes every flock of the two writes fail, and it comes out as
                         // ERROR_GEN_FAILURE.
                         return ExpectedLine{"lock the registry file",
                                             temp.registryFile().string() + ".lock",
                                             "No locks available"};
                     },
                     false, ENOLCK}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
