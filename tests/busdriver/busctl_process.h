#pragma once
// brisel-busctl as its own process: its output in a pipe the test reads at its own pace, its
// errors in a file.

#include "brisel/child_process.h"
#include "brisel/wait_until.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brisel::busdriver::testing {

class BusctlProcess {
public:
    // The status of a child whose inChild failed, before busctl ran.
    static constexpr int kNotStarted = 125;

    // inChild runs in the child right before busctl starts, with the output and errors in
    // place (to put the output elsewhere, say); when it fails busctl does not start.
    BusctlProcess(const std::vector<std::string>& words, const std::filesystem::path& errors,
                  const std::function<bool()>& inChild = {})
        : errors_(errors) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        const brisel::testing::ProgramExec busctl(BRISEL_BUSCTL, words);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            if (inChild && !inChild()) {
                ::_exit(kNotStarted);
            }
            busctl.exec();
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        output_ = pipeFds[0];
    }
    ~BusctlProcess() {
        if (output_ >= 0) {
            ::close(output_);
        }
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    BusctlProcess(const BusctlProcess&) = delete;
    BusctlProcess& operator=(const BusctlProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Takes up to most bytes of the program's output, waiting at most wait for the first;
    // false once the output has ended.
    bool take(std::size_t most, std::chrono::milliseconds wait) {
        pollfd polled{output_, POLLIN, 0};
        if (::poll(&polled, 1, static_cast<int>(wait.count())) <= 0) {
            return true;
        }
        std::string chunk(std::min<std::size_t>(most, 64 * 1024), '\0');
        while (most > 0) {
            const ssize_t got = ::read(output_, chunk.data(), std::min(most, chunk.size()));
            if (got == 0) {
                return false;
            }
            if (got < 0) {
                return errno == EINTR || errno == EAGAIN;
            }
            read_.append(chunk.data(), static_cast<std::size_t>(got));
            most -= static_cast<std::size_t>(got);
            pollfd more{output_, POLLIN, 0};
            if (most > 0 && ::poll(&more, 1, 0) <= 0) {
                break;
            }
        }
        return true;
    }

    // Reads the output to its end as a reader that pauses first, then takes perTick bytes
    // every tick: the reader's own pace, as a person at a pager or a slow pipe would.
    void readAtPace(std::chrono::milliseconds firstPause, std::size_t perTick,
                    std::chrono::milliseconds tick, std::chrono::seconds patience) {
        const auto start = std::chrono::steady_clock::now();
        auto next = start + firstPause;
        while (std::chrono::steady_clock::now() < start + patience) {
            std::this_thread::sleep_until(next);
            next += tick;
            if (!take(perTick, tick)) {
                return;
            }
        }
    }

    const std::string& output() const { return read_; }
    std::string errors() const {
        std::ifstream in(errors_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The exit status once the program has ended within patience; -1 otherwise.
    int exitStatus(std::chrono::seconds patience) {
        const bool done = brisel::testing::waitUntil(
            [&] { return ended_ || (ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_); },
            patience);
        if (!done) {
            return -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

private:
    std::filesystem::path errors_;
    pid_t pid_ = -1;
    int output_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string read_;
};

} // namespace brisel::busdriver::testing
