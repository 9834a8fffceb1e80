/*
 * Drives Pipe_ASIO, the server end of a named pipe, from the client side within one process.
 * sendAsDriver makes one connection carrying at most one message, while readWithin runs the
 * blocking read() on another thread so that a test can bound it. The cases differ mainly in when
 * the client connects: before read() starts, or from a driver thread while it waits. Results are
 * pairs of a status code and the bytes read, and an empty optional is a failed read.
 */
#include "brisel/pipe_hooks.h"
#include "brisel/test_runtime.h"
#include "brisel/wait_until.h"
#include "gui/uis/windows/main_window/Pipe_ASIO.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ReadResult = std::optional<std::pair<DWORD, QByteArray>>;

constexpr const char* pipePath = R"(\\.\pipe\BriselASIOToPannel)";

// The driver's side: connect, write one message (none when empty), close. An instance
// that is between two reads is busy, so a driver keeps trying for a while.
bool sendAsDriver(const QByteArray& message, std::chrono::milliseconds patience = 2s) {
    HANDLE client = INVALID_HANDLE_VALUE;
    const auto opened = [&] {
        client = CreateFileA(pipePath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return client != INVALID_HANDLE_VALUE;
    };
    if (!brisel::testing::waitUntil(opened, patience)) {
        return false;
    }
    DWORD written = 0;
    // An empty message skips WriteFile, so the server meets a connection that closes without data.
    // A short write counts as a failure, and the handle is closed either way.
    const bool sent =
        message.isEmpty() || (WriteFile(client, message.constData(),
                                        static_cast<DWORD>(message.size()), &written, nullptr) &&
                              written == static_cast<DWORD>(message.size()));
    CloseHandle(client);
    return sent;
}

QByteArray patterned(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        // Gives 3, 10, 17 and so on, wrapping at 256: index 37 gives 262, stored as 6. The pattern
        // repeats only after 256 bytes, so a smaller shift in what was read shows up.
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    return bytes;
}

class PipeServer : public ::testing::Test {
protected:
    // A read that never returns would hang the suite: give up after a while and unblock it.
    static ReadResult readWithin(Pipe_ASIO& server) {
        // Without launch::async the call could be deferred: wait_for would then never report ready
        // and get() would run read() on this thread.
        auto pending = std::async(std::launch::async, [&server] { return server.read(); });
        if (pending.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "read() did not return";
            // Needed before get(), which has no time limit of its own: a client with a message
            // lets a waiting read() return.
            sendAsDriver("unblock");
        }
        return pending.get();
    }

    // As a fixture member it outlives the servers, which are locals of the test bodies.
    brisel::testing::TempRuntime runtime_;
};

struct MessageCase {
    int size;
    DWORD code;
    int bytesRead;
};

void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.size << " bytes";
}

class PipeMessage : public PipeServer, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(PipeMessage, isReadWholeOrAsItsFirst1024Bytes) {
    const MessageCase& c = GetParam();
    Pipe_ASIO server;
    const QByteArray message = patterned(c.size);
    brisel::testing::ServerWaitsForClient serverWaits;
    std::thread driver([&] {
        // Holds the connection back until read() is waiting, the opposite order to the tests that
        // send first.
        EXPECT_TRUE(serverWaits.await()) << "read() never waited for a client";
        EXPECT_TRUE(sendAsDriver(message));
    });
    const ReadResult result = readWithin(server);
    // Joined before the fatal assertions: returning with a joinable std::thread would terminate
    // the whole test program.
    driver.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->first, c.code);
    // For 1025 bytes only the last one is missing; for 20 the whole message is expected.
    EXPECT_EQ(result->second, message.left(c.bytesRead));
    server.close();
}

INSTANTIATE_TEST_SUITE_P(Sizes, PipeMessage,
                         ::testing::Values(MessageCase{20, 0, 20}, MessageCase{1024, 0, 1024},
                                           MessageCase{1025, ERROR_MORE_DATA, 1024},
                                           MessageCase{2000, ERROR_MORE_DATA, 1024}));

TEST_F(PipeServer, clientThatConnectedBeforeReadIsReadAtOnce) {
    ::testing::internal::CaptureStdout();
    // Created after the capture starts and closed before it ends, so the exact match also proves
    // that read() printed nothing.
    Pipe_ASIO server;
    ASSERT_TRUE(sendAsDriver(patterned(20)));
    const ReadResult result = readWithin(server);
    server.close();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                ::testing::Eq("Pipe created\nPipe closed\n"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::make_pair(DWORD{0}, patterned(20)));
}

