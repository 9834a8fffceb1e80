#pragma once
// A device that is only slow: it stands on a bus device path in front of a simulated device,
// passes every request through to it, but holds one request of a chosen code until the test
// releases it. Only then does the device behind take it in and answer, and the connection
// that asked has long given up on it. An open starts its handshake only once as many
// connections have their open answered as have connected, so with opens made one at a time
// the answer is there before the open waits for it: no open times out, only the held request
// does, on the one connection the test gives a short time limit. Once that request has been
// answered late, the test may have the device hold the next request of a code as well.

#include "brisel/device_hooks.h"
#include "brisel/wait_until.h"
#include "brisel/wire.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dialog_test {

class SlowAnswerDevice {
public:
    // Listens on `socket` and passes requests to the device listening on `behind`; requests
    // with `slowCode` are held (the first one) until release(); without one, none is held
    // until holdTheNext(). Connections that the test does not shorten wait `patience` for an
    // answer.
    SlowAnswerDevice(const std::filesystem::path& socket, const std::filesystem::path& behind,
                     std::optional<uint32_t> slowCode, std::chrono::milliseconds patience)
        : socket_(socket), behind_(behind), patience_(patience), stop_(::eventfd(0, EFD_CLOEXEC)),
          slowCode_(slowCode) {
        std::filesystem::create_directories(socket_.parent_path());
        listener_ = brisel::wire::listenSeqpacket(socket_.c_str());
        if (!listener_ || !stop_) {
            throw std::runtime_error("cannot listen on " + socket_.string());
        }
        // Runs in every open of the process right after its connect, once the limit of that
        // open has been taken: the next open gets the patient limit again, and this one
        // starts its handshake only once its answer waits for it.
        brisel::testing::setDeviceConnectHook([this](brisel::testing::WaitClock::time_point) {
            if (shortened_.exchange(false)) {
                brisel::testing::setDeviceAnswerLimit(patience_);
            }
            const std::size_t mine = ++connected_;
            (void)brisel::testing::waitUntil([&] { return accepted_.load() >= mine; }, patience_);
        });
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    SlowAnswerDevice(const SlowAnswerDevice&) = delete;
    SlowAnswerDevice& operator=(const SlowAnswerDevice&) = delete;

    ~SlowAnswerDevice() {
        brisel::testing::setDeviceConnectHook({});
        brisel::testing::setDeviceAnswerLimit(patience_);
        const uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        acceptor_.join();
        for (std::thread& connection : connections_) {
            connection.join();
        }
        ::unlink(socket_.c_str());
    }

    // The next device open, and only that one, waits `limit` for its answers.
    void shortenNextConnection(std::chrono::milliseconds limit) {
        shortened_ = true;
        brisel::testing::setDeviceAnswerLimit(limit);
    }

    // Holds the next request of `code` until release(), as the first slow one was. The one
    // held before must have been answered late: a device slow twice, one answer at a time.
    void holdTheNext(uint32_t code) {
        const std::lock_guard lock(mutex_);
        if (held_ && !answeredLate_) {
            throw std::logic_error("the request held before has not been answered");
        }
        slowCode_ = code;
        held_ = false;
        released_ = false;
        answeredLate_ = false;
    }

    // Whether the slow request has come in, waiting up to `within` for it.
    bool waitForTheSlowRequest(std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [this] { return held_; });
    }

    // Lets the held request through to the device behind.
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    // Whether the device behind has answered the slow request, waiting up to `within`.
    bool waitUntilAnsweredLate(std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [this] { return answeredLate_; });
    }

private:
    using UniqueFd = brisel::wire::UniqueFd;

    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
            auto client = std::make_shared<UniqueFd>(
                ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!*client) {
                continue;
            }
            UniqueFd device = openBehind();
            brisel::wire::AnswerHeader open{};
            open.status = device ? 0 : 5; // ERROR_ACCESS_DENIED
            (void)brisel::wire::sendMessage(client->get(), std::as_bytes(std::span(&open, 1)), {});
            ++accepted_;
            if (!device) {
                continue;
            }
            connections_.emplace_back(
                [this, client, behind = std::make_shared<UniqueFd>(std::move(device))] {
                    serve(client->get(), behind->get());
                });
        }
    }

    UniqueFd openBehind() const {
        UniqueFd device = brisel::wire::connectSeqpacket(behind_.c_str(), patience_);
        const brisel::wire::RequestHeader open{brisel::wire::kRequestMagic, brisel::wire::kOpenCode,
                                               0, 0};
        brisel::wire::AnswerHeader answer{};
        if (!device ||
            !brisel::wire::sendMessage(device.get(), std::as_bytes(std::span(&open, 1)), {}) ||
            !brisel::wire::receiveMessage(device.get(),
                                          std::as_writable_bytes(std::span(&answer, 1)), {}) ||
            answer.status != 0) {
            return {};
        }
        return device;
    }

    // False once the test is over.
    bool waitReadable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        return fds[1].revents == 0;
    }

    // True when this request is the slow one and the test has let it through.
    bool holdIfSlow(uint32_t code) {
        std::unique_lock lock(mutex_);
        if (code != slowCode_) {
            return false;
        }
        slowCode_.reset(); // the requests after it pass
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ || stopping_; });
        return true;
    }

    void serve(int client, int device) {
        std::vector<std::byte> request(sizeof(brisel::wire::RequestHeader) +
                                       brisel::wire::kMaxPayload);
        std::vector<std::byte> answer(sizeof(brisel::wire::AnswerHeader) +
                                      brisel::wire::kMaxPayload);
        bool opened = false; // the client's open is answered already
        while (waitReadable(client)) {
            auto received = brisel::wire::receiveMessage(client, request);
            if (!received || received->length < sizeof(brisel::wire::RequestHeader)) {
                return;
            }
            if (!opened) {
                opened = true;
                continue;
            }
            brisel::wire::RequestHeader header;
            std::memcpy(&header, request.data(), sizeof header);
            const bool slow = holdIfSlow(header.code);
            std::vector<int> fds;
            for (const UniqueFd& fd : received->fds) {
                fds.push_back(fd.get());
            }
            const std::span<const std::byte> message(request.data(), received->length);
            if (!brisel::wire::sendMessage(device, message.first(sizeof header),
                                           message.subspan(sizeof header), fds)) {
                return;
            }
            auto reply = brisel::wire::receiveMessage(device, answer);
            if (!reply) {
                return;
            }
            if (slow) {
                const std::lock_guard lock(mutex_);
                answeredLate_ = true;
                changed_.notify_all();
            }
            std::vector<int> replyFds;
            for (const UniqueFd& fd : reply->fds) {
                replyFds.push_back(fd.get());
            }
            // The slow request's client has given up: this answer finds no one.
            const std::span<const std::byte> out(answer.data(), reply->length);
            (void)brisel::wire::sendMessage(client, out.first(sizeof(brisel::wire::AnswerHeader)),
                                            out.subspan(sizeof(brisel::wire::AnswerHeader)),
                                            replyFds);
        }
    }

    std::filesystem::path socket_;
    std::filesystem::path behind_;
    std::chrono::milliseconds patience_;
    UniqueFd stop_;
    UniqueFd listener_;
    std::atomic<bool> shortened_{false};
    std::atomic<std::size_t> connected_{0};
    std::atomic<std::size_t> accepted_{0};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<uint32_t> slowCode_; // the code whose next request is held
    bool held_ = false;
    bool released_ = false;
    bool answeredLate_ = false;
    bool stopping_ = false;

    std::thread acceptor_;
    std::list<std::thread> connections_; // only the acceptor adds, until joined
};

} // namespace dialog_test
