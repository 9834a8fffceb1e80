#include <windows.h>

#include <cfgmgr32.h>

#include "brisel/runtime.h"
#include "brisel/test_runtime.h"
#include "brisel/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using brisel::testing::TempRuntime;
namespace runtime = brisel::runtime;

TEST(Runtime, createsPrivateFolderWithItsSubfolders) {
    TempRuntime temp;
    const auto dir = runtime::runtimeDir();
    EXPECT_EQ(dir, temp.runtimeDir());
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const char* sub : {"devices", "interfaces", "pipes"}) {
        EXPECT_TRUE(std::filesystem::is_directory(dir / sub)) << sub;
    }
}

TEST(Runtime, folderOpenToOthersIsMadePrivate) {
    TempRuntime temp;
    std::filesystem::create_directories(temp.runtimeDir());
    ::chmod(temp.runtimeDir().c_str(), 0777);
    runtime::runtimeDir();
    struct stat info {};
    ASSERT_EQ(::stat(temp.runtimeDir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Runtime, mapsObjectNamesToSockets) {
    TempRuntime temp;
    EXPECT_EQ(runtime::deviceSocketPath(R"(\\.\BriselAudioBus3)"),
              temp.runtimeDir() / "devices" / "BriselAudioBus3");
    EXPECT_EQ(runtime::pipeSocketPath(R"(\\.\pipe\BriselASIOToPannel)"),
              temp.runtimeDir() / "pipes" / "BriselASIOToPannel");
    for (const char* bad :
         {"", R"(\\.\)", R"(\\.\..)", R"(\\.\a\b)", "C:/x", R"(\\.\pipe\a/b)", R"(\\.\pipe\..)"}) {
        EXPECT_FALSE(runtime::deviceSocketPath(bad) && runtime::pipeSocketPath(bad)) << bad;
    }
    EXPECT_FALSE(runtime::deviceSocketPath(R"(\\.\pipe\x)"));
}

TEST(Runtime, interfacePathRoundTrips) {
    TempRuntime temp;
    const std::string guid = "{6EB9AB90-B331-4508-B903-48AAA26EA4F1}";
    const auto path = runtime::interfacePath("0000", guid);
    EXPECT_EQ(path, R"(\\?\ROOT#BRISELAUDIO#0000#{6eb9ab90-b331-4508-b903-48aaa26ea4f1})");
    EXPECT_EQ(runtime::interfaceSocketPath(path), runtime::interfaceClassDir(guid) / "0000");
    EXPECT_FALSE(runtime::interfaceSocketPath(R"(\\?\ROOT#BRISELAUDIO#0000)"));
    EXPECT_FALSE(runtime::interfaceSocketPath(
        R"(\\?\ROOT#BRISELAUDIO#../x#{6eb9ab90-b331-4508-b903-48aaa26ea4f1})"));
}

TEST(Wire, messageWithDescriptorsCrossesOneSocketPair) {
    TempRuntime temp;
    const auto path = (runtime::runtimeDir() / "devices" / "echo").string();
    auto listener = brisel::wire::listenSeqpacket(path.c_str());
    ASSERT_TRUE(listener);
    auto client = brisel::wire::connectSeqpacket(path.c_str());
    ASSERT_TRUE(client);
    brisel::wire::UniqueFd server(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(server);

    brisel::wire::RequestHeader header{.code = 0xFFDC2040, .inLength = 3, .outLength = 0};
    const std::array<std::byte, 3> payload{std::byte{1}, std::byte{2}, std::byte{3}};
    const int fds[] = {client.get()};
    ASSERT_TRUE(brisel::wire::sendMessage(client.get(), std::as_bytes(std::span(&header, 1)),
                                          payload, fds));

    std::array<std::byte, 64> buffer{};
    auto received = brisel::wire::receiveMessage(server.get(), buffer);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->length, sizeof(header) + payload.size());
    EXPECT_FALSE(received->truncated);
    ASSERT_EQ(received->fds.size(), 1u);
    EXPECT_EQ(buffer[sizeof(header) + 2], std::byte{3});

    std::array<std::byte, 8> small{};
    ASSERT_TRUE(
        brisel::wire::sendMessage(client.get(), std::as_bytes(std::span(&header, 1)), payload));
    auto cut = brisel::wire::receiveMessage(server.get(), small);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->truncated);

    // The descriptor that crossed is the client's own socket: drop it so the peer closes.
    received->fds.clear();
    client.reset();
    EXPECT_FALSE(brisel::wire::receiveMessage(server.get(), buffer));
}

} // namespace

