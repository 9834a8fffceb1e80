/*
 * Forks the daemon with both its output streams in one file, then lets a test watch it from
 * outside. waitServing() rereads that file until the serving line turns up. running() polls the
 * child without blocking and stores its wait status, so status() means something only after
 * running() has returned false. The destructor goes through running() too, so it kills only a
 * child that has not been reaped.
 */
#pragma once
// brisel-busd as its own process on the test's runtime folder, its output in a file; killed
// when the object goes if it is still running.

#include "brisel/child_process.h"
#include "brisel/wait_until.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brisel::busdriver::testing {

class DaemonProcess {
public:
    // Started in workingFolder if one is given, else in the test's own.
    explicit DaemonProcess(const std::filesystem::path& output,
                           const std::filesystem::path& workingFolder = {})
        : output_(output) {
        // Built before the fork: the child of a process with threads may make only
        // async-signal-safe calls until it execs, and allocating is not one.
        const brisel::testing::ProgramExec daemon(BRISEL_BUSD, {});
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            // Comes after the open, so a relative output path still resolves in the test's own
            // folder.
            if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) {
                ::_exit(127);
            }
            daemon.exec();
            ::_exit(127);
        }
    }
    ~DaemonProcess() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool waitServing() {
        return brisel::testing::waitUntil(
            [&] { return output().find("brisel-busd: serving") != std::string::npos; },
            std::chrono::seconds(20));
    }
    // Whether the process still runs; reaps it once it has ended.
    bool running() {
        if (pid_ <= 0 || ended_) {
            return false;
        }
        // waitpid gives 0 while the child runs. Once it has given the pid, that pid may be reused,
        // so ended_ stops further waits on it.
        ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
        return !ended_;
    }
    int status() const { return status_; }
    // Resident memory from /proc/PID/status.
    long residentKiB() const { return statusField("VmRSS:"); }
    long addressSpaceKiB() const { return statusField("VmSize:"); }
    void limit(__rlimit_resource resource, rlim_t soft) const {
        rlimit current{};
        ::prlimit(pid_, resource, nullptr, &current);
        // Only the soft limit changes; the hard one goes back as it was read.
        current.rlim_cur = soft;
        ::prlimit(pid_, resource, &current, nullptr);
    }

private:
    long statusField(const std::string& name) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(name)) {
                // For "VmRSS:   1234 kB", stol skips the blanks and stops at the unit, giving
                // 1234.
                return std::stol(line.substr(name.size()));
            }
        }
        return -1;
    }

    std::filesystem::path output_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

} // namespace brisel::busdriver::testing
