/*
 * Exercises named pipes from both ends within one process: a server instance is created, a client
 * opens the same name, and bytes pass between them while results and last-error codes are checked.
 * With a blocking pipe the connecting thread is stuck until something happens, so a second thread
 * plays the client or cancels the wait. With an overlapped pipe the outcome arrives through an
 * event and GetOverlappedResult. Many tests open the client before the server connects, which lets
 * a single thread drive both ends. A hook that runs at the moment of accepting places a second
 * client inside that window.
 */
#include <windows.h>

#include "brisel/pipe_hooks.h"
#include "brisel/runtime.h"
#include "brisel/test_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using brisel::testing::ServerWaitsForClient;
using brisel::testing::TempRuntime;

const char* const kPipe = R"(\\.\pipe\BriselASIOToPannel)";

// Without FILE_FLAG_OVERLAPPED a connect blocks until a client comes, so callers either open the
// client first or start another thread. In message mode each write stays a separate unit for the
// reader.
HANDLE createMessagePipe(const char* name = kPipe, DWORD instances = PIPE_UNLIMITED_INSTANCES) {
    return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, instances, 65536,
                            65536, 300, nullptr);
}

// The overlapped flag lets a connect without a client return at once with ERROR_IO_PENDING. Byte
// mode keeps no boundaries between writes.
HANDLE createOverlappedBytePipe(const char* name) {
    return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 1024, 1024, 1000, nullptr);
}

// This opens once and does not wait for a free instance, so a busy or missing pipe shows up
// directly as INVALID_HANDLE_VALUE plus a last error.
HANDLE openClient(const char* name = kPipe) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// True only if the whole string went out; a short write counts as failure. `written` is compared
// after the call because && evaluates its left side first.
bool writeAll(HANDLE handle, const std::string& data) {
    DWORD written = 0;
    return WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
           written == data.size();
}

// gtest builds a new fixture object for each test, so every test starts with its own TempRuntime
// and no instances are shared between tests.
class Pipes : public ::testing::Test {
protected:
    TempRuntime temp;
};

TEST_F(Pipes, clientOfMissingPipeGetsFileNotFound) {
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    // Must come straight after the failed open, since later calls on this thread may replace the
    // last error.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA(kPipe), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Pipes, messageIsReadWholeAfterBlockingConnect) {
    HANDLE server = createMessagePipe();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_NE(GetFileAttributesA(kPipe), INVALID_FILE_ATTRIBUTES);
    ServerWaitsForClient serverWaits;
    std::thread client([&] {
        // Connects either way, so a server that never waited is not left blocked.
        EXPECT_TRUE(serverWaits.await()) << "the server never waited in ConnectNamedPipe";
        HANDLE pipe = openClient();
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        // The server offers 1024 bytes but gets exactly these 20, because a message read ends
        // where the message ends.
        EXPECT_TRUE(writeAll(pipe, std::string(20, '\x07')));
        CloseHandle(pipe);
    });
    EXPECT_TRUE(ConnectNamedPipe(server, nullptr)) << GetLastError();
    char buffer[1024];
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(read, 20u);
    // The thread refers to `serverWaits` on this stack, so it has to finish before the test
    // returns.
    client.join();
    EXPECT_TRUE(DisconnectNamedPipe(server));
    EXPECT_TRUE(CloseHandle(server));
}

TEST_F(Pipes, clientThatConnectedFirstCountsAsConnectedAndIsReadAtOnce) {
    HANDLE server = createMessagePipe();
    HANDLE client = openClient();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(writeAll(client, "status"));
    CloseHandle(client); // gone already, but its message must not be lost
    // FALSE with ERROR_PIPE_CONNECTED is the good outcome here: the client arrived between the
    // creation of the pipe and this call, and the instance can be read.
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    char buffer[64];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "status");
    // Only once the waiting message has been drained does the closed client show, as
    // ERROR_BROKEN_PIPE.
    EXPECT_FALSE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

