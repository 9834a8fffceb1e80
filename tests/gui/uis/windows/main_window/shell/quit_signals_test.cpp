// The quit signals' actions: a SIGHUP ignored from the start stays ignored while the panel
// runs, and each signal's action is given back as it was, whatever it was.

#include "gui/uis/windows/main_window/QuitSignals.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <tuple>

namespace {

// Runs SIGHUP, SIGINT and SIGTERM each against four earlier actions, twelve cases in all. The
// fixture saves the process's own action, the test installs the case's action over it, and a
// QuitSignals object then lives for one inner scope. What sigaction reports before, during and
// after that scope is compared by sameAction.
void customHandler(int) {}
void customInfoHandler(int, siginfo_t*, void*) {}

struct Disposition {
    const char* name;
    struct sigaction action;
    // GoogleTest finds this by argument-dependent lookup and prints the name in failures instead
    // of the raw bytes.
    friend void PrintTo(const Disposition& disposition, std::ostream* out) {
        *out << disposition.name;
    }
};

struct sigaction withHandler(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    return action;
}

// SA_SIGINFO makes sa_sigaction the valid handler member. The extra flag and the two masked
// signals make the case fail if only the handler were given back.
struct sigaction withInfoHandler() {
    struct sigaction action {};
    action.sa_sigaction = customInfoHandler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR1);
    sigaddset(&action.sa_mask, SIGQUIT);
    return action;
}

const Disposition kDispositions[] = {
    {"ignored", withHandler(SIG_IGN, 0)},
    {"default", withHandler(SIG_DFL, 0)},
    {"aHandler", withHandler(customHandler, SA_RESTART)},
    {"aHandlerWithInfoAndAMask", withInfoHandler()},
};

struct sigaction current(int signal) {
    struct sigaction action {};
    // A null new action only queries, so reading changes nothing.
    EXPECT_EQ(::sigaction(signal, nullptr, &action), 0);
    return action;
}

::testing::AssertionResult sameAction(const struct sigaction& a, const struct sigaction& b) {
    // The two handler members may share storage, so the flag decides which one is meaningful to
    // read.
    const bool info = (a.sa_flags & SA_SIGINFO) != 0;
    if (info ? a.sa_sigaction != b.sa_sigaction : a.sa_handler != b.sa_handler) {
        return ::testing::AssertionFailure() << "another handler";
    }
    if (a.sa_flags != b.sa_flags) {
        return ::testing::AssertionFailure() << "flags " << a.sa_flags << " against " << b.sa_flags;
    }
    // Masks are compared by membership, since sigset_t has no equality operator and may hold
    // unused bits.
    for (int signal = 1; signal < SIGRTMAX; ++signal) {
        if (sigismember(&a.sa_mask, signal) != sigismember(&b.sa_mask, signal)) {
            return ::testing::AssertionFailure() << "the mask differs at signal " << signal;
        }
    }
    return ::testing::AssertionSuccess();
}

class QuitSignalActions : public ::testing::TestWithParam<std::tuple<int, Disposition>> {
protected:
    void SetUp() override { ASSERT_EQ(::sigaction(signal(), nullptr, &saved_), 0); }
    // GoogleTest calls this even after a failed ASSERT in the body, so the next case starts from
    // the process's own action.
    void TearDown() override { ::sigaction(signal(), &saved_, nullptr); }

    static int signal() { return std::get<0>(GetParam()); }
    static const Disposition& disposition() { return std::get<1>(GetParam()); }

private:
    struct sigaction saved_ {};
};

TEST_P(QuitSignalActions, areGivenBackAsTheyWereBefore) {
    ASSERT_EQ(::sigaction(signal(), &disposition().action, nullptr), 0);
    // Read back rather than taken from the parameter, because the system may report flags beyond
    // those that were set.
    const struct sigaction before = current(signal());
    {
        const QuitSignals quitSignals(*qApp);
        const struct sigaction during = current(signal());
        // Only SIGHUP has this exception: an ignored SIGINT or SIGTERM must still be taken over.
        if (signal() == SIGHUP && before.sa_handler == SIG_IGN) {
            // nohup: the panel was asked to outlive its terminal.
            EXPECT_TRUE(sameAction(during, before)) << "SIGHUP is no longer ignored";
        } else {
            EXPECT_FALSE(sameAction(during, before)) << "the panel did not take the signal";
        }
    }
    // The inner scope has ended, so the QuitSignals destructor has already run.
    EXPECT_TRUE(sameAction(current(signal()), before));
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    }
    return std::to_string(signal);
}

INSTANTIATE_TEST_SUITE_P(Dispositions, QuitSignalActions,
                         ::testing::Combine(::testing::Values(SIGHUP, SIGINT, SIGTERM),
                                            ::testing::ValuesIn(kDispositions)),
                         [](const auto& info) {
                             // Gives names such as SIGHUP_ignored; GoogleTest needs them unique
                             // and made of letters, digits and underscores.
                             return signalName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
