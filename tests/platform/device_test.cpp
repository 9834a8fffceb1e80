/*
 * Exercises Win32 device files, device requests and interface lists against in-process fake
 * devices that listen on Unix sockets under a temporary runtime directory. A test starts a fake
 * device on the socket path that a device name maps to, opens that name through the Win32 calls,
 * and checks the results, last error codes and bytes that come back. Several tests leave the
 * device silent, or keep its socket queue full, to measure the time limits on opens and requests.
 * Others pass descriptors across: event handles travel to the device, and shared memory areas come
 * back as mapped addresses. The fixture must exist before a device is started, and variables used
 * by a handler are declared before its device so that they outlive it.
 */
#include <windows.h>

#include <cfgmgr32.h>

#include "brisel/device_hooks.h"
#include "brisel/fake_device.h"
#include "brisel/runtime.h"
#include "brisel/test_runtime.h"
#include "brisel/wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using brisel::testing::FakeAnswer;
using brisel::testing::FakeDevice;
using brisel::testing::FakeRequest;
using brisel::testing::TempRuntime;
namespace runtime = brisel::runtime;

// The input of this request is an array of event handles. The device receives a descriptor for
// each of them beside the raw bytes.
constexpr DWORD kSetEvents = 0xFFDC2008;
// The answer to this request carries two descriptors, whose mapped addresses are written into its
// first 16 bytes.
constexpr DWORD kGetSharedBuffers = 0xFFDC2030;
// Raw strings keep the backslashes literal. The index at the end must match busSocket(0), because
// that is where the tests place the device that this name should reach.
const char* const kBus0 = R"(\\.\BriselAudioBus0)";
const char16_t* const kBus0Wide = uR"(\\.\BriselAudioBus0)";
// {6EB9AB90-B331-4508-B903-48AAA26EA4F1}
DEFINE_GUID(kInterfaceClass, 0x6EB9AB90, 0xB331, 0x4508, 0xB9, 0x03, 0x48, 0xAA, 0xA2, 0x6E, 0xA4,
            0xF1);
// Text form of the GUID above. The two must stay equal: addInterface builds the class folder from
// this text, while the list calls look the class up by the binary value.
const char* const kInterfaceClassText = "{6EB9AB90-B331-4508-B903-48AAA26EA4F1}";

// Answers with the input reversed, or with the status the code asks for (0x100 + status).
FakeAnswer reverseEcho(FakeRequest& request) {
    // The range turns a request code into a chosen failure: code 0x11F gives status 0x1F, which is
    // 31. Codes outside it, such as 1 or 0x222004, are echoed, so a test that wants an echo must
    // keep clear of 0x100 to 0x1FF.
    if (request.code >= 0x100 && request.code < 0x200) {
        return {request.code - 0x100, {}, {}};
    }
    // The status keeps its default, which the callers see as success. Empty input gives an empty
    // answer.
    FakeAnswer answer;
    answer.output.assign(request.input.rbegin(), request.input.rend());
    return answer;
}

