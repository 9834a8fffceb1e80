// The apply sequence's own pauses, as the dialog waits them when nothing replaces its wait: a
// quit signal ends a pause at once and stays pending for the event loop, and a pause without
// one lasts its whole length.

#include "dialog_fixture.h"

#include "brisel/wait_until.h"
#include "gui/uis/windows/main_window/QuitSignals.h"

#include <QApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace {

using dialog_test::DialogTest;
using namespace std::chrono_literals;

// Far longer than any test run: a pause that does not end at the signal is plainly seen.
constexpr auto kLongPause = std::chrono::duration_cast<std::chrono::milliseconds>(30min);
// Only a pause that waits its length out (or a machine that is stuck) runs this out.
constexpr auto kPatience = 60s;

// Whether the thread is asleep in the kernel, from its state in /proc.
bool asleep(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

// One pause of the dialog's own wait on a thread of its own, so a pause that does not end
// fails the test instead of holding it: such a thread is left to end with the process.
class Pause {
public:
    Pause(std::function<void(std::chrono::milliseconds)> wait, std::chrono::milliseconds length)
        : state_(std::make_shared<State>()), ended_(state_->done.get_future()) {
        thread_ = std::thread([state = state_, wait = std::move(wait), length] {
            state->thread.store(::gettid());
            wait(length);
            state->done.set_value();
        });
    }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    ~Pause() {
        if (ended_.wait_for(0s) == std::future_status::ready) {
            thread_.join();
        } else {
            thread_.detach(); // it holds its own share of the state
        }
    }

    // Once the pause's thread sleeps: in its wait, or at worst just before it.
    bool asleepInItsWait() const {
        return brisel::testing::waitUntil(
            [this] {
                const pid_t thread = state_->thread.load();
                return thread != 0 && asleep(thread);
            },
            kPatience);
    }
    bool endsWithin(std::chrono::seconds patience) {
        return ended_.wait_for(patience) == std::future_status::ready;
    }

private:
    struct State {
        std::promise<void> done;
        std::atomic<pid_t> thread{0};
    };
    std::shared_ptr<State> state_;
    std::future<void> ended_;
    std::thread thread_;
};

enum class SignalComes { beforeThePause, duringThePause };

struct QuitCase {
    const char* name;
    int signal;
    SignalComes comes;
    friend void PrintTo(const QuitCase& quit, std::ostream* out) { *out << quit.name; }
};

// The wait a dialog has of its own, as the window's dialog keeps it (the fixture's dialog
// records its waits instead).
std::function<void(std::chrono::milliseconds)> ownWait() {
    return AudioSetting().wait;
}

class APause : public DialogTest {};
class APauseAtAQuitSignal : public APause, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(APauseAtAQuitSignal, endsAtAQuitSignalAndLeavesItPendingForTheLoop) {
    const QuitSignals quitSignals(*qApp); // its socket, with the signal's byte, goes with it
    if (GetParam().comes == SignalComes::beforeThePause) {
        ASSERT_EQ(::raise(GetParam().signal), 0);
    }
    Pause pause(ownWait(), kLongPause);
    if (GetParam().comes == SignalComes::duringThePause) {
        ASSERT_TRUE(pause.asleepInItsWait());
        ASSERT_EQ(::raise(GetParam().signal), 0);
    }
    EXPECT_TRUE(pause.endsWithin(kPatience))
        << "a " << kLongPause.count() << " ms pause did not end at the quit signal";
    EXPECT_TRUE(quitSignalPending()) << "the pause took the signal the event loop acts on";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, APauseAtAQuitSignal,
    ::testing::Values(QuitCase{"sigtermBefore", SIGTERM, SignalComes::beforeThePause},
                      QuitCase{"sigtermDuring", SIGTERM, SignalComes::duringThePause},
                      QuitCase{"sigintDuring", SIGINT, SignalComes::duringThePause}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a quit signal the device gets its whole pause, with the quit signals taken or not.
TEST_F(APause, withoutAQuitSignalLastsItsWholeLength) {
    constexpr auto length = 150ms;
    const auto wait = ownWait();
    for (const bool signalsTaken : {false, true}) {
        std::optional<QuitSignals> quitSignals;
        if (signalsTaken) {
            quitSignals.emplace(*qApp);
        }
        const auto started = std::chrono::steady_clock::now();
        wait(length);
        EXPECT_GE(std::chrono::steady_clock::now() - started, length)
            << (signalsTaken ? "with" : "without") << " the quit signals taken";
        EXPECT_FALSE(quitSignalPending());
    }
}

} // namespace
