// Hive files written by hand or by an attacker: refused as a whole and left as they are,
// never half-used; numbers checked; links written through; enumeration buffers exact.

#include <windows.h>

#include "brisel/test_runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using brisel::testing::TempRuntime;

// A file that cannot be opened yields an empty string, not an error, so callers notice it through
// the comparison of the contents.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces any earlier contents. The stream closes on return, so the text is complete on disk
// before the registry calls look at it.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// Owns one registry handle and closes it at the end of the scope, also when a failed ASSERT leaves
// the test early. Copying is deleted because two copies would close the same handle twice. The
// open calls write into `handle` directly, so a second successful open into the same Key would
// lose the first handle.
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

// A hive holding one key HKLM\SOFTWARE\Test whose node is `node`.
std::string hiveWithTestNode(const std::string& node) {
    // `node` goes in unchecked, which lets the table supply nodes of the wrong shape. The five
    // closing braces end Test's parent list, SOFTWARE, the outer list, the root key and the
    // document.
    return R"({"HKEY_LOCAL_MACHINE":{"keys":{"SOFTWARE":{"keys":{"Test":)" + node + "}}}}}";
}

// `name` becomes part of the gtest name, so it must be unique in the table and made of letters and
// digits.
struct BadHive {
    const char* name;
    std::string text;
    const char* diagnostic; // part of the line that reports it
};

class RegistryBadHive : public ::testing::TestWithParam<BadHive> {
protected:
    TempRuntime temp;
};

// Reading sees an empty hive and says why; writing is refused before anything is written.
TEST_P(RegistryBadHive, isRefusedWholeWithALineAndLeftAsItIs) {
    writeFile(temp.registryFile(), GetParam().text);
    ::testing::internal::CaptureStderr();
    Key key;
    // Many of the table's hives do contain SOFTWARE, yet it is not found: one bad entry deeper
    // down hides the sound keys as well.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key.handle),
              ERROR_FILE_NOT_FOUND);
    // A create call would have to write the hive, so it gets ERROR_BADDB where the plain open got
    // "not found".
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, R"(SOFTWARE\ASIO\Brisel Audio)", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key.handle, nullptr),
              ERROR_BADDB);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find(GetParam().diagnostic), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find("it is left as it is"), std::string::npos) << diagnostics;
    // Compares the complete text, so even a rewrite with the same meaning but other spacing would
    // fail.
    EXPECT_EQ(readFile(temp.registryFile()), GetParam().text);
}

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Every key costs two levels of JSON, its own object and the "keys" object inside it.
// nestedKeys(1) is {"HKEY_CURRENT_USER":{"keys":{"k":{}}}}, and 4000 keys make about 8000 levels.
std::string nestedKeys(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += R"({"keys":{"k":)";
    }
    text += "{}";
    for (std::size_t i = 0; i < depth; ++i) {
        text += "}}";
    }
    return R"({"HKEY_CURRENT_USER":)" + text + "}";
}

