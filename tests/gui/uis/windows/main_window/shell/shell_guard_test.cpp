// The single-instance guard and the start-up display rule.

#include "brisel/runtime.h"
#include "brisel/test_runtime.h"
#include "brisel/wait_until.h"
#include "gui/uis/windows/main_window/SingleInstance.h"
#include "gui/uis/windows/main_window/startup.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Outcome = SingleInstanceGuard::Outcome;

constexpr uid_t kNobody = 65534;

// A lock file name of this test's own, so parallel tests and a running panel are never
// disturbed.
QString uniqueLockName() {
    return "test-lock-" + QUuid::createUuid().toString(QUuid::Id128);
}

int exitStatusOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Each test on a runtime folder of its own.
class SingleInstance : public ::testing::Test {
protected:
    const brisel::testing::TempRuntime temp;
    const fs::path runtime = brisel::runtime::runtimeDir();
    const QString lockName = uniqueLockName();
};

TEST_F(SingleInstance, aSecondGuardIsRefusedWhileTheFirstHoldsTheLock) {
    SingleInstanceGuard first(lockName);
    ASSERT_EQ(first.acquire(), Outcome::acquired) << first.error().toStdString();
    SingleInstanceGuard second(lockName);
    EXPECT_EQ(second.acquire(), Outcome::anotherRuns);
    EXPECT_TRUE(second.error().isEmpty());
    EXPECT_FALSE(second.holds());
    EXPECT_TRUE(first.holds()); // the refused guard left the first one's lock alone
    SingleInstanceGuard third(lockName);
    EXPECT_EQ(third.acquire(), Outcome::anotherRuns);
}

TEST_F(SingleInstance, anExplicitDetachLetsTheNextGuardIn) {
    SingleInstanceGuard first(lockName);
    ASSERT_EQ(first.acquire(), Outcome::acquired) << first.error().toStdString();
    first.detach();
    EXPECT_FALSE(first.holds());
    SingleInstanceGuard next(lockName);
    EXPECT_EQ(next.acquire(), Outcome::acquired) << next.error().toStdString();
}

TEST_F(SingleInstance, aLockHeldByAKilledPanelDoesNotBlockTheNextStart) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A panel that dies outright, its guard still held.
        SingleInstanceGuard guard(lockName);
        if (guard.acquire() == Outcome::acquired) {
            ::raise(SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child took no lock";

    SingleInstanceGuard next(lockName);
    EXPECT_EQ(next.acquire(), Outcome::acquired) << next.error().toStdString();
}

// A program the panel starts gets no share of the lock: once the panel lets go, the next
// panel starts though the program still runs.
TEST_F(SingleInstance, aProgramStartedMeanwhileDoesNotHoldTheLockPastThePanel) {
    SingleInstanceGuard first(lockName);
    ASSERT_EQ(first.acquire(), Outcome::acquired) << first.error().toStdString();
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The program has replaced the fork's image once its command line is sleep's.
    const bool execed = brisel::testing::waitUntil([&] {
        std::ifstream line("/proc/" + std::to_string(program) + "/cmdline");
        std::string name;
        return std::getline(line, name, '\0') && name == "sleep";
    });
    first.detach();
    SingleInstanceGuard next(lockName);
    const Outcome outcome = next.acquire();
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_TRUE(execed);
    EXPECT_EQ(outcome, Outcome::acquired) << next.error().toStdString();
}

// Another user's guard lives in that user's own runtime folder: it is taken while this
// user's guard is held, and this one is not disturbed by it.
TEST_F(SingleInstance, anotherUsersGuardIsTakenWhileOneIsHeld) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    SingleInstanceGuard mine;
    ASSERT_EQ(mine.acquire(), Outcome::acquired) << mine.error().toStdString();
    const fs::path theirs = temp.root() / "nobody-run";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chmod(temp.root().c_str(), 0711) != 0 || ::setgroups(0, nullptr) != 0 ||
            ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(10);
        }
        ::setenv("BRISEL_RUNTIME_DIR", theirs.c_str(), 1);
        SingleInstanceGuard guard;
        const Outcome outcome = guard.acquire();
        ::_exit(outcome == Outcome::acquired ? 0 : outcome == Outcome::anotherRuns ? 1 : 2);
    }
    const int verdict = exitStatusOf(child);
    // Only the root folder was opened to the child; the other user's tree goes with it.
    ::chmod(temp.root().c_str(), 0700);
    EXPECT_EQ(verdict, 0) << "1: refused as a second panel; 2: could not be made";
    EXPECT_TRUE(mine.holds());
    SingleInstanceGuard second;
    EXPECT_EQ(second.acquire(), Outcome::anotherRuns);
}

// Ways a runtime folder cannot take the lock file. Each makes the guard fail for root as
// well as for an ordinary user, unless the case says otherwise.
struct UnusableFolder {
    const char* name;
    // Spoils the folder for the lock file of that name.
    std::function<void(const fs::path& runtime, const QString& lockName)> spoil;
    // Run as an ordinary user (a forked child drops to one when the test runs as root).
    bool asOrdinaryUser = false;
    friend void PrintTo(const UnusableFolder& folder, std::ostream* out) { *out << folder.name; }
};