TEST_F(PipeServer, restOfALongMessageIsDroppedAtTheDisconnect) {
    Pipe_ASIO server;
    ASSERT_TRUE(sendAsDriver(patterned(2000)));
    ASSERT_TRUE(readWithin(server).has_value());
    // Sent from a thread because the instance stays busy until the next read(). The first read
    // took 1024 of 2000 bytes; the other 976 must not turn up here.
    std::thread driver([] { EXPECT_TRUE(sendAsDriver("next-status-message!")); });
    const ReadResult next = readWithin(server);
    driver.join();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, std::make_pair(DWORD{0}, QByteArray("next-status-message!")));
}

TEST_F(PipeServer, clientClosingWithoutWritingIsAFailedReadAndTheNextClientIsServed) {
    Pipe_ASIO server;
    brisel::testing::ServerWaitsForClient serverWaits;
    std::thread silent([&] {
        EXPECT_TRUE(serverWaits.await()) << "read() never waited for a client";
        EXPECT_TRUE(sendAsDriver({}));
    });
    ::testing::internal::CaptureStdout();
    const ReadResult failed = readWithin(server);
    const std::string lines = ::testing::internal::GetCapturedStdout();
    silent.join();
    EXPECT_FALSE(failed.has_value());
    // Connected while read() waited, so it is the read that finds the client gone.
    EXPECT_THAT(lines, MatchesRegex("ReadFile failed: \\[WinError [0-9]+\\] .*\n"));

    std::thread driver([] { EXPECT_TRUE(sendAsDriver(patterned(20))); });
    const ReadResult next = readWithin(server);
    driver.join();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->second, patterned(20));
}

TEST_F(PipeServer, clientGoneBeforeTheServerWaitedIsAFailedRead) {
    Pipe_ASIO server;
    ASSERT_TRUE(sendAsDriver({}));
    EXPECT_FALSE(readWithin(server).has_value());
}

TEST_F(PipeServer, twoInstancesEachServeOneDriver) {
    Pipe_ASIO first;
    Pipe_ASIO second;
    auto readFirst = std::async(std::launch::async, [&] { return first.read(); });
    auto readSecond = std::async(std::launch::async, [&] { return second.read(); });
    const auto isReady = [](auto& pending) {
        return pending.wait_for(0s) == std::future_status::ready;
    };
    // A read that never returns would hang the suite: unblock it before giving up.
    const auto awaitReads = [&](auto done) {
        if (!brisel::testing::waitUntil(done, 10s)) {
            ADD_FAILURE() << "a read did not return";
            // Either instance may take an unblocking message, so it repeats until both reads are
            // done. The short patience keeps the loop checking.
            while (!isReady(readFirst) || !isReady(readSecond)) {
                sendAsDriver("unblock", 50ms);
            }
        }
    };

    EXPECT_TRUE(sendAsDriver("message from host A.."));
    awaitReads([&] { return isReady(readFirst) || isReady(readSecond); });
    // The instance whose read has returned is busy, so this message can only go to the other one.
    EXPECT_TRUE(sendAsDriver("message from host B..")) << "the other instance still listens";
    awaitReads([&] { return isReady(readFirst) && isReady(readSecond); });

    const ReadResult a = readFirst.get();
    const ReadResult b = readSecond.get();
    ASSERT_TRUE(a.has_value() && b.has_value());
    // Which instance gets which message is open, hence a set; the same message read twice would
    // collapse to one element and fail.
    EXPECT_EQ((std::set<QByteArray>{a->second, b->second}),
              (std::set<QByteArray>{"message from host A..", "message from host B.."}));
}

TEST_F(PipeServer, closeWithoutClientEndsTheInstance) {
    Pipe_ASIO server;
    ASSERT_TRUE(sendAsDriver(patterned(20)));
    ASSERT_TRUE(readWithin(server).has_value());
    server.close();
    EXPECT_EQ(server.pipe, INVALID_HANDLE_VALUE);
    // Failure is expected here, so 50ms replaces the default two seconds of retrying.
    EXPECT_FALSE(sendAsDriver(patterned(20), 50ms)) << "no instance listens any more";
}

} // namespace