// Each row breaks one rule and names the words its diagnostic must contain. The numbers sit close
// to the limits: 4294967296 is 2^32, one more than a REG_DWORD holds, and 1.5 lies within the
// range but is not whole. For hex data, "zz" has an even length but no hex digits, while "abc" has
// digits but an odd length.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryBadHive,
    ::testing::Values(
        BadHive{"bracketsTwoHundredKilobytes", "{\"x\":" + nested(100'000) + "}", "not valid JSON"},
        BadHive{"keysNestedFortyKilobytes", nestedKeys(4000), "not valid JSON"},
        BadHive{"rootNotAnObject", R"({"HKEY_LOCAL_MACHINE":5})", "is not a key object"},
        BadHive{"keysAnArray", hiveWithTestNode(R"({"keys":[1,2]})"), "\"keys\" that are not"},
        BadHive{"valuesAString", hiveWithTestNode(R"({"values":"x"})"), "\"values\" that are not"},
        BadHive{"valueNotAnObject", hiveWithTestNode(R"({"values":{"v":7}})"),
                "value \"v\" is not an object"},
        BadHive{"dwordHuge",
                hiveWithTestNode(R"({"values":{"v":{"type":"REG_DWORD","data":1e300}}})"),
                "out of range for 32 bits"},
        BadHive{"dwordNegative",
                hiveWithTestNode(R"({"values":{"v":{"type":"REG_DWORD","data":-1}}})"),
                "out of range for 32 bits"},
        BadHive{"dwordBeyond32Bits",
                hiveWithTestNode(R"({"values":{"v":{"type":"REG_DWORD","data":4294967296}}})"),
                "out of range for 32 bits"},
        BadHive{"dwordFraction",
                hiveWithTestNode(R"({"values":{"v":{"type":"REG_DWORD","data":1.5}}})"),
                "out of range for 32 bits"},
        BadHive{"qwordNegative",
                hiveWithTestNode(R"({"values":{"v":{"type":"REG_QWORD","data":-5}}})"),
                "out of range for 64 bits"},
        BadHive{"hexNotHex",
                hiveWithTestNode(R"({"values":{"v":{"type":"REG_BINARY","hex":"zz"}}})"),
                "not pairs of hex digits"},
        BadHive{"hexOddLength",
                hiveWithTestNode(R"({"values":{"v":{"type":"REG_BINARY","hex":"abc"}}})"),
                "not pairs of hex digits"},
        BadHive{"typeAnObject", hiveWithTestNode(R"({"values":{"v":{"type":{},"data":"x"}}})"),
                "neither a name nor a 32-bit number"},
        BadHive{"dataAnArray", hiveWithTestNode(R"({"values":{"v":{"type":"REG_SZ","data":[]}}})"),
                "neither text nor a number"}),
    [](const auto& info) { return info.param.name; });

class RegistryHive : public ::testing::Test {
protected:
    TempRuntime temp;
};

TEST_F(RegistryHive, numbersAtTheEdgesOfTheirTypesAreRead) {
    writeFile(temp.registryFile(), hiveWithTestNode(R"({"values":{
        "d":{"type":"REG_DWORD","data":4294967295},
        "q":{"type":"REG_QWORD","data":18446744073709551615}}})"));
    // The key stands outside WOW6432Node, where a 32-bit build looks only when asked to.
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Test)", 0, KEY_READ | KEY_WOW64_64KEY,
                            &key.handle),
              ERROR_SUCCESS);
    uint32_t dword = 0;
    // `size` goes in as the room available and comes back as the bytes stored, so it is set again
    // before the 64-bit query.
    DWORD size = sizeof(dword), type = 0;
    ASSERT_EQ(
        RegQueryValueExA(key.handle, "d", nullptr, &type, reinterpret_cast<BYTE*>(&dword), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    uint64_t qword = 0;
    size = sizeof(qword);
    ASSERT_EQ(
        RegQueryValueExA(key.handle, "q", nullptr, &type, reinterpret_cast<BYTE*>(&qword), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_QWORD);
    // Exact equality matters: 2^64 - 1 has no exact double, so a detour through floating point
    // would change it.
    EXPECT_EQ(qword, UINT64_MAX);
}

// Keys deeper than the hive reader takes back would make the whole hive unreadable.
TEST_F(RegistryHive, keysAreRefusedBeyondTheDepthTheHiveCanHold) {
    std::string path = "SOFTWARE";
    // Adds 59 keys below SOFTWARE, which makes a path of 60 levels; the next create asks for level
    // 61 and must fail with ERROR_BADKEY.
    for (int level = 1; level < 60; ++level) {
        path += "\\k";
    }
    Key deepest;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &deepest.handle, nullptr),
              ERROR_SUCCESS);
    Key beyond;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\k").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &beyond.handle, nullptr),
              ERROR_BADKEY);
    const DWORD value = 7;
    // The value puts its "values" object and its own object below the deepest key, so the file
    // read back is nested deeper than the keys alone would make it.
    ASSERT_EQ(RegSetValueExA(deepest.handle, "v", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    // The hive written is read back by another reader of the file (no cached copy).
    ::testing::internal::CaptureStderr();
    const pid_t child = ::fork();
    if (child == 0) {
        Key again;
        // _exit ends the child without running destructors or exit handlers, so the copied fixture
        // and gtest's state are cleaned up by the parent alone. The exit code carries the result:
        // 0 if the deepest key opened, 1 if not.
        _exit(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &again.handle) ==
                      ERROR_SUCCESS
                  ? 0
                  : 1);
    }
    int status = 0;
    const pid_t waited = ::waitpid(child, &status, 0);
    // Ended whatever the outcome: a capture left open makes the next one abort the program.
    const std::string childDiagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(waited, child);
    EXPECT_EQ(WEXITSTATUS(status), 0) << childDiagnostics;
}

