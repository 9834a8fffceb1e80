// The single-instance guard and the start-up display rule.

#include "gui/uis/windows/main_window/SingleInstance.h"
#include "gui/uis/windows/main_window/startup.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Names of this test's own, so parallel tests and a running panel are never disturbed.
struct GuardNames {
    QString semaphore = "test-sem-" + QUuid::createUuid().toString(QUuid::Id128);
    QString memory = "test-mem-" + QUuid::createUuid().toString(QUuid::Id128);
};

TEST(SingleInstance, aSecondGuardIsRefusedWhileTheFirstHoldsTheSegment) {
    const GuardNames names;
    SingleInstanceGuard first(names.semaphore, names.memory);
    ASSERT_TRUE(first.acquire());
    SingleInstanceGuard second(names.semaphore, names.memory);
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.holds());
    EXPECT_TRUE(first.holds()); // the refused guard's cleanup left the first one's segment
}

TEST(SingleInstance, anExplicitDetachLetsTheNextGuardIn) {
    const GuardNames names;
    SingleInstanceGuard first(names.semaphore, names.memory);
    ASSERT_TRUE(first.acquire());
    first.detach();
    SingleInstanceGuard next(names.semaphore, names.memory);
    EXPECT_TRUE(next.acquire());
}

TEST(SingleInstance, aSegmentLeftByAKilledPanelDoesNotBlockTheNextStart) {
    const GuardNames names;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A panel that dies without detaching: the segment stays, with nobody attached.
        auto* leaked = new SingleInstanceGuard(names.semaphore, names.memory);
        ::_exit(leaked->acquire() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    SingleInstanceGuard next(names.semaphore, names.memory);
    EXPECT_TRUE(next.acquire());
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
