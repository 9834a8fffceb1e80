// The single-instance guard and the start-up display rule.

#include "brisel/runtime.h"
#include "brisel/test_runtime.h"
#include "gui/uis/windows/main_window/SingleInstance.h"
#include "gui/uis/windows/main_window/startup.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Outcome = SingleInstanceGuard::Outcome;

// Names of this test's own, so parallel tests and a running panel are never disturbed.
struct GuardNames {
    QString semaphore = "test-sem-" + QUuid::createUuid().toString(QUuid::Id128);
    QString memory = "test-mem-" + QUuid::createUuid().toString(QUuid::Id128);
};

TEST(SingleInstance, aSecondGuardIsRefusedWhileTheFirstHoldsTheSegment) {
    const GuardNames names;
    SingleInstanceGuard first(names.semaphore, names.memory);
    ASSERT_EQ(first.acquire(), Outcome::acquired) << first.error().toStdString();
    SingleInstanceGuard second(names.semaphore, names.memory);
    EXPECT_EQ(second.acquire(), Outcome::anotherRuns);
    EXPECT_TRUE(second.error().isEmpty());
    EXPECT_FALSE(second.holds());
    EXPECT_TRUE(first.holds()); // the refused guard's cleanup left the first one's segment
}

TEST(SingleInstance, anExplicitDetachLetsTheNextGuardIn) {
    const GuardNames names;
    SingleInstanceGuard first(names.semaphore, names.memory);
    ASSERT_EQ(first.acquire(), Outcome::acquired) << first.error().toStdString();
    first.detach();
    SingleInstanceGuard next(names.semaphore, names.memory);
    EXPECT_EQ(next.acquire(), Outcome::acquired) << next.error().toStdString();
}

TEST(SingleInstance, aSegmentLeftByAKilledPanelDoesNotBlockTheNextStart) {
    const GuardNames names;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A panel that dies without detaching: the segment stays, with nobody attached.
        auto* leaked = new SingleInstanceGuard(names.semaphore, names.memory);
        ::_exit(leaked->acquire() == Outcome::acquired ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    SingleInstanceGuard next(names.semaphore, names.memory);
    EXPECT_EQ(next.acquire(), Outcome::acquired) << next.error().toStdString();
}

// Ways a runtime folder cannot take the segment's key file. Each makes the guard fail for
// root as well as for an ordinary user, unless the case says otherwise.
struct UnusableFolder {
    const char* name;
    // Spoils the folder for the key file of that name.
    std::function<void(const fs::path& runtime, const QString& memory)> spoil;
    // Run as an ordinary user (a forked child drops to one when the test runs as root).
    bool asOrdinaryUser = false;
    friend void PrintTo(const UnusableFolder& folder, std::ostream* out) { *out << folder.name; }
};

// A guard that cannot be made takes no segment and says why, naming where the key was to be.
void expectCannotBeMade(SingleInstanceGuard& guard, const fs::path& runtime) {
    EXPECT_EQ(guard.acquire(), Outcome::cannotBeMade);
    EXPECT_FALSE(guard.holds());
    EXPECT_NE(guard.error().toStdString().find(runtime.string()), std::string::npos)
        << guard.error().toStdString();
}

// The child's verdict as its exit status: 0 when the guard failed as it must.
int verdictAsOrdinaryUser(const fs::path& root, const fs::path& runtime, const GuardNames& names) {
    if (::geteuid() == 0) {
        constexpr uid_t nobody = 65534;
        for (const auto& entry : fs::recursive_directory_iterator(runtime)) {
            if (::lchown(entry.path().c_str(), nobody, nobody) != 0) {
                return 10;
            }
        }
        if (::chown(runtime.c_str(), nobody, nobody) != 0 || ::chmod(root.c_str(), 0711) != 0 ||
            ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            return 11;
        }
    }
    if (::chmod(runtime.c_str(), 0500) != 0) {
        return 12;
    }
    SingleInstanceGuard guard(names.semaphore, names.memory);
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
    const GuardNames names;
};

TEST_P(AGuardInAnUnusableFolder, isNotTakenForSuccess) {
    GetParam().spoil(runtime, names.memory);
    if (!GetParam().asOrdinaryUser) {
        SingleInstanceGuard guard(names.semaphore, names.memory);
        expectCannotBeMade(guard, runtime);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(verdictAsOrdinaryUser(temp.root(), runtime, names));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(runtime.c_str(), 0700); // the folder is removed afterwards
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken for success; 2: no reason or a wrong outcome";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AGuardInAnUnusableFolder,
    ::testing::Values(
        // The key's name is a link to nothing: the key file can be neither made nor read.
        UnusableFolder{"aLinkToNothingWhereTheKeyGoes",
                       [](const fs::path& runtime, const QString& memory) {
                           fs::create_symlink(runtime / "gone" / "key",
                                              runtime / memory.toStdString());
                       }},
        // A read-only folder, which root could still write.
        UnusableFolder{"aReadOnlyFolder", [](const fs::path&, const QString&) {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The failed guard leaves nothing that holds the next start back once the folder is mended.
TEST(SingleInstance, aFolderMendedAfterAFailedGuardLetsTheNextGuardIn) {
    const brisel::testing::TempRuntime temp;
    const fs::path runtime = brisel::runtime::runtimeDir();
    const GuardNames names;
    const fs::path key = runtime / names.memory.toStdString();
    fs::create_symlink(runtime / "gone" / "key", key);
    SingleInstanceGuard failed(names.semaphore, names.memory);
    ASSERT_EQ(failed.acquire(), Outcome::cannotBeMade);
    fs::remove(key);
    SingleInstanceGuard next(names.semaphore, names.memory);
    EXPECT_EQ(next.acquire(), Outcome::acquired) << next.error().toStdString();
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
