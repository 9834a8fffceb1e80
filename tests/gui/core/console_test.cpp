// Console lines from several threads: every line reaches the stream whole, in one write.
#include "gui/core/Console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

// A datagram socket keeps the bounds of every write: one received message is one write.
class DatagramStream {
public:
    DatagramStream() {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) {
            ADD_FAILURE() << "socketpair failed";
            return;
        }
        reader_ = fds[0];
        stream_ = ::fdopen(fds[1], "w");
        // Unbuffered, as standard output is on a console: each stdio write is a system call.
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    ~DatagramStream() {
        if (stream_) {
            std::fclose(stream_);
        }
        if (reader_ >= 0) {
            ::close(reader_);
        }
    }
    DatagramStream(const DatagramStream&) = delete;
    DatagramStream& operator=(const DatagramStream&) = delete;

    std::FILE* stream() const { return stream_; }

    std::string receive() const {
        std::string message(4096, '\0');
        const ssize_t n = ::recv(reader_, message.data(), message.size(), 0);
        message.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return message;
    }

private:
    int reader_ = -1;
    std::FILE* stream_ = nullptr;
};

TEST(ConsoleLine, everyLineFromEveryThreadReachesTheStreamWholeInOneWrite) {
    constexpr int threads = 4;
    constexpr int linesEach = 50;
    DatagramStream out;
    ASSERT_NE(out.stream(), nullptr);

    const auto lineOf = [](int t, int i) {
        return "thread " + std::to_string(t) + " line " + std::to_string(i);
    };
    std::vector<std::string> expected;
    std::size_t bytes = 0;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < linesEach; ++i) {
            expected.push_back(lineOf(t, i) + "\n");
            bytes += expected.back().size();
        }
    }
    // Reads until every byte is there, however many writes carried them.
    std::vector<std::string> received;
    std::thread reader([&] {
        for (std::size_t got = 0; got < bytes;) {
            received.push_back(out.receive());
            if (received.back().empty()) {
                return;
            }
            got += received.back().size();
        }
    });
    std::latch start(threads);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < linesEach; ++i) {
                brisel::writeLine(out.stream(), lineOf(t, i));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    reader.join();

    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
}

} // namespace
