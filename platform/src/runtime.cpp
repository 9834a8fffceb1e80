#include "brisel/runtime.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel::runtime {
namespace {

std::string envOr(const char* name, std::string fallback = {}) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::move(fallback);
}

void ensurePrivateDir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        throw std::runtime_error("Cannot create runtime folder " + dir.string() + ": " +
                                 ec.message());
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::runtime_error("Runtime folder " + dir.string() + " is not a folder");
    }
    if (info.st_uid != ::getuid()) {
        throw std::runtime_error("Runtime folder " + dir.string() +
                                 " is owned by another user; refusing to use it");
    }
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        throw std::runtime_error("Runtime folder " + dir.string() +
                                 " is open to other users and cannot be made private");
    }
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

std::filesystem::path runtimeDir() {
    std::filesystem::path dir;
    if (auto explicitDir = envOr("BRISEL_RUNTIME_DIR"); !explicitDir.empty()) {
        dir = explicitDir;
    } else if (auto xdg = envOr("XDG_RUNTIME_DIR"); !xdg.empty()) {
        dir = std::filesystem::path(xdg) / "brisel";
    } else {
        dir = "/tmp/brisel-" + std::to_string(::getuid());
    }
    ensurePrivateDir(dir);
    for (const char* sub : {"devices", "interfaces", "pipes"}) {
        ensurePrivateDir(dir / sub);
    }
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

std::optional<std::filesystem::path> deviceSocketPath(std::string_view win32Path) {
    auto name = objectName(win32Path, R"(\\.\)");
    if (!name || upper(*name).starts_with("PIPE")) {
        return std::nullopt;
    }
    return runtimeDir() / "devices" / *name;
}

std::filesystem::path interfaceClassDir(std::string_view guidInBraces) {
    return runtimeDir() / "interfaces" / upper(guidInBraces);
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

std::optional<std::filesystem::path> pipeSocketPath(std::string_view win32Path) {
    auto name = objectName(win32Path, R"(\\.\pipe\)");
    if (!name) {
        return std::nullopt;
    }
    return runtimeDir() / "pipes" / *name;
}

} // namespace brisel::runtime