// OPEN_EXISTING means a missing device is an error and nothing is created. The caller checks for
// INVALID_HANDLE_VALUE and closes the handle.
HANDLE openReadWrite(const char* path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Gives the socket path that the platform derives from the device name, so a fake device bound
// here is the one an open of that name connects to. The result is dereferenced unchecked, which
// relies on the name being one that maps to a socket.
std::filesystem::path busSocket(int index) {
    return *runtime::deviceSocketPath(R"(\\.\BriselAudioBus)" + std::to_string(index));
}

// Devices that answer: what they answer is under test, not how fast the machine runs them.
class DeviceFiles : public ::testing::Test {
protected:
    TempRuntime temp;
    // Held as a member so that the limit stays in force for the whole test body.
    const brisel::testing::DeviceAnswerLimit patience;
};

// Devices that do not answer (in time): the product's limit is under test.
class SilentDevice : public ::testing::Test {
protected:
    // There is no DeviceAnswerLimit here, so timeouts measured by these tests come from the limit
    // the product sets itself.
    TempRuntime temp;
};

TEST_F(DeviceFiles, missingDeviceHasNoAttributesAndDoesNotOpen) {
    // Clears any code left by an earlier call, so the check below can only pass if the attribute
    // query set the error.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(kBus0), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(kBus0Wide), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(openReadWrite(kBus0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceFiles, transactedWideOpenReachesTheDeviceAndRequestsRoundTrip) {
    // The device has to be listening before the first attribute query, since existence is judged
    // by what is found at its socket path.
    FakeDevice device(busSocket(0), reverseEcho);
    EXPECT_NE(GetFileAttributesW(kBus0Wide), INVALID_FILE_ATTRIBUTES);
    HANDLE transaction = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0,
                                           const_cast<LPWSTR>(u"BriselAudio0 Control IO"));
    // CreateTransaction reports failure with INVALID_HANDLE_VALUE, not with null as CreateEvent
    // does.
    ASSERT_NE(transaction, INVALID_HANDLE_VALUE);
    HANDLE handle = CreateFileTransactedW(kBus0Wide, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr, transaction, nullptr, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();

    unsigned char in[5] = {1, 2, 3, 4, 5};
    unsigned char out[8] = {};
    // Starts at a value no correct answer would give, so the check of 5 proves that the call wrote
    // the count.
    DWORD returned = 99;
    ASSERT_TRUE(
        DeviceIoControl(handle, 0x222004, in, sizeof(in), out, sizeof(out), &returned, nullptr));
    EXPECT_EQ(returned, 5u);
    // Compares all eight bytes: five reversed ones, then three zeros that show nothing was written
    // past the answer. memcmp is needed because the data contains null bytes.
    EXPECT_EQ(std::memcmp(out, "\5\4\3\2\1\0\0\0", 8), 0);

    // The answer never exceeds the caller's output length.
    ASSERT_TRUE(DeviceIoControl(handle, 0x222004, in, sizeof(in), out, 2, &returned, nullptr));
    // Five bytes were answered but only two fit. The call still succeeds, and the count reports
    // what was stored rather than what the device had.
    EXPECT_EQ(returned, 2u);

    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_TRUE(CloseHandle(transaction));
}

TEST_F(DeviceFiles, refusedRequestFailsWithTheDriversCodeAndConnectionStaysUsable) {
    FakeDevice device(busSocket(1), reverseEcho);
    HANDLE handle = openReadWrite(R"(\\.\BriselAudioBus1)");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // A nonzero start shows that a failed request resets the count to 0 instead of leaving it
    // untouched.
    DWORD returned = 7;
    SetLastError(0);
    // ERROR_GEN_FAILURE is 31, so the code sent is 0x11F and reverseEcho answers with status 31.
    // That status must come out unchanged as the last error.
    EXPECT_FALSE(DeviceIoControl(handle, 0x100 + ERROR_GEN_FAILURE, nullptr, 0, nullptr, 0,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(returned, 0u);
    // One byte reversed is itself, so 9 must come back. This goes over the same handle, which
    // shows that a refusal does not end the connection.
    unsigned char in[1] = {9}, out[1] = {};
    EXPECT_TRUE(DeviceIoControl(handle, 1, in, 1, out, 1, &returned, nullptr));
    EXPECT_EQ(out[0], 9);
    CloseHandle(handle);
}

TEST_F(DeviceFiles, transactedOpenNeedsATransactionHandle) {
    FakeDevice device(busSocket(0), reverseEcho);
    // A live handle of the wrong kind. With the device present as well, the only thing left to
    // fail is the check that the handle is a transaction.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(CreateFileTransactedA(kBus0, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr,
                                    event, nullptr, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
}

TEST_F(DeviceFiles, deviceIoControlOnOtherHandlesFails) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD returned;
    EXPECT_FALSE(DeviceIoControl(event, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
    // The same call once more with the handle now closed: a handle of the wrong kind and a dead
    // one give the same error.
    EXPECT_FALSE(DeviceIoControl(event, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The parameter is what the fake device does with an opening handshake: a positive value is the
// error code it answers with, a negative one makes it close the connection without an answer.
class RefusedOpen : public ::testing::TestWithParam<int> {
protected:
    TempRuntime temp;
    const brisel::testing::DeviceAnswerLimit patience;
};

TEST_P(RefusedOpen, openFailsWithTheServersCode) {
    FakeDevice device(*runtime::deviceSocketPath(kBus0), reverseEcho, GetParam());
    // The attribute query succeeds although each open is refused, so existence must not depend on
    // a successful handshake.
    EXPECT_NE(GetFileAttributesA(kBus0), INVALID_FILE_ATTRIBUTES) << "the object exists";
    EXPECT_EQ(openReadWrite(kBus0), INVALID_HANDLE_VALUE);
    // A refusal code passes through as it is, so 32 stays 32. With -1 there is no code to pass on,
    // and the open reports access denied.
    EXPECT_EQ(GetLastError(),
              GetParam() < 0 ? ERROR_ACCESS_DENIED : static_cast<DWORD>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedOpen,
                         ::testing::Values(int(ERROR_ACCESS_DENIED), int(ERROR_SHARING_VIOLATION),
                                           -1 /* closed at once */));

TEST_F(DeviceFiles, vanishedDeviceFailsRequestsWithoutCrashing) {
    // Declared outside the inner block so that the handle outlives the device, which is destroyed
    // at the closing brace.
    HANDLE handle;
    {
        FakeDevice device(busSocket(0), reverseEcho);
        handle = openReadWrite(kBus0);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }
    DWORD returned;
    unsigned char out[4];
    EXPECT_FALSE(DeviceIoControl(handle, 1, nullptr, 0, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // A handle whose device is gone is still a valid handle and must close normally.
    EXPECT_TRUE(CloseHandle(handle));
}

// A device that takes a request and never answers it: the request fails after a bound, as
// a vanished device's would, and its late answer is never taken for a later request's.
TEST_F(SilentDevice, aRequestTheDeviceNeverAnswersFailsAndItsConnectionIsNotUsedAgain) {
    // Lies outside the range that reverseEcho turns into a status, so once released the handler
    // echoes the held byte 7. That makes a late answer recognisable.
    constexpr DWORD kHeld = 0x222010;
    std::promise<void> release;
    // A shared future can be copied into the handler, and the copy keeps its own hold on the
    // state. Replacing the promise later does not disturb it.
    const std::shared_future<void> released = release.get_future().share();
    // Sets the promise when the test leaves early through a failed assertion. It holds a
    // reference, so it acts on whatever promise the variable contains at that moment.
    struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); }
    };
    FakeDevice device(busSocket(0), [released](FakeRequest& request) {
        if (request.code == kHeld) {
            released.wait();
        }
        return reverseEcho(request);
    });
    // Declared after the device and so destroyed before it: a handler still blocked in wait() is
    // let go before the device is torn down.
    const Release releaseAtEnd{release};
    HANDLE handle = openReadWrite(kBus0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    unsigned char held[1] = {7};
    unsigned char out[1] = {};
    DWORD returned = 5;
    // The handler is blocked for the whole of this call, so it can only end through the product's
    // own limit. The byte 7 marks this request, and the next one uses 9.
    EXPECT_FALSE(DeviceIoControl(handle, kHeld, held, 1, out, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(returned, 0u);

    // Lets the handler finish and send its late 7 before the next request is made. Setting one
    // promise twice throws, which is why it is replaced straight after.
    release.set_value();
    release = std::promise<void>(); // the guard's value is then set on a fresh promise
    unsigned char next[1] = {9};
    // The error must be the one for a lost device, not a second timeout: after the first timeout
    // the handle no longer counts as connected, so no late answer can be paired with this request.
    EXPECT_FALSE(DeviceIoControl(handle, 1, next, 1, out, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_NE(out[0], 7) << "the held request's late answer was taken for this one";
    EXPECT_TRUE(CloseHandle(handle));

    // The device itself is reached again over a new connection.
    HANDLE again = openReadWrite(kBus0);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeviceIoControl(again, 1, next, 1, out, 1, &returned, nullptr));
    EXPECT_EQ(out[0], 9);
    CloseHandle(again);
}

// A device whose process is stopped accepts no connection: the first open's handshake goes
// unanswered, and once its socket's queue is full a connect waits for room. Every open fails
// within its bound all the same, as a vanished device's would.
TEST_F(SilentDevice, anOpenOfADeviceThatAcceptsNothingFailsWithinItsBoundEvenOnceItsQueueIsFull) {
    // Room for one waiting connection: the first open takes it, the later ones find it full.
    std::filesystem::create_directories(busSocket(0).parent_path());
    // On Linux a Unix socket queue is full when it holds more than its backlog. With a backlog of
    // 0 the first connection is still queued (0 is not above 0), and the second finds one waiting
    // and blocks. Nothing here accepts, so the first entry stays after its open has given up.
    brisel::wire::UniqueFd listener = brisel::wire::listenSeqpacket(busSocket(0).c_str(), 0);
    ASSERT_TRUE(listener);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Runs on another thread so that a stuck open cannot hang the test. The last error is kept
        // per thread, so it has to be read there and returned together with the handle.
        auto opened = std::async(std::launch::async, [] {
            const HANDLE handle = openReadWrite(kBus0);
            return std::pair(handle, GetLastError());
        });
        const bool ended = opened.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // The future of std::async blocks in its destructor until the task ends. The listener must
        // therefore be closed before the assertion below returns from the test.
        if (!ended) {
            listener.reset(); // wakes a connect that waits for room, so the test can end
        }
        ASSERT_TRUE(ended) << "open " << attempt << " waited past its bound";
        const auto [handle, error] = opened.get();
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE) << "open " << attempt;
        EXPECT_EQ(error, ERROR_SEM_TIMEOUT) << "open " << attempt;
    }
}

// A device whose socket queue was full kept the open's connect waiting for most of the open's
// limit. The connect and the handshake share that one limit, so the open still ends within
// it; a connection once open gives each request the whole limit again.
enum class AfterTheQueue { handshakeUnanswered, connectTookTheWholeLimit, requestAnsweredLate };

// SilentDevice already derives from the test base class, so the parameter comes in through
// WithParamInterface.
class AnOpenThatWaitedInAFullQueue : public SilentDevice,
                                     public ::testing::WithParamInterface<AfterTheQueue> {
protected:
    // What the queue leaves of the open's limit is under a second, as after a busy queue
    // with the product's limit.
    static constexpr std::chrono::milliseconds kLimit{4000};
    // Leaves about 800 ms of the 4000 ms limit for the handshake. The 2000 ms of kAnswerAfter lies
    // between the two, so a late answer tells a leftover limit from a whole one.
    static constexpr std::chrono::milliseconds kInTheQueue{3200};
    // Longer than what the queue left of the open's limit, shorter than a whole limit.
    static constexpr std::chrono::milliseconds kAnswerAfter{2000};
    const brisel::testing::DeviceAnswerLimit limit{kLimit};
};

// The next connection on the listener, or none once `within` has passed.
brisel::wire::UniqueFd acceptWithin(int listener, std::chrono::milliseconds within) {
    // The poll puts a bound on the accept, which could otherwise block forever. A timeout (0) and
    // an error (-1) both give the empty result.
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(within.count())) != 1) {
        return {};
    }
    return brisel::wire::UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// Takes one message off the socket and drops its content; the callers only need to know that it
// came. It serves for the opening handshake as well as for a request.
bool receivedWithin(int socket, std::chrono::milliseconds within) {
    pollfd ready{socket, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(within.count())) != 1) {
        return false;
    }
    // Room for the header and a small payload. A SOCK_SEQPACKET socket keeps message boundaries,
    // so one receive takes one whole message.
    std::byte buffer[sizeof(brisel::wire::RequestHeader) + 64];
    return brisel::wire::receiveMessage(socket, buffer).has_value();
}

// Sends a header with the given status and nothing after it. The test uses the same form to accept
// the handshake and to complete the request.
bool answer(int socket, uint32_t status) {
    const brisel::wire::AnswerHeader header{brisel::wire::kAnswerMagic, status, 0, 0};
    return brisel::wire::sendMessage(socket, std::as_bytes(std::span(&header, 1)), {});
}

TEST_P(AnOpenThatWaitedInAFullQueue, endsWithinItsOneLimitAndLeavesRequestsTheirWholeLimit) {
    using namespace std::chrono;
    std::filesystem::create_directories(busSocket(0).parent_path());
    brisel::wire::UniqueFd listener = brisel::wire::listenSeqpacket(busSocket(0).c_str(), 0);
    ASSERT_TRUE(listener);
    // Room for one waiting connection, taken by another client.
    brisel::wire::UniqueFd other(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was zeroed and one byte is held back, so the path is terminated whatever its
    // length.
    std::strncpy(address.sun_path, busSocket(0).c_str(), sizeof(address.sun_path) - 1);
    // This client must be queued before the open starts, since it is what makes the open wait for
    // room.
    ASSERT_EQ(::connect(other.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    // The connect ends only once the open's limit is spent: what is left for the handshake
    // is nothing, and the handshake must still end.
    std::optional<brisel::testing::ConnectTakesTheWholeLimit> wholeLimit;
    if (GetParam() == AfterTheQueue::connectTookTheWholeLimit) {
        wholeLimit.emplace();
    }
    // Taken before the task is launched, so the deadline below also covers the time the thread
    // needs to start.
    const auto started = steady_clock::now();
    auto opened = std::async(std::launch::async, [] {
        const HANDLE handle = openReadWrite(kBus0);
        return std::pair(handle, GetLastError());
    });
    // Declared after the future and so destroyed before it: the listener closes first, the waiting
    // open fails, and the future's destructor can then return.
    const struct Unblock {
        brisel::wire::UniqueFd& listener;
        ~Unblock() { listener.reset(); } // an open still waiting fails, so the test can end
    } unblock{listener};
    ASSERT_EQ(opened.wait_for(kInTheQueue), std::future_status::timeout)
        << "the open did not wait for room in the queue";
    // Connections are accepted in the order they were queued, so this is the other client. Taking
    // it off makes the room that the open's connect is waiting for.
    const brisel::wire::UniqueFd first = acceptWithin(listener.get(), seconds(10));
    ASSERT_TRUE(first) << "room is made by taking the other client";

    if (GetParam() != AfterTheQueue::requestAnsweredLate) {
        // The deadline is 4000 + 1500 = 5500 ms after the start. A handshake with a limit of its
        // own would end at about 3200 + 4000 = 7200 ms, so the margin absorbs a slow machine
        // without hiding that error.
        ASSERT_EQ(opened.wait_until(started + kLimit + milliseconds(1500)),
                  std::future_status::ready)
            << "the handshake got a whole limit of its own after the connect";
        const auto [handle, error] = opened.get();
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, ERROR_SEM_TIMEOUT);
        return;
    }

    // The second connection is the open itself. Its handshake has to be answered within the 800 ms
    // or so that remain, so nothing slow belongs between here and the answer.
    const brisel::wire::UniqueFd client = acceptWithin(listener.get(), seconds(10));
    ASSERT_TRUE(client);
    ASSERT_TRUE(receivedWithin(client.get(), seconds(10)));
    ASSERT_TRUE(answer(client.get(), ERROR_SUCCESS));
    ASSERT_EQ(opened.wait_for(seconds(30)), std::future_status::ready);
    const auto [handle, error] = opened.get();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << error;

    // The request blocks until it is answered, and this thread has to play the device meanwhile.
    auto requested = std::async(std::launch::async, [handle] {
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(handle, 1, nullptr, 0, nullptr, 0, &returned, nullptr);
        return std::pair(ok, GetLastError());
    });
    ASSERT_TRUE(receivedWithin(client.get(), seconds(10)));
    // Holding the answer back for 2000 ms outlasts the 800 ms left over from the open but stays
    // well inside a fresh 4000 ms limit. The request must still be waiting when the time is up.
    EXPECT_EQ(requested.wait_for(kAnswerAfter), std::future_status::timeout)
        << "the request gave up with what the queue had left of the open's limit";
    ASSERT_TRUE(answer(client.get(), ERROR_SUCCESS));
    const auto [ok, requestError] = requested.get();
    EXPECT_TRUE(ok) << requestError;
    CloseHandle(handle);
}

INSTANTIATE_TEST_SUITE_P(Queue, AnOpenThatWaitedInAFullQueue,
                         ::testing::Values(AfterTheQueue::handshakeUnanswered,
                                           AfterTheQueue::connectTookTheWholeLimit,
                                           AfterTheQueue::requestAnsweredLate),
                         [](const auto& info) {
                             // The last case leaves the switch and uses the final return, so that
                             // every path returns a name.
                             switch (info.param) {
                             case AfterTheQueue::handshakeUnanswered:
                                 return "handshakeUnanswered";
                             case AfterTheQueue::connectTookTheWholeLimit:
                                 return "connectTookTheWholeLimit";
                             case AfterTheQueue::requestAnsweredLate:
                                 break;
                             }
                             return "requestAnsweredLate";
                         });

TEST_F(DeviceFiles, setEventsHandsTheEventsToTheDriverInOrder) {
    // Both vectors are filled by the handler through references, so they are declared before the
    // device. The handler's answer is what ends the request, so they can be read once
    // DeviceIoControl has returned.
    std::vector<brisel::wire::UniqueFd> received;
    std::vector<uint8_t> receivedInput;
    FakeDevice device(busSocket(0), [&](FakeRequest& request) {
        receivedInput.assign(
            reinterpret_cast<uint8_t*>(request.input.data()),
            reinterpret_cast<uint8_t*>(request.input.data() + request.input.size()));
        // Takes over the descriptors. A later request replaces them, so one that brings none
        // leaves the vector empty, which the withdrawal check below relies on.
        received = std::move(request.fds);
        return FakeAnswer{};
    });
    HANDLE handle = openReadWrite(kBus0);
    HANDLE events[3] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                        CreateEventA(nullptr, FALSE, FALSE, nullptr),
                        CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    DWORD returned;
    ASSERT_TRUE(DeviceIoControl(handle, kSetEvents, events, sizeof(events), nullptr, 0, &returned,
                                nullptr));
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(receivedInput.size(), 3 * sizeof(HANDLE));
    // The driver signals the second event through its descriptor.
    const uint64_t one = 1;
    // Writing the eight-byte value 1 signals the event from the device's side. Only the descriptor
    // at index 1 is written, so the wait must report index 1, which proves that the order was
    // kept.
    ASSERT_EQ(::write(received[1].get(), &one, sizeof(one)), 8);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 1000), WAIT_OBJECT_0 + 1);

    // Without input the events are withdrawn: nothing crosses.
    ASSERT_TRUE(DeviceIoControl(handle, kSetEvents, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(received.empty());

    // A handle that is no event is refused before anything is sent.
    HANDLE wrong[3] = {events[0], handle, events[2]};
    EXPECT_FALSE(
        DeviceIoControl(handle, kSetEvents, wrong, sizeof(wrong), nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    for (HANDLE event : events) {
        CloseHandle(event);
    }
    CloseHandle(handle);
}

TEST_F(DeviceFiles, sharedBuffersAreMappedForTheProcessAndTheirAddressesWrittenIntoTheAnswer) {
    constexpr uint64_t kInSize = 8192, kOutSize = 4096;
    brisel::wire::UniqueFd inArea(::memfd_create("in", MFD_CLOEXEC));
    brisel::wire::UniqueFd outArea(::memfd_create("out", MFD_CLOEXEC));
    // A new memfd has length zero, so it needs its size before it can be mapped and accessed.
    ASSERT_EQ(::ftruncate(inArea.get(), kInSize), 0);
    ASSERT_EQ(::ftruncate(outArea.get(), kOutSize), 0);
    ASSERT_EQ(::pwrite(inArea.get(), "samples", 7, 100), 7);

    FakeDevice device(busSocket(0), [&](FakeRequest&) {
        FakeAnswer answer;
        // Bytes 0 to 15 stay zero for the two addresses, which the platform fills in. The sizes
        // follow at 16 and 24, lowest byte first: 8192 is 0x2000, so byte 17 is 0x20 and the rest
        // of that field is zero.
        answer.output.resize(32);
        for (int i = 0; i < 8; ++i) {
            answer.output[16 + i] = static_cast<std::byte>(kInSize >> (8 * i));
            answer.output[24 + i] = static_cast<std::byte>(kOutSize >> (8 * i));
        }
        // The answer only borrows these descriptors. The test keeps ownership, so the same two
        // areas can be handed out again by the second request.
        answer.fds = {inArea.get(), outArea.get()};
        return answer;
    });
    HANDLE handle = openReadWrite(kBus0);
    unsigned char answer[32] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(handle, kGetSharedBuffers, nullptr, 0, answer, sizeof(answer),
                                &returned, nullptr))
        << GetLastError();
    EXPECT_EQ(returned, 32u);
    uint64_t inAddress, outAddress, inSize;
    // Copied with memcpy because a byte array need not be aligned for a 64-bit read.
    std::memcpy(&inAddress, answer, 8);
    std::memcpy(&outAddress, answer + 8, 8);
    std::memcpy(&inSize, answer + 16, 8);
    EXPECT_EQ(inSize, kInSize);
    ASSERT_NE(inAddress, 0u);
    ASSERT_NE(outAddress, 0u);
    const auto* in = reinterpret_cast<const char*>(static_cast<uintptr_t>(inAddress));
    EXPECT_EQ(std::string(in + 100, 7), "samples");
    auto* out = reinterpret_cast<char*>(static_cast<uintptr_t>(outAddress));
    // Writes bytes 4092 to 4095, the last four of the area. Reading them back through the
    // descriptor shows that the mapping covers the full size, is writable and is shared rather
    // than a private copy.
    std::memcpy(out + kOutSize - 4, "host", 4);
    char seen[4];
    ASSERT_EQ(::pread(outArea.get(), seen, 4, kOutSize - 4), 4);
    EXPECT_EQ(std::string(seen, 4), "host");

    // The areas outlive the handle (the driver reopens the device before streaming), and
    // the same areas handed out again keep their addresses.
    CloseHandle(handle);
    EXPECT_EQ(std::string(in + 100, 7), "samples");
    handle = openReadWrite(kBus0);
    unsigned char again[32] = {};
    ASSERT_TRUE(DeviceIoControl(handle, kGetSharedBuffers, nullptr, 0, again, sizeof(again),
                                &returned, nullptr));
    // The first 16 bytes are the two addresses, so both areas must be found at their old places
    // and not mapped a second time.
    EXPECT_EQ(std::memcmp(again, answer, 16), 0);
    CloseHandle(handle);
}

TEST_F(DeviceFiles, oneHandleServesSeveralThreadsWithoutMixingAnswers) {
    FakeDevice device(busSocket(0), reverseEcho);
    HANDLE handle = openReadWrite(kBus0);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (uint8_t t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; the other
        // variables are shared by reference.
        threads.emplace_back([&, t] {
            for (uint8_t i = 0; i < 50; ++i) {
                // Each pair is unique to its thread and turn, and the echo swaps it: thread 2 in
                // turn 7 sends {2, 7} and must get {7, 2}. An answer delivered to the wrong caller
                // shows up as a mismatch.
                uint8_t in[2] = {t, i}, out[2] = {};
                DWORD returned = 0;
                if (!DeviceIoControl(handle, 1, in, 2, out, 2, &returned, nullptr) || out[0] != i ||
                    out[1] != t) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    CloseHandle(handle);
}

class InterfaceLists : public ::testing::Test {
protected:
    // An interface entry: a link in the class folder to a device socket.
    void addInterface(const std::string& instance, const std::filesystem::path& target) {
        // The link's target need not exist, which lets a test create an entry with no device
        // behind it. Adding the same instance twice throws.
        const auto dir = runtime::interfaceClassDir(kInterfaceClassText);
        std::filesystem::create_directories(dir);
        std::filesystem::create_symlink(target, dir / instance);
    }
    // Asks for the size and then fetches the list, as a Win32 caller does. The result keeps its
    // embedded null characters, so it has to be compared as a whole string.
    std::string list() {
        ULONG length = 0;
        EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(&length, const_cast<LPGUID>(&kInterfaceClass),
                                                     nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
                  CR_SUCCESS);
        // The filler is not a null character, so any byte the second call leaves unwritten makes
        // the comparison fail.
        std::string buffer(length, 'x');
        EXPECT_EQ(CM_Get_Device_Interface_ListA(const_cast<LPGUID>(&kInterfaceClass), nullptr,
                                                buffer.data(), length,
                                                CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
                  CR_SUCCESS);
        return buffer;
    }
    TempRuntime temp;
    const brisel::testing::DeviceAnswerLimit patience;
};

TEST_F(InterfaceLists, emptyClassGivesOneTerminator) {
    // No class folder has been created at all. This counts as an empty list and not as an error.
    EXPECT_EQ(list(), std::string(1, '\0'));
}

TEST_F(InterfaceLists, listsAcceptingInterfacesInNameOrderAndOpensThem) {
    // The devices and their entries are created in the reverse of the expected order, so the list
    // must be sorted by instance name to match.
    FakeDevice first(temp.runtimeDir() / "devices" / "bus-b", reverseEcho);
    FakeDevice second(temp.runtimeDir() / "devices" / "bus-a", reverseEcho);
    addInterface("0002", temp.runtimeDir() / "devices" / "bus-b");
    addInterface("0001", temp.runtimeDir() / "devices" / "bus-a");
    addInterface("0000", temp.runtimeDir() / "devices" / "gone"); // no server behind it

    const std::string a = runtime::interfacePath("0001", kInterfaceClassText);
    const std::string b = runtime::interfacePath("0002", kInterfaceClassText);
    // Each path ends with a null character and one more closes the list. Entry 0000 would sort
    // first but is left out, because nothing accepts connections at its target.
    EXPECT_EQ(list(), a + '\0' + b + '\0' + '\0');

    HANDLE handle = openReadWrite(a.c_str());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(handle);
    // An entry missing from the list can still be named directly, and the open then fails as it
    // does for a missing device.
    EXPECT_EQ(openReadWrite(runtime::interfacePath("0000", kInterfaceClassText).c_str()),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(InterfaceLists, shortBufferAndBadArgumentsAreReported) {
    FakeDevice device(temp.runtimeDir() / "devices" / "bus", reverseEcho);
    addInterface("0001", temp.runtimeDir() / "devices" / "bus");
    ULONG length = 0;
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeA(&length, const_cast<LPGUID>(&kInterfaceClass),
                                                 nullptr, 0),
              CR_SUCCESS);
    std::string buffer(length, 'x');
    EXPECT_EQ(CM_Get_Device_Interface_ListA(const_cast<LPGUID>(&kInterfaceClass), nullptr,
                                            buffer.data(), length - 1, 0),
              CR_BUFFER_SMALL);
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(nullptr, const_cast<LPGUID>(&kInterfaceClass),
                                                 nullptr, 0),
              CR_INVALID_POINTER);
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(&length, nullptr, nullptr, 0), CR_INVALID_POINTER);
    // 7 sets bits outside the defined list flags. The other arguments are right, so only the flags
    // can be the cause. These calls return their error directly and not through the last error.
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(&length, const_cast<LPGUID>(&kInterfaceClass),
                                                 nullptr, 7),
              CR_INVALID_FLAG);
}

} // namespace