TEST_F(Pipes, shortBufferGetsMoreDataAndTheRestOnTheNextRead) {
    HANDLE server = createMessagePipe();
    HANDLE client = openClient();
    std::string message(2000, 'a');
    // The message is 1024 times 'a' and then 976 times 'b', so the first read takes exactly the
    // 'a' part and a lost or repeated byte at the seam would be noticed.
    std::memset(message.data() + 1024, 'b', 976);
    ASSERT_TRUE(writeAll(client, message));
    ASSERT_TRUE(writeAll(client, "next"));
    ConnectNamedPipe(server, nullptr);
    std::vector<char> buffer(1024);
    DWORD read = 0;
    // FALSE does not mean that nothing was read: the buffer is full and valid, and ERROR_MORE_DATA
    // says that the same message goes on.
    EXPECT_FALSE(ReadFile(server, buffer.data(), 1024, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(read, 1024u);
    EXPECT_EQ(std::string(buffer.data(), read), message.substr(0, 1024));
    // This read returns 976 bytes although 48 more would fit, because it stops at the end of the
    // message. "next" therefore needs a read of its own.
    EXPECT_TRUE(ReadFile(server, buffer.data(), 1024, &read, nullptr));
    EXPECT_EQ(std::string(buffer.data(), read), message.substr(1024));
    EXPECT_TRUE(ReadFile(server, buffer.data(), 1024, &read, nullptr));
    EXPECT_EQ(std::string(buffer.data(), read), "next");
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(Pipes, disconnectDiscardsTheRestAndReadyForTheNextClient) {
    HANDLE server = createMessagePipe();
    HANDLE first = openClient();
    ASSERT_TRUE(writeAll(first, std::string(2000, 'x')));
    ConnectNamedPipe(server, nullptr);
    char buffer[1024];
    DWORD read;
    // Takes 1024 of the 2000 bytes and leaves 976 unread. If the disconnect kept them, the read
    // after the second connect would return 'x' instead of "second".
    ReadFile(server, buffer, sizeof(buffer), &read, nullptr);
    EXPECT_TRUE(DisconnectNamedPipe(server));
    CloseHandle(first);
    // Disconnected and not yet listening again: busy, as on Windows.
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    ServerWaitsForClient serverWaits;
    // The second client must hold back until the server listens again; opening earlier would give
    // it the ERROR_PIPE_BUSY just checked.
    std::thread second([&] {
        EXPECT_TRUE(serverWaits.await()) << "the server never listened again";
        HANDLE pipe = openClient();
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        writeAll(pipe, "second");
        CloseHandle(pipe);
    });
    EXPECT_TRUE(ConnectNamedPipe(server, nullptr)) << GetLastError();
    ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "second");
    second.join();
    CloseHandle(server);
}

// Follows one instance through three states: a client has opened it but is not accepted, the
// client is accepted, and the server is closed. The first two give ERROR_PIPE_BUSY, which tells a
// client to try again, and the last gives ERROR_FILE_NOT_FOUND.
TEST_F(Pipes, clientWhileEveryInstanceIsTakenGetsPipeBusy) {
    HANDLE server = createMessagePipe();
    HANDLE first = openClient();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Not yet accepted: the one waiting place is taken.
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    ConnectNamedPipe(server, nullptr);
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    CloseHandle(first);
    CloseHandle(server);
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "the server is gone";
}

TEST_F(Pipes, secondInstanceServesTheNextClient) {
    HANDLE one = createMessagePipe();
    HANDLE two = createMessagePipe();
    HANDLE a = openClient();
    HANDLE b = openClient();
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE) << GetLastError();
    writeAll(a, "A");
    writeAll(b, "B");
    std::string seen;
    for (HANDLE server : {one, two}) {
        ConnectNamedPipe(server, nullptr);
        char c;
        DWORD read;
        ASSERT_TRUE(ReadFile(server, &c, 1, &read, nullptr));
        seen += c;
    }
    // Which client landed on which instance does not matter here, only that each was served once,
    // so the letters are sorted before the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, "AB");
    for (HANDLE h : {a, b, one, two}) {
        CloseHandle(h);
    }
}

// The serial in the name of the newest instance file of `pipe`.
uint64_t newestSerial(const char* pipe) {
    // Stays 0 if the folder holds no instance files.
    uint64_t newest = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(*brisel::runtime::pipeSocketPath(pipe))) {
        const std::string name = entry.path().filename().string();
        // Parses the digits after the first '-' and stops at the first character that is not a
        // digit, so a name like "p-12.x" would give 12. The maximum is taken over numbers, not
        // text, so 10 counts as newer than 9.
        newest = std::max<uint64_t>(newest, std::stoull(name.substr(name.find('-') + 1)));
    }
    return newest;
}

