#pragma once
// Signals sent as fast as a busy sender would, until the storm goes: to another process, or
// to every thread of this one but the test's own, and clients of the control socket that
// send their line in two pieces while it rages.

#include "brisel/wait_until.h"
#include "brisel/wire.h"
#include "control_stream.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace brisel::busdriver::testing {

class SignalStorm {
public:
    // send is called over and over on the storm's own thread, with pause between two calls.
    explicit SignalStorm(std::function<void()> send, std::chrono::microseconds pause = {})
        : thread_([this, send = std::move(send), pause] {
              while (!done_) {
                  send();
                  ++sent_;
                  if (pause.count() > 0) {
                      std::this_thread::sleep_for(pause);
                  } else {
                      std::this_thread::yield();
                  }
              }
          }) {}
    ~SignalStorm() {
        done_ = true;
        thread_.join();
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;

    // Waits until count more signals have been sent.
    bool waitForMore(uint64_t count = 200) const {
        const uint64_t from = sent_;
        return brisel::testing::waitUntil([&] { return sent_ >= from + count; },
                                          std::chrono::seconds(10));
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// Sends signal to every thread of this process except the caller of this function's and
// the storm's own: the threads of servers running in-process.
inline std::function<void()> everyOtherThread(int signal) {
    const pid_t spared = static_cast<pid_t>(::gettid());
    return [spared, signal] {
        const pid_t self = static_cast<pid_t>(::gettid());
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            const pid_t tid = std::stoi(task.path().filename().string());
            if (tid != spared && tid != self) {
                ::syscall(SYS_tgkill, ::getpid(), tid, signal);
            }
        }
    };
}

// A no-op handler for signal, without SA_RESTART: each one interrupts the wait it lands in.
// Kept for the rest of the program, never restored: a signal a storm sent may still be
// pending on a thread that has not run since, and under the default action it would end
// the process once the handler had gone.
inline void keepInterruptingHandler(int signal) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// The answer to a command line sent in two pieces, the second once storm has sent a few
// more signals; nothing when the server closed before its status line or took over 10 s.
inline std::optional<std::string> answerToLineInPieces(const std::filesystem::path& socket,
                                                       const std::string& line,
                                                       const SignalStorm& storm) {
    const wire::UniqueFd fd = connectStream(socket);
    const std::size_t half = line.size() / 2;
    if (!fd || !sendText(fd.get(), line.substr(0, half)) ||
        !brisel::testing::waitUntil([&] { return allTaken(fd.get()); }) || !storm.waitForMore() ||
        !sendText(fd.get(), line.substr(half))) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string answer;
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd polled{fd.get(), POLLIN, 0};
        if (::poll(&polled, 1, 100) <= 0) {
            continue; // a signal or a slow server: look again until the deadline
        }
        const ssize_t got = ::recv(fd.get(), chunk, sizeof(chunk), MSG_DONTWAIT);
        if (got == 0) {
            return answer.find('\n') == std::string::npos ? std::nullopt
                                                          : std::optional<std::string>(answer);
        }
        if (got > 0) {
            answer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    return std::nullopt;
}

} // namespace brisel::busdriver::testing