// A guard that cannot be made takes no lock and says why, naming where the lock was to be.
void expectCannotBeMade(SingleInstanceGuard& guard, const fs::path& runtime) {
    EXPECT_EQ(guard.acquire(), Outcome::cannotBeMade);
    EXPECT_FALSE(guard.holds());
    EXPECT_NE(guard.error().toStdString().find(runtime.string()), std::string::npos)
        << guard.error().toStdString();
}

// The child's verdict as its exit status: 0 when the guard failed as it must.
int verdictAsOrdinaryUser(const fs::path& root, const fs::path& runtime, const QString& lockName) {
    if (::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(runtime)) {
            if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
                return 10;
            }
        }
        if (::chown(runtime.c_str(), kNobody, kNobody) != 0 || ::chmod(root.c_str(), 0711) != 0 ||
            ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            return 11;
        }
    }
    if (::chmod(runtime.c_str(), 0500) != 0) {
        return 12;
    }
    SingleInstanceGuard guard(lockName);
    const Outcome outcome = guard.acquire();
    const bool named = guard.error().toStdString().find(runtime.string()) != std::string::npos;
    return outcome == Outcome::cannotBeMade && !guard.holds() && named ? 0
           : outcome == Outcome::acquired                              ? 1
                                                                       : 2;
}

class AGuardInAnUnusableFolder : public ::testing::TestWithParam<UnusableFolder> {
protected:
    brisel::testing::TempRuntime temp;
    const fs::path runtime = brisel::runtime::runtimeDir();
    const QString lockName = uniqueLockName();
};