namespace {

// A program that looks for its device many times a second in a folder it refuses says the
// refusal once; once the folder passes, a new refusal is said again.
TEST(Runtime, aRefusedFolderIsSaidOnceUntilItPassesAgain) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    const TempRuntime temp;
    const auto devices = runtime::runtimeDir() / "devices";
    const auto looks = [](int count) {
        ::testing::internal::CaptureStderr();
        for (int look = 0; look < count; ++look) {
            EXPECT_EQ(GetFileAttributesA(R"(\\.\BriselAudioBus0)"), INVALID_FILE_ATTRIBUTES);
            EXPECT_EQ(CreateFileA(R"(\\.\BriselAudioBus1)", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr),
                      INVALID_HANDLE_VALUE);
        }
        return ::testing::internal::GetCapturedStderr();
    };
    const std::string refusal = "brisel-platform: Runtime folder " + devices.string() +
                                " is owned by another user; refusing to use it\n";
    ASSERT_EQ(::chown(devices.c_str(), 65534, 65534), 0);
    EXPECT_EQ(looks(20), refusal);
    ASSERT_EQ(::chown(devices.c_str(), 0, 0), 0);
    EXPECT_EQ(looks(1), "");
    ASSERT_EQ(::chown(devices.c_str(), 65534, 65534), 0);
    EXPECT_EQ(looks(20), refusal);
    // A different refusal of the same folder, with no pass between, is news too.
    std::filesystem::remove(devices);
    std::ofstream{devices};
    EXPECT_EQ(looks(20),
              "brisel-platform: Runtime folder " + devices.string() + " is not a folder\n");
    std::filesystem::remove(devices);
}

// Ways to refuse one runtime folder: made for a program that serves, so that any user can
// spoil it twice over.
void spoilAsNotAFolder(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder.parent_path());
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream{folder};
}
void spoilAsNotMakeable(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder.parent_path());
    std::ofstream{folder.parent_path()}; // the folder's parent is a file
}

// A refusal repeats only where the same folder was refused for the same reason last: a
// different one is said, as is one after the folder passed.
TEST(Runtime, aRefusalRepeatsOnlyForTheSameFolderAndReason) {
    const TempRuntime temp;
    const auto folder = temp.root() / "parent" / "run";
    ::setenv("BRISEL_RUNTIME_DIR", folder.c_str(), 1);
    const auto repeated = [] {
        try {
            runtime::runtimeDir(runtime::Folder::create);
        } catch (const runtime::FolderRefused& refused) {
            return std::optional<bool>(refused.repeated());
        }
        return std::optional<bool>();
    };
    spoilAsNotAFolder(folder);
    EXPECT_EQ(repeated(), false);
    EXPECT_EQ(repeated(), true);
    spoilAsNotMakeable(folder);
    EXPECT_EQ(repeated(), false) << "another reason for the same folder";
    EXPECT_EQ(repeated(), true);
    spoilAsNotAFolder(folder);
    EXPECT_EQ(repeated(), false);
    std::filesystem::remove(folder);
    EXPECT_EQ(repeated(), std::nullopt) << "the folder passes";
    spoilAsNotAFolder(folder);
    EXPECT_EQ(repeated(), false);
}

// A program that serves a named pipe again and again in a refused folder says each
// refusal once.
TEST(Runtime, creatingPipesAgainAndAgainInARefusedFolderSaysEachRefusalOnce) {
    const TempRuntime temp;
    const auto folder = temp.root() / "parent" / "run";
    ::setenv("BRISEL_RUNTIME_DIR", folder.c_str(), 1);
    const auto creates = [](int count) {
        ::testing::internal::CaptureStderr();
        for (int create = 0; create < count; ++create) {
            EXPECT_EQ(CreateNamedPipeA(R"(\\.\pipe\BriselASIOToPannel)", PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64,
                                       64, 0, nullptr),
                      INVALID_HANDLE_VALUE);
        }
        return ::testing::internal::GetCapturedStderr();
    };
    spoilAsNotAFolder(folder);
    EXPECT_EQ(creates(20),
              "brisel-platform: Runtime folder " + folder.string() + " is not a folder\n");
    spoilAsNotMakeable(folder);
    const std::string cannotMake = creates(20);
    EXPECT_EQ(cannotMake.rfind(
                  "brisel-platform: Cannot create runtime folder " + folder.string() + ": ", 0),
              0u)
        << cannotMake;
    EXPECT_EQ(std::count(cannotMake.begin(), cannotMake.end(), '\n'), 1) << cannotMake;
}