// `relative` selects how the link names its target, and `targetExists` whether the target file is
// there before the first write.
struct LinkCase {
    const char* name;
    bool relative;
    bool targetExists;
};

class RegistryLinkedHive : public ::testing::TestWithParam<LinkCase> {
protected:
    TempRuntime temp;
};

TEST_P(RegistryLinkedHive, writesGoThroughToTheLinksTarget) {
    const fs::path targetDir = temp.root() / "real";
    // The folder is made in every case, so the dangling link lacks only the file itself.
    fs::create_directories(targetDir);
    const fs::path target = targetDir / "hive.json";
    if (GetParam().targetExists) {
        writeFile(target, R"({"HKEY_CURRENT_USER":{"keys":{"Kept":{}}}})");
    }
    // create_symlink fails if the path is already taken; removing a file that does not exist is no
    // error.
    fs::remove(temp.registryFile());
    // The relative form has to be resolved against the folder that holds the link, not against the
    // current directory of the process.
    fs::create_symlink(GetParam().relative ? fs::path("real") / "hive.json" : target,
                       temp.registryFile());
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Added", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key.handle, nullptr),
              ERROR_SUCCESS);
    // Guards against a save that renames a new file over the path, which would replace the link by
    // a plain file and leave the target stale.
    EXPECT_TRUE(fs::is_symlink(temp.registryFile()));
    const std::string written = readFile(target);
    EXPECT_NE(written.find("Added"), std::string::npos) << written;
    // "Kept" must be present exactly when the target existed: an old hive is extended, not
    // overwritten, and a new one starts without it.
    EXPECT_EQ(written.find("Kept") != std::string::npos, GetParam().targetExists) << written;
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryLinkedHive,
                         ::testing::Values(LinkCase{"absolute", false, true},
                                           LinkCase{"relative", true, true},
                                           LinkCase{"dangling", false, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RegistryHive, aLoopOfLinksIsRefusedWithALine) {
    fs::remove(temp.registryFile());
    // The hive path points to other.json and that points back, so following the links never
    // reaches a file. Creating a link does not look at its target, which is why the first can be
    // made before the second.
    fs::create_symlink(temp.root() / "other.json", temp.registryFile());
    fs::create_symlink(temp.registryFile(), temp.root() / "other.json");
    ::testing::internal::CaptureStderr();
    Key key;
    // Any failure code is accepted; the captured diagnostic below is what ties the refusal to the
    // loop.
    EXPECT_NE(RegCreateKeyExA(HKEY_CURRENT_USER, "Added", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key.handle, nullptr),
              ERROR_SUCCESS);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("is a loop of links; refusing to use it"), std::string::npos)
        << diagnostics;
    // is_symlink examines the entry itself without following it, so it also works on a loop and
    // shows that the link was not replaced.
    EXPECT_TRUE(fs::is_symlink(temp.registryFile()));
}

// ---- folders above the hive

