// The dialog's request wrappers, and its reset request reaching a BriselASIO that an ASIO
// host runs in another process.

#include "dialog_fixture.h"

#include <gmock/gmock.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace {

using namespace dialog_test;
using ::testing::ElementsAre;

TEST_F(DialogTest, aRateGivenAsTextOrNumberSendsTheSameRequest) {
    dialog->setSampleRate("48000");
    dialog->setSampleRate(48000);
    const auto log = device.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].code, IOCTL_SET_SAMPLERATE);
    EXPECT_EQ(log[0].input, log[1].input);
    EXPECT_EQ(u32At(log[0].input), 48000u);
}

TEST_F(DialogTest, gettersReturnWhatTheDeviceHolds) {
    deviceAt(96000, 1024, 16, 3);
    printed([&] {
        EXPECT_EQ(dialog->getSampleRate(), 96000u);
        EXPECT_EQ(dialog->getBufferSize(), 1024u);
        EXPECT_EQ(dialog->getUsbBufferSize(), 16u);
        EXPECT_EQ(dialog->getWdmNumbers(), 3u);
    });
}

TEST_F(DialogTest, theWdmReadPrintsItsCountOrNone) {
    deviceAt(48000, 512, 24, 2);
    EXPECT_THAT(printed([&] { EXPECT_EQ(dialog->getWdmNumbers(), 2u); }),
                ElementsAre("wdmNumbers:  2"));
    device.stop();
    const auto console = printed([&] { EXPECT_EQ(dialog->getWdmNumbers(), std::nullopt); });
    ASSERT_GE(console.size(), 2u);
    EXPECT_EQ(console[console.size() - 2], "Error: Could not get wdm numbers");
    EXPECT_EQ(console.back(), "wdmNumbers:  None");
}

struct RejectedValue {
    const char* name;
    json value;
};

class SetterArguments : public DialogTest, public ::testing::WithParamInterface<RejectedValue> {};

TEST_P(SetterArguments, thatNoRequestCanCarryFailBeforeSending) {
    const json& value = GetParam().value;
    EXPECT_THROW(dialog->setSampleRate(value), std::invalid_argument);
    EXPECT_THROW(dialog->setBufferSize(value), std::invalid_argument);
    EXPECT_THROW(dialog->setUsbBufferSize(value), std::invalid_argument);
    EXPECT_TRUE(device.log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, SetterArguments,
    ::testing::Values(RejectedValue{"text", "fast"}, RejectedValue{"fraction", 1.5},
                      RejectedValue{"negative", -1}, RejectedValue{"above32Bits", 4294967296LL},
                      RejectedValue{"null", nullptr}, RejectedValue{"list", json::array({48000})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, aWdmCountOutOfRangeIsRefusedWithoutAnError) {
    const auto console = printed([&] { dialog->setWdmNumbers(4294967296LL); });
    EXPECT_THAT(console, ElementsAre("we need change wdm numbers, wdm set num: 4294967296"));
    EXPECT_TRUE(device.log().empty());
    EXPECT_THROW(dialog->setWdmNumbers("two"), std::invalid_argument);
    printed([&] { dialog->setWdmNumbers("2"); });
    ASSERT_EQ(device.log().size(), 1u);
    EXPECT_EQ(u32At(device.log()[0].input), 2u);
}

TEST_F(DialogTest, theResetRequestWithoutADriverFailsQuietly) {
    EXPECT_THAT(printed([&] { dialog->sendPipeToAsio(); }),
                ElementsAre("send asio reset signal failed"));
}

struct HostRun {
    int exitCode = -1;
    std::string output;
};

// Read from the descriptor, not the stream: a blocked fread would hold the stream's lock,
// and capturing standard output meanwhile flushes (and so locks) every stream.
HostRun readToTheEnd(FILE* pipe) {
    HostRun run;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(fileno(pipe), buffer, sizeof buffer)) > 0;) {
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// asio-host as a program, its diagnostics dropped.
HostRun runHost(const std::string& arguments) {
    const std::string command = std::string(BRISEL_ASIO_HOST) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    return pipe == nullptr ? HostRun{} : readToTheEnd(pipe);
}

// asio-host streaming until stop(), which ends its stream as the end of its time does.
class HostUntilStopped {
public:
    HostUntilStopped() {
        const std::string command =
            std::string("echo $$; exec ") + BRISEL_ASIO_HOST + " --seconds 600 2>/dev/null";
        pipe_ = ::popen(command.c_str(), "r");
        std::string pid;
        char c = 0;
        while (pipe_ != nullptr && ::read(fileno(pipe_), &c, 1) == 1 && c != '\n') {
            pid += c;
        }
        pid_ = static_cast<pid_t>(std::atol(pid.c_str()));
    }
    HostUntilStopped(const HostUntilStopped&) = delete;
    HostUntilStopped& operator=(const HostUntilStopped&) = delete;
    ~HostUntilStopped() { stop(); }

    HostRun stop() {
        if (pipe_ == nullptr) {
            return {};
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
        return readToTheEnd(std::exchange(pipe_, nullptr));
    }

private:
    FILE* pipe_ = nullptr;
    pid_t pid_ = -1;
};

TEST_F(DialogTest, theResetRequestReachesTheHostOfARunningDriverOnce) {
    const HostRun registered = runHost(std::string("--register --driver ") + BRISEL_ASIO_DLL);
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
    HostUntilStopped host;

    // The driver serves its reset pipe once the host has started streaming; until its
    // pipe thread waits for a client the request fails and raises nothing. A host started
    // on a busy machine takes seconds to get there.
    constexpr int kPatienceMs = 60000;
    std::vector<std::string> console;
    const bool sent = QTest::qWaitFor(
        [&] {
            console = printed([&] { dialog->sendPipeToAsio(); });
            return console == std::vector<std::string>{"send asio reset signal"};
        },
        kPatienceMs);
    // The host answers by starting again.
    const auto starts = [&] {
        const auto log = device.log();
        return std::count_if(log.begin(), log.end(),
                             [](const auto& entry) { return entry.code == IOCTL_ASIO_START; });
    };
    const bool restarted = sent && QTest::qWaitFor([&] { return starts() >= 2; }, kPatienceMs);
    const HostRun run = host.stop();
    ASSERT_TRUE(sent) << run.output;
    ASSERT_TRUE(restarted) << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The host prints one line per reset request it answered.
    std::size_t requests = 0;
    for (auto at = run.output.find("reset request ("); at != std::string::npos;
         at = run.output.find("reset request (", at + 1)) {
        ++requests;
    }
    EXPECT_EQ(requests, 1U) << run.output;
}

} // namespace