TEST_F(Pipes, clientsTakeTheInstancesInTheOrderTheyWereMade) {
    // Made so that the serials cross a power of ten, where "10" sorts before "9" as text.
    const auto crossesNext = [](uint64_t serial) {
        // Finds the smallest power of ten above serial + 1 and asks whether it is serial + 2. For
        // 8 the power is 10 and 8 + 2 matches, so the next three instances get 9, 10 and 11 if
        // serials go up by one. For 9 the power is 100 and 11 does not match.
        uint64_t power = 10;
        while (power <= serial + 1) {
            power *= 10;
        }
        return serial + 2 == power;
    };
    // Each probe uses up a serial, which moves the counter forward until the next three straddle a
    // power of ten.
    for (;;) {
        HANDLE probe = createMessagePipe();
        ASSERT_NE(probe, INVALID_HANDLE_VALUE);
        const uint64_t serial = newestSerial(kPipe);
        // Closed before the real servers are made, so that no client can land on a probe.
        CloseHandle(probe);
        if (crossesNext(serial)) {
            break;
        }
    }
    std::vector<HANDLE> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(createMessagePipe());
    }
    std::vector<HANDLE> clients;
    // All three clients open before any server connects, so each letter ends up at the instance
    // its client chose. Reading the servers in creation order then shows the order of choice.
    for (const char* text : {"A", "B", "C"}) {
        clients.push_back(openClient());
        ASSERT_NE(clients.back(), INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(writeAll(clients.back(), text));
    }
    std::string seen;
    for (HANDLE server : servers) {
        ConnectNamedPipe(server, nullptr);
        // The '?' remains if the read fails, so the final comparison shows which server got
        // nothing.
        char c = '?';
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(server, &c, 1, &read, nullptr));
        seen += c;
    }
    EXPECT_EQ(seen, "ABC");
    for (HANDLE h : clients) {
        CloseHandle(h);
    }
    for (HANDLE h : servers) {
        CloseHandle(h);
    }
}