// A client leaves the mode of a folder it finds alone and makes nothing in it: the panel
// looks for its device in a folder such as the home folder before any device ran there.
TEST(Runtime, aClientLeavesAFolderItFindsAsItIs) {
    const TempRuntime temp;
    const auto folder = temp.root() / "home";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ::setenv("BRISEL_RUNTIME_DIR", folder.c_str(), 1);
    EXPECT_EQ(GetFileAttributesA(R"(\\.\BriselAudioBus0)"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(CreateFileA(R"(\\.\pipe\BriselPannelToASIO)", GENERIC_READ | GENERIC_WRITE, 0,
                          nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    ULONG size = 0;
    const GUID interfaceClass = {
        0x6EB9AB90, 0xB331, 0x4508, {0xB9, 0x03, 0x48, 0xAA, 0xA2, 0x6E, 0xA4, 0xF1}};
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(&size, const_cast<GUID*>(&interfaceClass), nullptr,
                                                 CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A client that looks for an object in a runtime folder that is not there finds nothing
// and makes nothing (a mistyped folder used to appear, tree and all).
TEST(Runtime, clientsNeverCreateTheRuntimeFolder) {
    TempRuntime temp;
    const auto missing = temp.root() / "nonexistent" / "x";
    ::setenv("BRISEL_RUNTIME_DIR", missing.c_str(), 1);
    HANDLE device = CreateFileA(R"(\\.\BriselAudioBus0)", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE pipe = CreateFileA(R"(\\.\pipe\BriselASIOToPannel)", GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(pipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileAttributesA(R"(\\.\pipe\BriselASIOToPannel)"), INVALID_FILE_ATTRIBUTES);
    ULONG size = 0;
    const GUID interfaceClass = {
        0x6EB9AB90, 0xB331, 0x4508, {0xB9, 0x03, 0x48, 0xAA, 0xA2, 0x6E, 0xA4, 0xF1}};
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(&size, const_cast<GUID*>(&interfaceClass), nullptr,
                                                 CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    EXPECT_EQ(size, 1u);
    EXPECT_FALSE(std::filesystem::exists(temp.root() / "nonexistent"));
    // A server does make it, privately.
    EXPECT_EQ(runtime::runtimeDir(runtime::Folder::create), missing);
    EXPECT_TRUE(std::filesystem::is_directory(missing / "pipes"));
}

} // namespace

namespace {

// A process-wide umask while it lives; the one before comes back afterwards.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

// A way the platform makes a missing folder of its own, and the folders it should then have
// made (none of them there before).
struct MadeFolders {
    const char* name;
    // Makes the folders under `root`, which is there and is the runtime folder's parent;
    // runs under the umask.
    std::function<void(const std::filesystem::path& root)> make;
    std::vector<std::filesystem::path> folders; // below root
    // What is there before, made under the usual umask.
    std::function<void()> prepare = [] {};
    friend void PrintTo(const MadeFolders& made, std::ostream* out) { *out << made.name; }
};

const char* const kInterfaceClass = "{6EB9AB90-B331-4508-B903-48AAA26EA4F1}";

class AFolderMadeUnderAUmask : public ::testing::TestWithParam<MadeFolders> {
protected:
    const TempRuntime temp;
};

// A umask that takes the owner's own write or search bit away must not leave a folder
// the platform makes unusable or readable by others: each ends 0700 exactly.
TEST_P(AFolderMadeUnderAUmask, isTheOwnersAloneWithEveryRight) {
    const auto root = temp.root() / "made";
    std::filesystem::create_directory(root);
    ::setenv("BRISEL_RUNTIME_DIR", (root / "run").c_str(), 1);
    GetParam().prepare();
    {
        const Umask mask(0277);
        ASSERT_NO_THROW(GetParam().make(root));
    }
    for (const auto& folder : GetParam().folders) {
        struct stat info {};
        ASSERT_EQ(::lstat((root / folder).c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AFolderMadeUnderAUmask,
    ::testing::Values(
        // The panel's single-instance lock: the runtime folder alone.
        MadeFolders{
            "forAFileOfItsOwn", [](const auto&) { runtime::runtimeDirForOwnFile(); }, {"run"}},
        // A program that serves: the tree.
        MadeFolders{"forAServer",
                    [](const auto&) { runtime::runtimeDir(runtime::Folder::create); },
                    {"run", "run/devices", "run/interfaces", "run/pipes"}},
        // A device interface class, in a tree that is there.
        MadeFolders{"forAnInterfaceClass",
                    [](const auto&) {
                        runtime::interfaceClassDir(kInterfaceClass, runtime::Folder::create);
                    },
                    {std::filesystem::path("run/interfaces") / kInterfaceClass},
                    [] { runtime::runtimeDir(runtime::Folder::create); }},
        // The folders above a hive that is not there yet.
        MadeFolders{"aboveTheHive",
                    [](const std::filesystem::path& root) {
                        ::setenv("BRISEL_REGISTRY", (root / "data/brisel/registry.json").c_str(),
                                 1); // TempRuntime puts the old value back
                        HKEY key = nullptr;
                        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Made", 0, nullptr, 0,
                                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                                  ERROR_SUCCESS);
                        RegCloseKey(key);
                    },
                    {"data", "data/brisel"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
