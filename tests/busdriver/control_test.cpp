#include "brisel/busdriver/control.h"
#include "brisel/wait_until.h"
#include "busctl_process.h"
#include "control_stream.h"
#include "device_fixture.h"
#include "scoped_variable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <streambuf>
#include <sys/un.h>
#include <thread>

namespace brisel::busdriver::testing {
namespace {

using namespace std::chrono_literals;
using brisel::testing::waitUntil;

class BusControl : public BusDevice {
protected:
    explicit BusControl(ControlOptions options = {}) : control(device, 0, withHooks(options)) {}

    void SetUp() override {
        BusDevice::SetUp();
        control.start();
    }
    int run(std::vector<std::string> words) {
        out.str({});
        err.str({});
        return sendControlCommand(control.path(), words, out, err);
    }
    nlohmann::json stateNow() {
        EXPECT_EQ(run({"state"}), 0);
        return nlohmann::json::parse(out.str());
    }

    ControlOptions withHooks(ControlOptions options) {
        options.onFollowEnding = [this] {
            if (whileFollowEnds) {
                whileFollowEnds();
            }
        };
        return options;
    }

    // Runs on a follower's thread once its follow has ended at the stop.
    std::function<void()> whileFollowEnds;
    ControlServer control;
    std::ostringstream out, err;
};

TEST_F(BusControl, stateIsOneJsonObject) {
    const auto state = stateNow();
    EXPECT_EQ(state["device"], "\\\\.\\BriselAudioBus0");
    EXPECT_EQ(state["state"]["product_id"], "0x0001");
    EXPECT_EQ(state["state"]["sample_rate"], 48000);
    EXPECT_EQ(state["stream"]["running"], false);
    const std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(BusControl, logShowsTheExactBytesOfEachRequest) {
    request(IOCTL_SET_SAMPLERATE, u32(96000));
    request(GET_DEVICE_PID, {}, 1024);
    ASSERT_EQ(run({"log"}), 0);
    EXPECT_EQ(out.str(),
              R"({"seq":1,"code":"0xFFDC2038","name":"IOCTL_SET_SAMPLERATE","in":"00770100",)"
              R"("out_len":0,"ok":true})"
              "\n"
              R"({"seq":2,"code":"0xFFDC2084","name":"GET_DEVICE_PID","in":"","out_len":1024,)"
              R"("ok":true})"
              "\n");
}

// The log goes out a piece at a time; what arrives is still every line, whole and in order.
TEST_F(BusControl, aLogOfManyPiecesArrivesWholeAndInOrder) {
    std::vector<std::byte> mix(MixRecord::kByteSize);
    for (int i = 0; i < 6; ++i) {
        std::fill(mix.begin(), mix.end(), std::byte(0x40 + i));
        mix[static_cast<std::size_t>(i) * 4099] = std::byte{0xEE};
        request(IOCTL_SET_MIXER, mix);
        request(IOCTL_SET_MASTER_MUTE, bytes({i}));
    }
    std::string expected;
    for (const LogEntry& entry : device.log()) {
        expected += toJsonLine(entry) + "\n";
    }
    ASSERT_GT(expected.size(), 4 * kLogPieceBytes);
    ASSERT_EQ(run({"log"}), 0) << err.str();
    EXPECT_EQ(out.str(), expected);
}

// An output stream another thread may wait on while the follower writes into it.
class WatchedBuffer : public std::streambuf {
public:
    bool waitFor(const std::string& text) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return data_.find(text) != std::string::npos; });
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        {
            const std::lock_guard lock(mutex_);
            data_.append(s, static_cast<std::size_t>(n));
        }
        changed_.notify_all();
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return c;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string data_;
};

TEST_F(BusControl, followedLogReceivesLaterRequests) {
    WatchedBuffer watched;
    std::ostream followed(&watched);
    std::ostringstream followErr;
    int status = -1;
    std::thread follower([&] {
        status = sendControlCommand(control.path(), {"log", "--follow"}, followed, followErr);
    });
    request(IOCTL_SET_MASTER_MUTE, bytes({1}));
    EXPECT_TRUE(watched.waitFor(R"("name":"IOCTL_SET_MASTER_MUTE","in":"01")"));
    // The follower is connected now; this one can only reach it by following.
    request(IOCTL_SET_MASTER_VOLUME, bytes({0xEB, 0xFF}));
    EXPECT_TRUE(watched.waitFor(R"("name":"IOCTL_SET_MASTER_VOLUME","in":"ebff")"));
    // Logged as the server stops: the follower still gets it, and its answer ends whole.
    request(IOCTL_SET_MASTER_MUTE, bytes({0}));
    // And logged once the follower has stopped following: it gets that too.
    whileFollowEnds = [this] { request(IOCTL_SET_MASTER_VOLUME, bytes({0x02, 0x01})); };
    control.stop();
    follower.join();
    EXPECT_EQ(status, 0) << followErr.str();
    EXPECT_EQ(followErr.str(), "");
    EXPECT_TRUE(watched.waitFor(R"("name":"IOCTL_SET_MASTER_MUTE","in":"00")"));
    EXPECT_TRUE(watched.waitFor(R"("name":"IOCTL_SET_MASTER_VOLUME","in":"0201")"))
        << "what was logged after the follow ended never came";
}

// A grace far longer than any answer here takes to end: a stop that waits for what it need
// not wait for takes all of it.
constexpr std::chrono::seconds kLongGrace{30};

class BusControlStopping : public BusControl, public ::testing::WithParamInterface<const char*> {
protected:
    BusControlStopping()
        : BusControl({.requestLineLimit = std::chrono::seconds(60), .stopGrace = kLongGrace}) {}
};

// The stop waits only for answers under way: not for a client that has not sent its line,
// nor when every answer has ended; and a lone follower that waits for entries gets the end
// of its answer.
TEST_P(BusControlStopping, endsAtOnceWithNoAnswerToFinish) {
    const std::string waiting = GetParam();
    wire::UniqueFd silent;
    WatchedBuffer watched;
    std::ostream followed(&watched);
    std::ostringstream followErr;
    int followStatus = -1;
    std::thread follower;
    if (waiting == "silentClient") {
        silent = connectStream(control.path());
        ASSERT_TRUE(silent);
    } else if (waiting == "idleFollower") {
        follower = std::thread([&] {
            followStatus =
                sendControlCommand(control.path(), {"log", "--follow"}, followed, followErr);
        });
        request(IOCTL_SET_MASTER_MUTE, bytes({1}));
        EXPECT_TRUE(watched.waitFor(R"("name":"IOCTL_SET_MASTER_MUTE","in":"01")"));
    }
    // Connections are taken in order: once this one is answered, any before it is served.
    EXPECT_EQ(run({"state"}), 0) << err.str();
    auto stopped = std::async(std::launch::async, [&] { control.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the stop waited on for its grace";
    stopped.get();
    if (follower.joinable()) {
        follower.join();
        EXPECT_EQ(followStatus, 0) << followErr.str();
        EXPECT_EQ(followErr.str(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BusControlStopping,
                         ::testing::Values("answersEnded", "silentClient", "idleFollower"),
                         [](const auto& info) { return std::string(info.param); });

struct SteadyReader {
    const char* name;
    bool beyondTheQueue; // a log larger than the socket's queue, else one that fits in it
    std::size_t perTick; // what the reader takes every 100 ms
};
void PrintTo(const SteadyReader& reader, std::ostream* os) {
    *os << reader.name;
}

class BusControlSteadyReaders : public BusControl,
                                public ::testing::WithParamInterface<SteadyReader> {};

// The daemon waited for POLLOUT, which a unix stream socket reports only once about three
// quarters of its queue have drained: a client steadily taking 40 KiB a second, well within
// 64 KiB in 2 s, was dropped after some 200 KB. Only a log larger than the queue makes the
// daemon wait for the room such a client makes.
TEST_P(BusControlSteadyReaders, aClientTakingTheLogSlowlyButSteadilyGetsItWhole) {
    std::string expected = "{\"ok\":true}\n";
    if (GetParam().beyondTheQueue) {
        const std::size_t queue = socketQueueBytes();
        ASSERT_GT(queue, 0u);
        std::vector<std::byte> mix(MixRecord::kByteSize);
        for (int i = 0; expected.size() < queue + 2 * kLogPieceBytes; ++i) {
            std::fill(mix.begin(), mix.end(), std::byte(i));
            request(IOCTL_SET_MIXER, mix);
            expected += toJsonLine(device.log().back()) + "\n";
        }
    } else {
        for (int i = 0; i < 4000; ++i) {
            request(IOCTL_SET_MASTER_MUTE, bytes({i & 1}));
        }
        for (const LogEntry& entry : device.log()) {
            expected += toJsonLine(entry) + "\n";
        }
        ASSERT_GT(expected.size(), 300u << 10);
    }
    expected += kAnswerEnd;

    const wire::UniqueFd fd = connectStream(control.path());
    ASSERT_TRUE(sendText(fd.get(), "[\"log\"]\n"));
    std::string answer;
    std::vector<char> chunk(GetParam().perTick);
    auto next = std::chrono::steady_clock::now();
    const auto giveUp = next + std::chrono::minutes(2);
    // The reader's own pace: perTick bytes every 100 ms.
    while (std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(100);
        pollfd polled{fd.get(), POLLIN, 0};
        if (::poll(&polled, 1, 100) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(fd.get(), chunk.data(), chunk.size(), 0);
        if (got <= 0) {
            break;
        }
        answer.append(chunk.data(), static_cast<std::size_t>(got));
    }
    EXPECT_EQ(answer.size(), expected.size()) << "dropped after " << answer.size() << " bytes";
    EXPECT_TRUE(answer == expected) << "the answer differs from the log";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusControlSteadyReaders,
    ::testing::Values(SteadyReader{"fourThousandEntriesAt40KiBPerSecond", false, 4 * 1024},
                      // The queue is full soon: each piece waits for the room the reader makes.
                      SteadyReader{"justOverTheQueueAt80KiBPerSecond", true, 8 * 1024}),
    [](const auto& info) { return info.param.name; });

// The daemon waited for POLLOUT, which comes only once most of the queue has drained: the
// room a client made lay unused until the piece's limit ran out, a piece every 2 s.
TEST_F(BusControl, aBlockedAnswerUsesTheRoomTheClientMakesAtOnce) {
    using Clock = std::chrono::steady_clock;
    const std::size_t queue = socketQueueBytes();
    ASSERT_GT(queue, 0u);
    std::vector<std::byte> mix(MixRecord::kByteSize);
    for (std::size_t logged = 0; logged < queue + 4 * kLogPieceBytes; logged += 2 * mix.size()) {
        std::fill(mix.begin(), mix.end(), std::byte(logged & 0xFF));
        request(IOCTL_SET_MIXER, mix);
    }
    const wire::UniqueFd fd = connectStream(control.path());
    ASSERT_TRUE(sendText(fd.get(), "[\"log\"]\n"));
    // The queue is full and the daemon waits for room.
    int queued = 0;
    auto lastGrowth = Clock::now();
    ASSERT_TRUE(waitUntil(
        [&] {
            if (const int now = queuedForReading(fd.get()); now != queued) {
                queued = now;
                lastGrowth = Clock::now();
            }
            return queued > 0 && Clock::now() - lastGrowth >= 50ms;
        },
        30s));
    // Room for two pieces, far less than POLLOUT waits for.
    std::vector<char> room(2 * kLogPieceBytes);
    std::size_t taken = 0;
    while (taken < room.size()) {
        const ssize_t got = ::recv(fd.get(), room.data(), room.size() - taken, 0);
        ASSERT_GT(got, 0);
        taken += static_cast<std::size_t>(got);
    }
    const auto made = Clock::now();
    const auto sentMore = [&] {
        return taken + static_cast<std::size_t>(queuedForReading(fd.get())) >
               static_cast<std::size_t>(queued);
    };
    ASSERT_TRUE(waitUntil(sentMore, 10s)) << "the room was never used";
    const auto took = Clock::now() - made;
    EXPECT_LT(took, 500ms) << "the room was used "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms after the client made it";
}

// Each partial send started the limit again: a client that took a little of every piece,
// often enough, held its thread for as long as it liked. The limit is the piece's, from when
// the daemon begins to send it.
TEST_F(BusControl, aClientTricklingThroughAPieceIsDroppedWithinTheWriteLimit) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::byte> mix(MixRecord::kByteSize);
    for (int i = 0; i < 10; ++i) {
        std::fill(mix.begin(), mix.end(), std::byte(i));
        request(IOCTL_SET_MIXER, mix);
    }
    // Where each piece of the log begins in the answer, after the status line.
    std::vector<std::size_t> starts{std::string_view("{\"ok\":true}\n").size()};
    uint64_t seq = 0;
    ASSERT_TRUE(device.streamLog(seq, device.lastLoggedSeq(), [&](std::string_view piece) {
        starts.push_back(starts.back() + piece.size());
        return true;
    }));
    ASSERT_GT(starts.back(), socketQueueBytes() + 8 * kLogPieceBytes);

    const wire::UniqueFd fd = connectStream(control.path());
    ASSERT_TRUE(sendText(fd.get(), "[\"log\"]\n"));
    std::size_t taken = 0;
    const auto sent = [&] { return taken + static_cast<std::size_t>(queuedForReading(fd.get())); };
    const auto hungUp = [&] {
        pollfd polled{fd.get(), POLLRDHUP, 0};
        return ::poll(&polled, 1, 0) > 0 && (polled.revents & (POLLRDHUP | POLLHUP));
    };
    // Takes 4 KiB at a time until the daemon has sent more: room for one more send.
    const auto makeRoom = [&] {
        const std::size_t before = sent();
        char chunk[4096];
        const auto limit = Clock::now() + 1s;
        while (sent() == before && !hungUp() && Clock::now() < limit) {
            const ssize_t got = ::recv(fd.get(), chunk, sizeof(chunk), MSG_DONTWAIT);
            taken += got > 0 ? static_cast<std::size_t>(got) : 0;
            (void)waitUntil([&] { return sent() != before; }, 20ms);
        }
    };
    // Room for a send about every 1.3 s, which keeps the answer moving well within 2 s of
    // each send, but lets no piece of it through whole within 2 s of its beginning.
    auto nextRoom = Clock::now() + 1300ms;
    // Only a server that gives every send the limit again serves the trickle this long.
    const auto giveUp = Clock::now() + 60s;
    while (!hungUp() && Clock::now() < giveUp) {
        if (Clock::now() >= nextRoom) {
            makeRoom();
            nextRoom = Clock::now() + 1300ms;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(hungUp()) << "still served after " << sent() << " of " << starts.back()
                          << " bytes, taken a send at a time";
    EXPECT_LT(sent(), starts.back()) << "dropped only once the whole log was sent";
}

// The lines of a follower reach a pipe as they come, so a reader of the pipe (grep) sees
// each one while busctl still follows.
TEST_F(BusControl, aFollowersLinesReachItsPipeAsTheyCome) {
    BusctlProcess follower({"log", "--follow"}, runtime.root() / "busctl.err");
    const auto arrives = [&](const std::string& text) {
        return waitUntil(
            [&] {
                follower.take(std::size_t(1) << 20, 10ms);
                return follower.output().find(text) != std::string::npos;
            },
            30s);
    };
    request(IOCTL_SET_MASTER_MUTE, bytes({1}));
    EXPECT_TRUE(arrives(R"("name":"IOCTL_SET_MASTER_MUTE","in":"01")")) << follower.errors();
    request(IOCTL_SET_MASTER_VOLUME, bytes({0xEB, 0xFF}));
    EXPECT_TRUE(arrives(R"("name":"IOCTL_SET_MASTER_VOLUME","in":"ebff")")) << follower.errors();
    control.stop();
    while (follower.take(std::size_t(1) << 20, 100ms)) {
    }
    EXPECT_EQ(follower.exitStatus(60s), 0) << follower.errors();
    EXPECT_EQ(follower.errors(), "");
}

// While set, busctl holds large answers as it does where the folder has no unnamed files.
class NamedAnswerFiles {
public:
    explicit NamedAnswerFiles(bool named) { holdAnswersInNamedFiles(named); }
    ~NamedAnswerFiles() { holdAnswersInNamedFiles(false); }
    NamedAnswerFiles(const NamedAnswerFiles&) = delete;
    NamedAnswerFiles& operator=(const NamedAnswerFiles&) = delete;
};

class BusControlLargeAnswers : public BusControl, public ::testing::WithParamInterface<bool> {};

// A log far larger than busctl keeps in memory goes through its temporary file, whole and
// in order, and leaves nothing in the folder: an unnamed file, or a named one unlinked as
// soon as it is made.
TEST_P(BusControlLargeAnswers, aLogLargerThanTheMemoryHoldArrivesWholeAndLeavesNoFile) {
    const NamedAnswerFiles files(GetParam());
    std::vector<std::byte> mix(MixRecord::kByteSize);
    for (int i = 0; i < 80; ++i) {
        std::fill(mix.begin(), mix.end(), std::byte(i));
        request(IOCTL_SET_MIXER, mix);
    }
    std::string expected;
    for (const LogEntry& entry : device.log()) {
        expected += toJsonLine(entry) + "\n";
    }
    ASSERT_GT(expected.size(), 10u << 20);
    const auto folder = runtime.root() / "tmp";
    std::filesystem::create_directory(folder);
    {
        const ScopedVariable tmp("TMPDIR", folder.string());
        EXPECT_EQ(run({"log"}), 0) << err.str();
    }
    EXPECT_TRUE(out.str() == expected) << "the lines differ from the log";
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    const ScopedVariable tmp("TMPDIR", (runtime.root() / "missing").string());
    EXPECT_EQ(run({"log"}), 1);
    EXPECT_EQ(err.str().rfind("cannot hold the answer: ", 0), 0u) << err.str();
}

INSTANTIATE_TEST_SUITE_P(Table, BusControlLargeAnswers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "namedFile" : "unnamedFile"; });

// A control socket that answers its first connection's line with fixed bytes and closes.
class ScriptedControl {
public:
    ScriptedControl(const std::filesystem::path& path, std::string answer)
        : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_.get(), 1) != 0) {
            ADD_FAILURE() << "cannot listen at " << path;
            return;
        }
        thread_ = std::thread([this, answer = std::move(answer)] { serveOnce(answer); });
    }
    ~ScriptedControl() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    ScriptedControl(const ScriptedControl&) = delete;
    ScriptedControl& operator=(const ScriptedControl&) = delete;

private:
    void serveOnce(const std::string& answer) {
        pollfd polled{listener_.get(), POLLIN, 0};
        if (::poll(&polled, 1, 60000) <= 0) {
            return;
        }
        const wire::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char c = 0;
        while (::recv(client.get(), &c, 1, 0) == 1 && c != '\n') {
        }
        sendText(client.get(), answer);
    }

    wire::UniqueFd listener_;
    std::thread thread_;
};

struct AnswerCase {
    const char* name;
    std::vector<std::string> words;
    std::string answer;
    int status;
    std::string out;
    std::string err;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class BusControlAnswers : public ::testing::TestWithParam<AnswerCase> {
protected:
    brisel::testing::TempRuntime runtime;
};

// An answer is whole only with its end line: a connection's end before it is a cut, for
// every command, and what did arrive is still shown.
TEST_P(BusControlAnswers, areTakenWholeOrReportedCut) {
    const AnswerCase& c = GetParam();
    const auto path = runtime.root() / "scripted.ctl";
    std::ostringstream out, err;
    int status = -1;
    {
        ScriptedControl server(path, c.answer);
        status = sendControlCommand(path, c.words, out, err);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
}

const std::string kCut = "the device ended its answer early: the output is incomplete\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BusControlAnswers,
    ::testing::Values(
        AnswerCase{"whole", {"stamps"}, "{\"ok\":true}\nA\nB\n\n", 0, "A\nB\n", ""},
        AnswerCase{"wholeWithoutLines", {"heal"}, "{\"ok\":true}\n\n", 0, "", ""},
        AnswerCase{"cutAfterALine", {"log"}, "{\"ok\":true}\nA\n", 1, "A\n", kCut},
        AnswerCase{"cutInALine", {"log"}, "{\"ok\":true}\nA\nB", 1, "A\n", kCut},
        AnswerCase{"cutAfterTheStatus", {"state"}, "{\"ok\":true}\n", 1, "", kCut},
        AnswerCase{"nothing", {"state"}, "", 1, "", "the device closed the control connection\n"},
        AnswerCase{"failedWhole",
                   {"reboot"},
                   "{\"ok\":false,\"error\":\"unknown command: reboot\"}\n\n",
                   1,
                   "",
                   "unknown command: reboot\n"},
        AnswerCase{
            "followEndedByTheServer", {"log", "--follow"}, "{\"ok\":true}\nA\n\n", 0, "A\n", ""},
        AnswerCase{"followCut", {"log", "--follow"}, "{\"ok\":true}\nA\nB", 1, "A\n", kCut}),
    [](const auto& info) { return info.param.name; });

struct CommandCase {
    const char* name;
    std::vector<std::string> words;
    std::function<void(const nlohmann::json& state, Device& device)> check;
};
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class BusCommands : public BusControl, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(BusCommands, changeTheDevice) {
    ASSERT_EQ(run(GetParam().words), 0) << err.str();
    GetParam().check(stateNow(), device);
}

INSTANTIATE_TEST_SUITE_P(
    BusControl, BusCommands,
    ::testing::Values(
        CommandCase{"setMasterVolume",
                    {"set", "master_volume", "-21"},
                    [](const auto& s, Device&) { EXPECT_EQ(s["state"]["master_volume"], 65515); }},
        CommandCase{
            "setFirmware",
            {"set", "firmware_version", "V2.0.1"},
            [](const auto& s, Device&) { EXPECT_EQ(s["state"]["firmware_version"], "V2.0.1"); }},
        CommandCase{"setProductTwo",
                    {"set", "product_id", "0x0002"},
                    [](const auto& s, Device&) {
                        EXPECT_EQ(s["state"]["product_id"], "0x0002");
                        EXPECT_EQ(s["state"]["outputs"], 14);
                    }},
        CommandCase{"errors",
                    {"errors", "7"},
                    [](const auto& s, Device&) { EXPECT_EQ(s["state"]["usb_errors"], 7); }},
        CommandCase{"errorsWithLeadingZeroAreDecimal",
                    {"errors", "010"},
                    [](const auto& s, Device&) { EXPECT_EQ(s["state"]["usb_errors"], 10); }},
        CommandCase{"errorsInHex",
                    {"errors", "0x10"},
                    [](const auto& s, Device&) { EXPECT_EQ(s["state"]["usb_errors"], 16); }},
        CommandCase{"failByNameWithCount",
                    {"fail", "IOCTL_SET_MIXER", "--count", "2"},
                    [](const auto& s, Device&) {
                        EXPECT_EQ(s["faults"]["fail"][0]["code"], "0xFFDC2040");
                        EXPECT_EQ(s["faults"]["fail"][0]["remaining"], 2);
                    }},
        CommandCase{"failAll",
                    {"fail", "all"},
                    [](const auto& s, Device&) {
                        EXPECT_EQ(s["faults"]["fail"][0]["code"], "all");
                        EXPECT_TRUE(s["faults"]["fail"][0]["remaining"].is_null());
                    }},
        CommandCase{"refuseOpen",
                    {"refuse-open"},
                    [](const auto& s, Device&) { EXPECT_EQ(s["faults"]["refuse_open"], true); }},
        CommandCase{"hide",
                    {"hide"},
                    [](const auto& s, Device& d) {
                        EXPECT_EQ(s["faults"]["hidden"], true);
                        EXPECT_FALSE(std::filesystem::exists(d.socketPath()));
                    }}),
    [](const auto& info) { return info.param.name; });

TEST_F(BusControl, healAndAllowOpenUndoTheirFaults) {
    ASSERT_EQ(run({"fail", "0xFFDC2084"}), 0);
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, ERROR_GEN_FAILURE);
    ASSERT_EQ(run({"heal"}), 0);
    EXPECT_EQ(request(GET_DEVICE_PID, {}, 4).status, 0u);
    ASSERT_EQ(run({"refuse-open"}), 0);
    ASSERT_EQ(run({"allow-open"}), 0);
    EXPECT_EQ(WireClient(device.socketPath()).open(), 0u);
    ASSERT_EQ(run({"hide"}), 0);
    ASSERT_EQ(run({"show"}), 0);
    EXPECT_EQ(WireClient(device.socketPath()).open(), 0u);
}

struct BadCommandCase {
    const char* name;
    std::vector<std::string> words;
    const char* error;
};
void PrintTo(const BadCommandCase& c, std::ostream* os) {
    *os << c.name;
}

class BusBadCommands : public BusControl, public ::testing::WithParamInterface<BadCommandCase> {};

TEST_P(BusBadCommands, failWithAClearLineAndChangeNothing) {
    const auto before = stateNow();
    EXPECT_EQ(run(GetParam().words), 1);
    EXPECT_EQ(err.str(), std::string(GetParam().error) + "\n");
    EXPECT_EQ(stateNow(), before);
}

INSTANTIATE_TEST_SUITE_P(
    BusControl, BusBadCommands,
    ::testing::Values(
        BadCommandCase{"unknownCommand", {"reboot"}, "unknown command: reboot"},
        BadCommandCase{"unknownKey", {"set", "colour", "red"}, "unknown key: colour"},
        BadCommandCase{
            "unsupportedRate", {"set", "sample_rate", "22050"}, "bad value for sample_rate: 22050"},
        BadCommandCase{"badCode", {"fail", "IOCTL_NOPE"}, "bad request code: IOCTL_NOPE"},
        BadCommandCase{
            "zeroCount", {"fail", "all", "--count", "0"}, "bad count: 0 (give at least 1)"},
        BadCommandCase{"signedCount",
                       {"fail", "all", "--count", "-1"},
                       "bad number for --count: -1 (give decimal digits or 0x and hex digits)"},
        BadCommandCase{
            "hexWithoutDigits", {"set", "buffer_size", "0x"}, "bad value for buffer_size: 0x"},
        BadCommandCase{"hwStopWithoutStream", {"hw-stop"}, "no stream is running"},
        BadCommandCase{"errorsWithoutNumber",
                       {"errors", "many"},
                       "bad number for errors: many (give decimal digits or 0x and hex digits)"},
        BadCommandCase{"errorsWithoutArgument", {"errors"}, "usage: errors N"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BusControl, listNamesEachRunningDevice) {
    Device second({.bus = 2, .productId = 2, .sampleRate = 48000, .onSignal = {}});
    second.start();
    ControlServer secondControl(second, 2);
    secondControl.start();
    std::ostringstream listed;
    EXPECT_EQ(listDevices(listed), 2);
    EXPECT_EQ(listed.str(),
              R"({"bus":0,"device":"\\\\.\\BriselAudioBus0","product_id":"0x0001","hidden":false})"
              "\n"
              R"({"bus":2,"device":"\\\\.\\BriselAudioBus2","product_id":"0x0002","hidden":false})"
              "\n");
}

TEST(BusControlClient, reportsAMissingDevice) {
    brisel::testing::TempRuntime runtime;
    std::ostringstream out, err;
    EXPECT_EQ(sendControlCommand(controlSocketPath(0), {"state"}, out, err), 2);
    EXPECT_NE(err.str().find("no device at "), std::string::npos);
}

TEST_F(BusControl, stampsPrintsTheHalfStampsAfterTheGivenSequence) {
    ASSERT_EQ(run({"stamps"}), 0);
    EXPECT_EQ(out.str(), "") << "no stream yet";
    EXPECT_NE(run({"stamps", "x"}), 0);
    EXPECT_NE(err.str().find("usage: stamps [AFTER_SEQ]"), std::string::npos) << err.str();
    EXPECT_NE(run({"stamps", "1", "2"}), 0);
}

} // namespace
} // namespace brisel::busdriver::testing