TEST_F(Pipes, instanceLimitIsEnforced) {
    HANDLE one = createMessagePipe(kPipe, 1);
    ASSERT_NE(one, INVALID_HANDLE_VALUE);
    // The single place is held by `one`, so this fails with ERROR_PIPE_BUSY; once `one` is closed
    // the same call succeeds.
    EXPECT_EQ(createMessagePipe(kPipe, 1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    CloseHandle(one);
    HANDLE again = createMessagePipe(kPipe, 1);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    // Zero is not a way to say "no limit"; that is PIPE_UNLIMITED_INSTANCES. It is rejected as a
    // bad argument, not as a full pipe.
    EXPECT_EQ(createMessagePipe(kPipe, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Pipes, writeToServerWhoseClientLeftFails) {
    HANDLE server = createMessagePipe();
    HANDLE client = openClient();
    ConnectNamedPipe(server, nullptr);
    CloseHandle(client);
    DWORD written;
    // A write to a departed client reports ERROR_NO_DATA, whereas a read in the same state reports
    // ERROR_BROKEN_PIPE once the data is used up.
    EXPECT_FALSE(WriteFile(server, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    CloseHandle(server);
}

const char* const kResetPipe = R"(\\.\pipe\BriselPannelToASIO)";

// Holds the three things an overlapped connect needs for its whole life: the pipe, the event and
// the OVERLAPPED. As members they outlast a test body that ends early on a failed ASSERT while a
// connect is still pending.
class OverlappedConnect : public Pipes {
protected:
    void SetUp() override {
        // Manual reset and initially unsignalled: a successful wait does not clear it, so a test
        // that waits for a second signal has to reset it first.
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        server = createOverlappedBytePipe(kResetPipe);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        overlapped.hEvent = event;
    }
    void TearDown() override {
        // The pipe goes before the event, because closing it ends a pending connect and that
        // signals the event.
        CloseHandle(server);
        CloseHandle(event);
    }
    HANDLE event = nullptr;
    HANDLE server = nullptr;
    OVERLAPPED overlapped{};
};

TEST_F(OverlappedConnect, pendingConnectSignalsTheEventWhenAClientArrives) {
    EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // A short wait that must run out, showing that the pending connect has not signalled the event
    // before any client exists.
    EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    DWORD bytes;
    // FALSE as the last argument means ask without waiting, so an unfinished connect is reported
    // as ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // Another pass while still pending keeps it pending.
    EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);

    HANDLE client = openClient(kResetPipe);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(server, &overlapped, &bytes, FALSE));

    // Connected while the client stays; ERROR_NO_DATA once it has left.
    EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    writeAll(client, "1");
    CloseHandle(client);
    // The "1" is still unread at this point, yet the answer already changes to ERROR_NO_DATA
    // because the client has closed its end.
    EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(OverlappedConnect, cancelledWaitIsNoConnection) {
    EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // CancelIoEx reaches operations started by other threads, which is why the cancel is issued
    // from a thread that did not start the connect.
    std::thread canceller([this] { EXPECT_TRUE(CancelIoEx(server, &overlapped)); });
    canceller.join();
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    DWORD bytes;
    // Waiting is allowed here because the cancelled connect has already completed; it reports
    // ERROR_OPERATION_ABORTED instead of a connection.
    EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // Clears the old error, so that ERROR_NOT_FOUND below can only come from the second cancel.
    SetLastError(0);
    EXPECT_FALSE(CancelIoEx(server, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND) << "nothing left to cancel";

    // The instance still listens: a new connect finds the next client.
    ResetEvent(event);
    EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    HANDLE client = openClient(kResetPipe);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    // The event was reset after the cancel had signalled it, so this wait can only be satisfied by
    // the new client.
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(server, &overlapped, &bytes, FALSE));
    CloseHandle(client);
}

TEST_F(OverlappedConnect, closingThePipeEndsAPendingConnect) {
    EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(CloseHandle(server));
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    // The handle is closed and can no longer be passed to GetOverlappedResult, so the outcome is
    // read from the structure itself.
    EXPECT_EQ(overlapped.Internal, ERROR_OPERATION_ABORTED);
    server = createOverlappedBytePipe(kResetPipe); // for TearDown
}

TEST_F(Pipes, blockingConnectIsEndedByCancelFromAnotherThread) {
    HANDLE server = createMessagePipe();
    ServerWaitsForClient serverWaits;
    std::thread canceller([&] {
        // Waits until the server is really blocked, because a cancel sent earlier would find no
        // operation to end and the connect would then block for good.
        EXPECT_TRUE(serverWaits.await()) << "the server never waited in ConnectNamedPipe";
        // A null OVERLAPPED selects every pending operation on the handle, which suits a blocking
        // connect that was started without one.
        EXPECT_TRUE(CancelIoEx(server, nullptr));
    });
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    canceller.join();
    CloseHandle(server);
}

// A client whose connect lands while an instance is taking its own client must not be
// told it connected and then be dropped: it finds the pipe busy, or another instance.
class LateClient : public Pipes {
protected:
    // Runs `connect` once, at the moment the next instance has accepted its client.
    void onNextAccept(std::function<void()> connect) {
        // Armed again on each call, so one test can go through several rounds with the same
        // fixture.
        fired_ = false;
        brisel::testing::setPipeAcceptHook([this, connect = std::move(connect)] {
            if (!fired_) {
                // Set before connect() runs, so that an accept caused by it cannot enter it again.
                // Later accepts skip `connect` too, which matters because it refers to locals of
                // the test.
                fired_ = true;
                connect();
            }
        });
    }
    // The hook holds `this`, so it has to be removed before the fixture is destroyed.
    void TearDown() override { brisel::testing::setPipeAcceptHook({}); }

private:
    bool fired_ = false;
};

TEST_F(LateClient, getsPipeBusyWhenTheOnlyInstanceIsBeingTaken) {
    struct Case {
        const char* name;
        HANDLE (*create)(const char*);
    };
    // The message entry needs a lambda because createMessagePipe has a second parameter, and
    // default arguments are not part of a function pointer's type. The byte-mode function already
    // has the right signature.
    const Case cases[] = {
        {"message", [](const char* pipe) { return createMessagePipe(pipe); }},
        {"byte, overlapped", createOverlappedBytePipe},
    };
    for (const auto& [label, create] : cases) {
        SCOPED_TRACE(label);
        HANDLE server = create(kPipe);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        HANDLE first = openClient();
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(writeAll(first, "first"));
        HANDLE late = INVALID_HANDLE_VALUE;
        DWORD lateError = ERROR_SUCCESS;
        bool lateWrote = false;
        // Runs inside the ConnectNamedPipe call below, while that instance is accepting `first`.
        // The error is saved before anything else is called, so it belongs to the open.
        onNextAccept([&] {
            late = openClient();
            lateError = GetLastError();
            lateWrote = late != INVALID_HANDLE_VALUE && writeAll(late, "late");
        });
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
        EXPECT_EQ(late, INVALID_HANDLE_VALUE) << "told connected, wrote: " << lateWrote;
        EXPECT_EQ(lateError, ERROR_PIPE_BUSY);
        char buffer[16];
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
        // The late attempt must not disturb the accepted client, whose message still arrives
        // whole.
        EXPECT_EQ(std::string(buffer, read), "first");
        for (HANDLE h : {late, first, overlapped.hEvent, server}) {
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            }
        }
    }
}

TEST_F(LateClient, isServedByAnotherInstanceWithItsMessage) {
    HANDLE one = createMessagePipe();
    HANDLE first = openClient(); // waits at the only instance so far
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(writeAll(first, "first"));
    // Overlapped, so that a connect without a waiting client returns instead of blocking.
    HANDLE two = CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                  PIPE_UNLIMITED_INSTANCES, 65536, 65536, 300, nullptr);
    ASSERT_NE(two, INVALID_HANDLE_VALUE);
    HANDLE late = INVALID_HANDLE_VALUE;
    onNextAccept([&] {
        late = openClient();
        writeAll(late, "late");
    });
    std::vector<std::string> seen;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The order matters: accepting `first` on `one` fires the hook that opens the late client, and
    // only then can `two` find it waiting.
    for (HANDLE server : {one, two}) {
        // Both clients should already be there, so the only good result is FALSE with
        // ERROR_PIPE_CONNECTED; a pending connect means the late client was not placed at `two`.
        if (ConnectNamedPipe(server, &overlapped) || GetLastError() != ERROR_PIPE_CONNECTED) {
            ADD_FAILURE() << "no client waits here: " << GetLastError();
            CloseHandle(two); // ends a pending connect before `overlapped` goes
            CloseHandle(one);
            return;
        }
        char buffer[16];
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr)) << GetLastError();
        seen.emplace_back(buffer, read);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "late"}));
    for (HANDLE h : {first, late, overlapped.hEvent, one, two}) {
        CloseHandle(h);
    }
}

TEST_F(Pipes, byteModeReadsWhatArrived) {
    HANDLE server = createOverlappedBytePipe(kResetPipe);
    HANDLE client = openClient(kResetPipe);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    writeAll(client, "ab");
    writeAll(client, "cd");
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    char buffer[16];
    DWORD read = 0;
    // One read returns both writes joined as "abcd"; a message pipe would have stopped after "ab".
    ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "abcd");
    // And the other way round.
    ASSERT_TRUE(writeAll(server, "reply"));
    ASSERT_TRUE(ReadFile(client, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "reply");
    CloseHandle(overlapped.hEvent);
    CloseHandle(client);
    CloseHandle(server);
}

} // namespace
