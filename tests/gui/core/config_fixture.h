#pragma once
// A private application folder (the current directory, with settings/settings.json) and a
// private per-user data folder for each test, so stores never touch the user's files.

#include "brisel/test_runtime.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <cstdio>
#include <exception>
#include <functional>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brisel::testing {

namespace fs = std::filesystem;

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A file-size limit for this process while it lives, with SIGXFSZ ignored so a write past
// it fails with EFBIG as on a full disk; restored even when an assertion fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

// Runs body in a child process as an ordinary user, as a panel runs: root writes over any
// mode, so a test run as root (CI) would not see a file its user cannot write. Run as root,
// the child is "nobody" and `tree` becomes that user's first. The child's exit status: 0
// when body returned, 1 when it threw (the reason goes to standard error), 2 when it could
// not become the user; -1 when it did not end by itself.
inline int asOrdinaryUser(const fs::path& tree, const std::function<void()>& body) {
    constexpr uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (::lchown(entry.path().c_str(), nobody, nobody) != 0) {
                return 2;
            }
        }
        if (::chown(tree.c_str(), nobody, nobody) != 0) {
            return 2;
        }
    }
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child == 0) {
        if (root &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            ::_exit(2);
        }
        try {
            body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "as an ordinary user: %s\n", error.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class ConfigFolders : public ::testing::Test {
protected:
    void SetUp() override {
        savedCwd_ = fs::current_path();
        if (const char* value = std::getenv("XDG_DATA_HOME")) {
            savedDataHome_ = value;
        }
        fs::create_directories(appSettings());
        writeBytes(appSettings() / "settings.json",
                   R"({"theme_name": "dark", "app_name": "Mixer"})");
        fs::create_directories(dataHome());
        ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
        QCoreApplication::setApplicationName("Brisel Mixer");
        fs::current_path(appDir());
    }

    void TearDown() override {
        fs::current_path(savedCwd_);
        if (savedDataHome_) {
            ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    fs::path root() const { return runtime_.root(); } // of every folder below
    fs::path appDir() const { return runtime_.root() / "app"; }
    fs::path appSettings() const { return appDir() / "settings"; }
    fs::path dataHome() const { return runtime_.root() / "data"; }
    fs::path userPath() const { return dataHome() / "Brisel Mixer"; }
    fs::path userSettings() const { return userPath() / "settings"; }
    fs::path scratch() const { return runtime_.root() / "scratch"; }

    static void startCapture() { ::testing::internal::CaptureStdout(); }
    static std::vector<std::string> capturedLines() {
        return splitLines(::testing::internal::GetCapturedStdout());
    }

private:
    TempRuntime runtime_;
    fs::path savedCwd_;
    std::optional<std::string> savedDataHome_;
};

} // namespace brisel::testing