TEST_F(RegistryHive, everyFolderMadeAboveTheHiveIsPrivateWhateverTheUmask) {
    const fs::path top = temp.root() / "data";
    // Neither `top` nor the two folders below it exist yet, so creating the key has to make all
    // three.
    const fs::path file = top / "brisel" / "nested" / "registry.json";
    ::setenv("BRISEL_REGISTRY", file.c_str(), 1); // TempRuntime puts the old value back
    // With a umask of 0 the system removes no permission bits, so the modes checked below are
    // exactly those requested. Under a umask of 077 a folder requested with 0777 would also end up
    // as 0700 and hide the mistake.
    const mode_t saved = ::umask(0);
    Key key;
    const LSTATUS created = RegCreateKeyExA(HKEY_CURRENT_USER, "Made", 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, &key.handle, nullptr);
    ::umask(saved);
    // Checked only after the umask is restored, because a failing ASSERT returns at once and would
    // leave the later tests with a umask of 0.
    ASSERT_EQ(created, ERROR_SUCCESS);
    ASSERT_TRUE(fs::exists(file));
    for (const fs::path& folder : {top, top / "brisel", file.parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
        // The mask 07777 includes the set-id and sticky bits, so those must be clear too.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
}

// ---- RegEnumKeyEx buffer boundary

struct EnumCase {
    const char* name;
    DWORD extra; // buffer size in characters beyond the name's length
    LSTATUS expected;
};

// Every case gets a key Root with a single subkey, so index 0 is that subkey in both the narrow
// and the wide test.
class RegistryEnumBoundary : public ::testing::TestWithParam<EnumCase> {
protected:
    void SetUp() override {
        Key key;
        // A name of 5 UTF-16 units (one of them a pair) and 8 bytes of UTF-8.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Root\\ab\xC3\xA9\xF0\x9D\x84\x9E", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key.handle, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Root", 0, KEY_READ, &root.handle),
                  ERROR_SUCCESS);
    }
    TempRuntime temp;
    // Declared after `temp` and therefore destroyed first, so the handle is closed while the
    // runtime still exists.
    Key root;
};

// The name and its terminator must fit: one character less is ERROR_MORE_DATA, and
// nothing is written past the buffer.
TEST_P(RegistryEnumBoundary, narrowNeedsRoomForTheTerminator) {
    // Counted in bytes of UTF-8: 1 + 1 + 2 + 4.
    constexpr DWORD kLength = 8;
    char buffer[32];
    std::memset(buffer, '#', sizeof(buffer));
    // Goes in as the room including the terminator. With extra 0 it is 8, which holds the name but
    // not the final zero, so the call fails; with extra 1 it is 9 and everything fits.
    DWORD size = kLength + GetParam().extra;
    EXPECT_EQ(RegEnumKeyExA(root.handle, 0, buffer, &size, nullptr, nullptr, nullptr, nullptr),
              GetParam().expected);
    if (GetParam().expected == ERROR_SUCCESS) {
        // On success the size comes back without the terminator, so it is 8 however large the
        // buffer was.
        EXPECT_EQ(size, kLength);
        EXPECT_STREQ(buffer, "ab\xC3\xA9\xF0\x9D\x84\x9E");
    }
    // The array is larger than the size announced, so a write past the end changes a '#' here
    // instead of damaging other memory. In the exact fit the check starts at index 9.
    for (std::size_t i = kLength + GetParam().extra; i < sizeof(buffer); ++i) {
        EXPECT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    }
}

TEST_P(RegistryEnumBoundary, wideNeedsRoomForTheTerminator) {
    // Counted in UTF-16 units: one each for the first three characters and two for the last, which
    // needs a surrogate pair.
    constexpr DWORD kLength = 5;
    WCHAR buffer[32];
    // Both bytes of 0x2323 are '#', so a stray write of even a single byte would show, unless it
    // wrote that same value.
    std::fill(std::begin(buffer), std::end(buffer), WCHAR(0x2323));
    DWORD size = kLength + GetParam().extra;
    EXPECT_EQ(RegEnumKeyExW(root.handle, 0, buffer, &size, nullptr, nullptr, nullptr, nullptr),
              GetParam().expected);
    if (GetParam().expected == ERROR_SUCCESS) {
        EXPECT_EQ(size, kLength);
        const WCHAR expected[] = {u'a', u'b', 0xE9, 0xD834, 0xDD1E, 0};
        // Compares all six units, so the terminator is checked along with the name.
        EXPECT_EQ(std::memcmp(buffer, expected, sizeof(expected)), 0);
    }
    for (std::size_t i = kLength + GetParam().extra; i < 32; ++i) {
        EXPECT_EQ(buffer[i], WCHAR(0x2323)) << "written past the buffer at " << i;
    }
}

// The sizes are relative to the length of the name, so the same three rows fit the narrow test
// with 8 characters and the wide one with 5.
INSTANTIATE_TEST_SUITE_P(Table, RegistryEnumBoundary,
                         ::testing::Values(EnumCase{"nameOnly", 0, ERROR_MORE_DATA},
                                           EnumCase{"exactFit", 1, ERROR_SUCCESS},
                                           EnumCase{"roomToSpare", 4, ERROR_SUCCESS}),
                         [](const auto& info) { return info.param.name; });

} // namespace
