/*
 * Runs a listening socket with one acceptor thread and one further thread per client. A client's
 * first message is the handshake, answered with the fixed open status; after a zero status, each
 * later message becomes a FakeRequest, goes through the handler and is answered before the next is
 * read. All threads also watch one stop event, which the destructor signals before it joins them.
 */
#pragma once
// A small device server speaking the framed protocol of brisel/wire.h, for tests and
// benchmarks of the platform layer: it answers the open handshake and hands every
// request to a handler on its own thread per connection.

#include "brisel/wire.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brisel::testing {

struct FakeRequest {
    uint32_t code = 0;
    std::vector<std::byte> input;
    uint32_t outLength = 0;
    std::vector<wire::UniqueFd> fds;
};

// What the handler gives back for one request. Its descriptors must stay open until the answer has
// been sent, which happens after the handler returns.
struct FakeAnswer {
    uint32_t status = 0;
    std::vector<std::byte> output;
    std::vector<int> fds; // sent, not closed by the server
};

// The handler runs on the connection threads, so with several clients it can be called at the same
// time and must guard any state it shares.
class FakeDevice {
public:
    using Handler = std::function<FakeAnswer(FakeRequest&)>;

    // openStatus: the handshake's answer; -1 closes a new client at once.
    FakeDevice(const std::filesystem::path& socketPath, Handler handler, int openStatus = 0)
        : path_(socketPath), handler_(std::move(handler)), openStatus_(openStatus),
          stop_(::eventfd(0, EFD_CLOEXEC)) {
        std::filesystem::create_directories(path_.parent_path());
        listener_ = wire::listenSeqpacket(path_.c_str());
        // Thrown before the acceptor starts, so no running thread is left behind.
        if (!listener_) {
            throw std::runtime_error("cannot listen on " + path_.string());
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;
    ~FakeDevice() {
        // Nobody reads the event, so it stays readable and this one write wakes every thread,
        // including those that poll later.
        const uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof(one));
        // The acceptor goes first: once it has ended, connections_ no longer grows and can be
        // walked without a lock.
        acceptor_.join();
        for (auto& connection : connections_) {
            connection.join();
        }
        ::unlink(path_.c_str());
    }

private:
    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents) {
                return;
            }
            wire::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) {
                continue;
            }
            // The thread's callable owns the client, so the socket closes when serve is done.
            connections_.emplace_back(
                [this, fd = std::make_shared<wire::UniqueFd>(std::move(client))] { serve(*fd); });
        }
    }

    bool waitReadable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        // Stop wins over a message that arrives at the same time, which then goes unread.
        return fds[1].revents == 0;
    }

    void serve(wire::UniqueFd& client) {
        std::vector<std::byte> buffer(sizeof(wire::RequestHeader) + wire::kMaxPayload);
        bool opened = false;
        while (waitReadable(client.get())) {
            auto received = wire::receiveMessage(client.get(), buffer);
            // The length check also keeps the input range below from ending before it starts.
            if (!received || received->length < sizeof(wire::RequestHeader)) {
                return;
            }
            wire::RequestHeader header;
            std::memcpy(&header, buffer.data(), sizeof(header));
            wire::AnswerHeader answer{};
            if (!opened) {
                // The close follows the client's first message, which gets no answer.
                if (openStatus_ < 0) {
                    return;
                }
                answer.status = static_cast<uint32_t>(openStatus_);
                (void)wire::sendMessage(client.get(), std::as_bytes(std::span(&answer, 1)), {});
                opened = openStatus_ == 0;
                if (!opened) {
                    return;
                }
                continue;
            }
            FakeRequest request;
            request.code = header.code;
            request.outLength = header.outLength;
            request.input.assign(buffer.begin() + sizeof(header),
                                 buffer.begin() + static_cast<std::ptrdiff_t>(received->length));
            // The handler may move descriptors out of the request; those it leaves are closed at
            // the end of this round.
            request.fds = std::move(received->fds);
            FakeAnswer reply = handler_(request);
            // Output is cut to what the client asked for: 10 bytes for an outLength of 4 are sent
            // as 4, and bytesReturned says 4.
            if (reply.output.size() > header.outLength) {
                reply.output.resize(header.outLength);
            }
            answer.status = reply.status;
            answer.bytesReturned = static_cast<uint32_t>(reply.output.size());
            (void)wire::sendMessage(client.get(), std::as_bytes(std::span(&answer, 1)),
                                    reply.output, reply.fds);
        }
    }

    std::filesystem::path path_;
    Handler handler_;
    int openStatus_;
    wire::UniqueFd stop_;
    wire::UniqueFd listener_;
    std::thread acceptor_;
    std::list<std::thread> connections_; // only the acceptor thread adds, until joined
};

} // namespace brisel::testing