TEST_P(AGuardInAnUnusableFolder, isNotTakenForSuccess) {
    GetParam().spoil(runtime, lockName);
    if (!GetParam().asOrdinaryUser) {
        SingleInstanceGuard guard(lockName);
        expectCannotBeMade(guard, runtime);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(verdictAsOrdinaryUser(temp.root(), runtime, lockName));
    }
    const int verdict = exitStatusOf(child);
    ::chmod(runtime.c_str(), 0700); // the folder is removed afterwards
    EXPECT_EQ(verdict, 0) << "1: taken for success; 2: no reason or a wrong outcome";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AGuardInAnUnusableFolder,
    ::testing::Values(
        // The lock's name is a link to nothing: the lock file can be neither made nor read.
        UnusableFolder{"aLinkToNothingWhereTheLockGoes",
                       [](const fs::path& runtime, const QString& lockName) {
                           fs::create_symlink(runtime / "gone" / "key",
                                              runtime / lockName.toStdString());
                       }},
        // The lock's name is a folder, which cannot be opened for writing.
        UnusableFolder{"aFolderWhereTheLockGoes",
                       [](const fs::path& runtime, const QString& lockName) {
                           fs::create_directory(runtime / lockName.toStdString());
                       }},
        // A read-only folder, which root could still write.
        UnusableFolder{"aReadOnlyFolder", [](const fs::path&, const QString&) {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The failed guard leaves nothing that holds the next start back once the folder is mended.
TEST_F(SingleInstance, aFolderMendedAfterAFailedGuardLetsTheNextGuardIn) {
    const fs::path lock = runtime / lockName.toStdString();
    fs::create_symlink(runtime / "gone" / "key", lock);
    SingleInstanceGuard failed(lockName);
    ASSERT_EQ(failed.acquire(), Outcome::cannotBeMade);
    fs::remove(lock);
    SingleInstanceGuard next(lockName);
    EXPECT_EQ(next.acquire(), Outcome::acquired) << next.error().toStdString();
}

// The lock's name is a link to a file that is there: the guard neither locks that file nor
// writes it, whoever could have planted the link.
TEST_F(SingleInstance, aLinkWhereTheLockGoesIsNotFollowedToTheFileItNames) {
    const fs::path target = temp.root() / "someone-elses-file";
    std::ofstream(target) << "kept";
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    fs::create_symlink(target, runtime / lockName.toStdString());
    SingleInstanceGuard guard(lockName);
    expectCannotBeMade(guard, runtime);
    // Another open of the file would not get the lock while the guard held it.
    const brisel::wire::UniqueFd file(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    EXPECT_EQ(::flock(file.get(), LOCK_EX | LOCK_NB), 0) << "the guard locked the link's target";
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_TRUE(fs::is_symlink(runtime / lockName.toStdString()));
}

// Only the user reads or writes the lock file, whatever the umask.
TEST_F(SingleInstance, theLockFileIsTheUsersAloneWhateverTheUmask) {
    const mode_t saved = ::umask(0);
    SingleInstanceGuard guard(lockName);
    const Outcome outcome = guard.acquire();
    ::umask(saved);
    ASSERT_EQ(outcome, Outcome::acquired) << guard.error().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat((runtime / lockName.toStdString()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A lock file of another user's, which a folder open to others would let them plant: its
// holder could keep every panel of this user from starting.
TEST_F(SingleInstance, aLockFileOfAnotherUserIsNotTaken) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    const fs::path lock = runtime / lockName.toStdString();
    std::ofstream{lock};
    ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);
    SingleInstanceGuard guard(lockName);
    expectCannotBeMade(guard, runtime);
    EXPECT_NE(guard.error().toStdString().find("owned by another user"), std::string::npos)
        << guard.error().toStdString();
}

// The folder the guard keeps its lock in, as the user's environment names it. The guard
// makes no more of the runtime tree than its lock needs, and leaves the mode of a folder
// it did not make alone: the tree is the device's to make.
struct GuardFolder {
    const char* name;
    // Prepares the folder (or leaves it missing).
    std::function<void(const fs::path& folder)> prepare;
    mode_t modeAfter;
    friend void PrintTo(const GuardFolder& folder, std::ostream* out) { *out << folder.name; }
};

class AGuardsFolder : public ::testing::TestWithParam<GuardFolder> {
protected:
    const brisel::testing::TempRuntime temp;
    const fs::path folder = temp.root() / "home";
    const QString lockName = uniqueLockName();
};

TEST_P(AGuardsFolder, getsTheLockAndNothingElse) {
    GetParam().prepare(folder);
    ::setenv("BRISEL_RUNTIME_DIR", folder.c_str(), 1);
    const mode_t saved = ::umask(0);
    SingleInstanceGuard guard(lockName);
    const Outcome outcome = guard.acquire();
    ::umask(saved);
    ASSERT_EQ(outcome, Outcome::acquired) << guard.error().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, GetParam().modeAfter);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{lockName.toStdString()});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AGuardsFolder,
    ::testing::Values(
        // A folder of the user's, such as the home folder, readable by others.
        GuardFolder{"anExistingFolderKeepsItsMode",
                    [](const fs::path& folder) {
                        fs::create_directory(folder);
                        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
                    },
                    0755},
        // No device has run yet: the guard makes the folder, for the user alone.
        GuardFolder{"aMissingFolderIsMadePrivate", [](const fs::path&) {}, 0700}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the folder itself cannot be used, the guard is not made and says why.
TEST(AGuardsFolderThatCannotBeUsed, isRefusedWithItsReason) {
    const brisel::testing::TempRuntime temp;
    const fs::path folder = temp.root() / "home";
    ::setenv("BRISEL_RUNTIME_DIR", folder.c_str(), 1);
    std::ofstream{folder};
    SingleInstanceGuard guard(uniqueLockName());
    EXPECT_EQ(guard.acquire(), Outcome::cannotBeMade);
    EXPECT_EQ(guard.error().toStdString(),
              "Runtime folder " + folder.string() + " is not a folder");
    if (::geteuid() != 0) {
        return; // another user's folder needs root to make
    }
    fs::remove(folder);
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(guard.acquire(), Outcome::cannotBeMade);
    EXPECT_EQ(guard.error().toStdString(), "Runtime folder " + folder.string() +
                                               " is owned by another user; refusing to use it");
    EXPECT_FALSE(guard.holds());
}

struct ScaleCase {
    int width;
    int height;
    std::string factor;
    std::string line;
};

class DisplayClass : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(DisplayClass, needsBothDimensionsOfAClass) {
    const auto& [width, height, factor, line] = GetParam();
    const DisplayScale scale = displayScaleFor(width, height);
    EXPECT_EQ(scale.factor, factor);
    EXPECT_EQ(scale.line, line);
}

const std::string k4K = "4K display detected. QT_SCALE_FACTOR set to 2.";
const std::string k2K = "2K display detected. QT_SCALE_FACTOR set to 1.5.";
const std::string kStandard = "Standard display detected. QT_SCALE_FACTOR set to 1.";

INSTANTIATE_TEST_SUITE_P(Screens, DisplayClass,
                         ::testing::Values(ScaleCase{3840, 2160, "2", k4K},
                                           ScaleCase{3840, 2159, "1.5", k2K},
                                           ScaleCase{5120, 1440, "1.5", k2K},
                                           ScaleCase{2560, 1440, "1.5", k2K},
                                           ScaleCase{2559, 1440, "1", kStandard},
                                           ScaleCase{1920, 1080, "1", kStandard}));

TEST(DisplayScaleEnvironment, setsTheFactorAndNinetySixDpiAndPrintsTheLine) {
    ::testing::internal::CaptureStdout();
    applyDisplayScale(3840, 2160);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), k4K + "\n");
    EXPECT_STREQ(std::getenv("QT_SCALE_FACTOR"), "2");
    EXPECT_STREQ(std::getenv("QT_FONT_DPI"), "96");
    applyDisplayScale(800, 600);
    EXPECT_STREQ(std::getenv("QT_SCALE_FACTOR"), "1");
    EXPECT_STREQ(std::getenv("QT_FONT_DPI"), "96");
    ::unsetenv("QT_SCALE_FACTOR");
    ::unsetenv("QT_FONT_DPI");
}

} // namespace
