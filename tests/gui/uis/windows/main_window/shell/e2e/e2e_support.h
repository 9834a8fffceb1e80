#pragma once
// The end-to-end tests' programs: brisel-busd, brisel-busctl, asio-host and BriselMixer run
// as processes of their own on the test's runtime folder. A Program is killed and reaped
// when it goes, so a failing test leaves nothing running behind it.

#include "brisel/count_of.h"
#include "brisel/wait_until.h"
#include "window/window_fixture.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace e2e {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Long enough for a sanitizer build on a loaded machine; only a fault runs it out.
inline constexpr std::chrono::seconds kPatience{30};
// A program's start (the panel builds and styles its whole window before it connects) is no
// promise: under a sanitizer on a machine busy with other work it takes minutes. Only a
// program that is stuck runs this out.
inline constexpr std::chrono::minutes kStartPatience{5};

// Waits with the event loop turning, so queued signals, timers and process output are
// handled meanwhile.
template <class Predicate>
[[nodiscard]] bool waitFor(Predicate&& done, std::chrono::milliseconds within = kPatience) {
    return brisel::testing::waitUntil(std::forward<Predicate>(done), within, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    });
}

using brisel::testing::countOf;

// One program, standard output and error merged, started in the test's current folder with
// the test's environment (runtime folder, registry, data folder). `inChild` runs in the
// child between the fork and the exec (a limit, another user, a namespace).
class Program {
public:
    Program(const QString& path, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
            const std::function<void()>& inChild = {}) {
        if (inChild) {
            process_.setChildProcessModifier(inChild);
        }
        process_.setProgram(path);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setWorkingDirectory(QDir::currentPath());
        process_.setProcessEnvironment(environment);
        process_.start();
        process_.waitForStarted(10000);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // Everything the program has written so far.
    const std::string& output() {
        output_ += process_.readAll().toStdString();
        return output_;
    }
    bool printed(std::string_view part) { return output().find(part) != std::string::npos; }
    int countPrinted(std::string_view part) { return countOf(output(), part); }

    [[nodiscard]] bool waitForOutput(std::string_view part,
                                     std::chrono::milliseconds within = kPatience) {
        return waitFor([&] { return printed(part) || !running(); }, within) && printed(part);
    }
    // A line the program prints once it has come so far in its start.
    [[nodiscard]] bool waitForStart(std::string_view part) {
        return waitForOutput(part, kStartPatience);
    }

    // Sends the signal and reaps the program; true when it ended within the deadline.
    [[nodiscard]] bool signalAndWait(int signal, std::chrono::milliseconds within = kPatience) {
        if (running()) {
            ::kill(static_cast<pid_t>(pid()), signal);
        }
        return waitForExit(within);
    }
    [[nodiscard]] bool waitForExit(std::chrono::milliseconds within = kPatience) {
        const bool ended = waitFor([&] { return !running(); }, within);
        output();
        return ended;
    }
    // The exit status of a program that ended by itself; nullopt after a crash or a signal.
    std::optional<int> exitCode() const {
        if (process_.state() != QProcess::NotRunning ||
            process_.exitStatus() != QProcess::NormalExit) {
            return std::nullopt;
        }
        return process_.exitCode();
    }

private:
    QProcess process_;
    std::string output_;
};

// Runs a program to its end: its exit status (nullopt when it did not end normally) and
// its output.
struct Finished {
    std::optional<int> exitCode;
    std::string output;
};

inline Finished runToEnd(const QString& path, const QStringList& arguments) {
    Program program(path, arguments);
    const bool ended = program.waitForExit();
    return {ended ? program.exitCode() : std::nullopt, program.output()};
}

// A test with the simulated device as the brisel-busd program on its own runtime folder,
// and brisel-busctl to steer it. The in-process window of WindowTest is the panel where a
// test needs one.
class EndToEndTest : public window_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Two strips of each kind are enough for what these tests follow, and keep the
        // panel's build and recall short; the panel and its programs run from this folder.
        useSettings([](json& settings) {
            for (auto& [key, section] : settings.items()) {
                if (key.starts_with("0x")) {
                    shrinkToTwoStrips(section);
                }
            }
        });
        startDaemon();
        // The stored settings are what the device already runs at, as after an earlier
        // session: the panel's start-up sequence then has nothing to change (and no waits).
        writeUserFile("deviceSetting.json",
                      R"({"usb_buffer": "48", "audio_buffer": "512", "sampleRate": "48000",
                          "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "1"})");
    }

    void TearDown() override {
        hosts_.clear();
        WindowTest::TearDown();
        if (daemon_) {
            EXPECT_TRUE(daemon_->signalAndWait(SIGTERM)) << daemon_->output();
        }
        daemon_.reset();
    }

    static void shrinkToTwoStrips(json& section) {
        for (auto& [kind, strips] : section.items()) {
            strips["TOTAL"] = 2;
            for (const char* list : {"TRACKS", "MIC"}) {
                if (strips.contains(list)) {
                    json kept = json::object();
                    for (const char* index : {"0", "1"}) {
                        kept[index] = strips[list][index];
                    }
                    strips[list] = kept;
                }
            }
        }
    }

    void startDaemon(const QStringList& arguments = {}) {
        daemon_ = std::make_unique<Program>(QStringLiteral(BRISEL_BUSD), arguments);
        ASSERT_TRUE(daemon_->waitForStart("brisel-busd: serving")) << daemon_->output();
    }

    Finished busctl(const QStringList& words) {
        return runToEnd(QStringLiteral(BRISEL_BUSCTL), words);
    }

    // The device's state as brisel-busctl reports it (an empty object when it cannot).
    json deviceState() {
        const Finished state = busctl({QStringLiteral("state")});
        EXPECT_EQ(state.exitCode, 0) << state.output;
        const json reply = json::parse(state.output, nullptr, /*allow_exceptions=*/false);
        return reply.is_object() && reply.contains("state") ? reply["state"] : json::object();
    }

    void registerDriver() {
        const Finished registered =
            runToEnd(QStringLiteral(BRISEL_ASIO_HOST),
                     {QStringLiteral("--register"), QStringLiteral("--driver"),
                      QStringLiteral(BRISEL_ASIO_DLL)});
        ASSERT_EQ(registered.exitCode, 0) << registered.output;
    }

    // asio-host with the driver registered; it stays with the test until the test ends.
    Program& startHost(const QStringList& arguments) {
        return *hosts_.emplace_back(
            std::make_unique<Program>(QStringLiteral(BRISEL_ASIO_HOST), arguments));
    }

    std::unique_ptr<Program> daemon_;
    std::vector<std::unique_ptr<Program>> hosts_;
};

} // namespace e2e
