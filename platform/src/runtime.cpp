#include "brisel/runtime.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel::runtime {
namespace {

std::string envOr(const char* name, std::string fallback = {}) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::move(fallback);
}

// The last refusal of a runtime folder in this process. A program that looks for its
// objects many times a second meets the same refusal on every look; it is news only until
// that folder passes again.
class RefusalRecord {
public:
    static RefusalRecord& process() {
        static RefusalRecord record;
        return record;
    }
    // Whether this refusal was the last one, with no pass of its folder since.
    bool repeats(const std::filesystem::path& dir, const std::string& what) {
        const std::lock_guard lock(mutex_);
        const bool repeated = dir == dir_ && what == what_;
        dir_ = dir;
        what_ = what;
        return repeated;
    }
    void passed(const std::filesystem::path& dir) {
        const std::lock_guard lock(mutex_);
        if (dir == dir_) {
            dir_.clear();
            what_.clear();
        }
    }

private:
    std::mutex mutex_;
    std::filesystem::path dir_;
    std::string what_;
};

[[noreturn]] void refuse(const std::filesystem::path& dir, const std::string& what) {
    throw FolderRefused(what, RefusalRecord::process().repeats(dir, what));
}

// A folder of the runtime tree that exists must be a real folder of this user's.
struct stat usableDir(const std::filesystem::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        refuse(dir, "Runtime folder " + dir.string() + " is not a folder");
    }
    if (info.st_uid != ::getuid()) {
        refuse(dir,
               "Runtime folder " + dir.string() + " is owned by another user; refusing to use it");
    }
    return info;
}

// A server's folder is also private: its objects are no other user's to reach.
void checkPrivateDir(const std::filesystem::path& dir) {
    const struct stat info = usableDir(dir);
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        refuse(dir, "Runtime folder " + dir.string() +
                        " is open to other users and cannot be made private");
    }
    RefusalRecord::process().passed(dir);
}

// Creates the parents of a folder of the runtime tree, then the folder itself with mode
// 0700 whatever the umask; a folder that is there is left as it is.
void makeDir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
    }
    if (!ec && ::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);
        return;
    }
    if (ec || errno != EEXIST) {
        refuse(dir, "Cannot create runtime folder " + dir.string() + ": " +
                        (ec ? ec.message() : std::strerror(errno)));
    }
}

void ensurePrivateDir(const std::filesystem::path& dir) {
    makeDir(dir);
    checkPrivateDir(dir);
}

// A client only looks: a folder that is not there stays absent (its objects then do not
// exist); one that is there must be a folder of this user's, and its mode is left alone.
void checkIfPresent(const std::filesystem::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) == 0) {
        usableDir(dir);
    }
    RefusalRecord::process().passed(dir); // passed, or gone: a folder made anew is news again
}

std::filesystem::path configuredDir() {
    if (auto explicitDir = envOr("BRISEL_RUNTIME_DIR"); !explicitDir.empty()) {
        return explicitDir;
    }
    if (auto xdg = envOr("XDG_RUNTIME_DIR"); !xdg.empty()) {
        return std::filesystem::path(xdg) / "brisel";
    }
    return "/tmp/brisel-" + std::to_string(::getuid());
}

std::filesystem::path preparedDir(const std::filesystem::path& dir, Folder folder) {
    folder == Folder::create ? ensurePrivateDir(dir) : checkIfPresent(dir);
    return dir;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::optional<std::string> objectName(std::string_view win32Path, std::string_view prefix) {
    if (win32Path.size() <= prefix.size() || win32Path.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    std::string name(win32Path.substr(prefix.size()));
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    return name;
}

constexpr std::string_view kInterfacePrefix = R"(\\?\ROOT#BRISELAUDIO#)";

} // namespace

FolderRefused::FolderRefused(const std::string& what, bool repeated)
    : std::runtime_error(what), repeated_(repeated) {}

std::filesystem::path runtimeDir(Folder folder) {
    const std::filesystem::path dir = configuredDir();
    preparedDir(dir, folder);
    for (const char* sub : {"devices", "interfaces", "pipes"}) {
        preparedDir(dir / sub, folder);
    }
    return dir;
}

std::filesystem::path runtimeDirForOwnFile() {
    const std::filesystem::path dir = configuredDir();
    makeDir(dir);
    usableDir(dir);
    RefusalRecord::process().passed(dir);
    return dir;
}

std::filesystem::path registryFile() {
    if (auto file = envOr("BRISEL_REGISTRY"); !file.empty()) {
        return file;
    }
    std::filesystem::path data = envOr("XDG_DATA_HOME");
    if (data.empty()) {
        data = std::filesystem::path(envOr("HOME", "/tmp")) / ".local" / "share";
    }
    return data / "brisel" / "registry.json";
}

std::optional<std::filesystem::path> deviceSocketPath(std::string_view win32Path, Folder folder) {
    auto name = objectName(win32Path, R"(\\.\)");
    if (!name || upper(*name).starts_with("PIPE")) {
        return std::nullopt;
    }
    return runtimeDir(folder) / "devices" / *name;
}

std::filesystem::path interfaceClassDir(std::string_view guidInBraces, Folder folder) {
    return preparedDir(runtimeDir(folder) / "interfaces" / upper(guidInBraces), folder);
}

std::string interfacePath(std::string_view instance, std::string_view guidInBraces) {
    std::string lowerGuid(guidInBraces);
    std::transform(lowerGuid.begin(), lowerGuid.end(), lowerGuid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::string(kInterfacePrefix) + std::string(instance) + "#" + lowerGuid;
}

std::optional<std::filesystem::path> interfaceSocketPath(std::string_view path) {
    auto rest = objectName(path, kInterfacePrefix);
    if (!rest) {
        return std::nullopt;
    }
    const auto hash = rest->rfind('#');
    if (hash == std::string::npos || hash == 0) {
        return std::nullopt;
    }
    const std::string instance = rest->substr(0, hash);
    const std::string guid = rest->substr(hash + 1);
    if (instance.find('#') != std::string::npos || guid.size() != 38 || guid.front() != '{') {
        return std::nullopt;
    }
    return interfaceClassDir(guid) / instance;
}

std::optional<std::filesystem::path> pipeSocketPath(std::string_view win32Path, Folder folder) {
    auto name = objectName(win32Path, R"(\\.\pipe\)");
    if (!name) {
        return std::nullopt;
    }
    return runtimeDir(folder) / "pipes" / *name;
}

} // namespace brisel::runtime
