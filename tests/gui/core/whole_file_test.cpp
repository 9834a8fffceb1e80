// The last two steps of a whole-file write fail: the sync of the data, or the commit that
// renames the new file over the old one. The write says so and leaves the old file, or no
// file where there was none, with no temporary file behind.

#include "config_fixture.h"
#include "gui/core/WholeFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

using brisel::WholeFileSteps;
using brisel::testing::readBytes;
using brisel::testing::writeBytes;
namespace fs = std::filesystem;

enum class Step { sync, commit };

struct FailingStep {
    const char* name;
    Step step;
    bool oldFile; // a file is there before the write
};

void PrintTo(const FailingStep& param, std::ostream* out) {
    *out << param.name;
}

class StepThatFails : public ::testing::TestWithParam<FailingStep> {
protected:
    void TearDown() override { brisel::wholeFileSteps() = WholeFileSteps::real(); }

    // Makes the step of this case fail; given_ keeps the reason it gave.
    void failTheStep() {
        WholeFileSteps& steps = brisel::wholeFileSteps();
        if (GetParam().step == Step::sync) {
            steps.sync = [this](const QString&, int) {
                ++reached_;
                return given_ = QStringLiteral("Input/output error");
            };
            return;
        }
        // The real commit of a write given up: Qt's own failure, with no rename made.
        steps.commit = [this](const QString& path, QSaveFile& file) {
            ++reached_;
            file.cancelWriting();
            return given_ = WholeFileSteps::real().commit(path, file);
        };
    }

    brisel::testing::TempRuntime root_;
    int reached_ = 0;
    std::optional<QString> given_;
};

TEST_P(StepThatFails, isReportedAndLeavesTheOldFile) {
    const fs::path file = root_.root() / "channels.json";
    if (GetParam().oldFile) {
        writeBytes(file, R"({"old": true})");
    }
    const QString path = QString::fromStdString(file.string());
    failTheStep();

    try {
        brisel::writeWholeFile(path, R"({"new": true})");
        ADD_FAILURE() << "the write was reported as done";
    } catch (const brisel::FileWriteError& error) {
        ASSERT_TRUE(given_.has_value()) << "the step did not fail";
        EXPECT_EQ(std::string(error.what()),
                  "Cannot write " + file.string() + ": " + given_->toStdString());
    }
    EXPECT_EQ(reached_, 1);
    if (GetParam().oldFile) {
        EXPECT_EQ(readBytes(file), R"({"old": true})");
    } else {
        EXPECT_FALSE(fs::exists(file));
    }
    for (const auto& entry : fs::directory_iterator(root_.root())) {
        EXPECT_EQ(entry.path(), file) << "no temporary file is left behind";
    }

    brisel::wholeFileSteps() = WholeFileSteps::real();
    brisel::writeWholeFile(path, R"({"new": true})");
    EXPECT_EQ(readBytes(file), R"({"new": true})") << "the real steps write it";
}

INSTANTIATE_TEST_SUITE_P(Steps, StepThatFails,
                         ::testing::Values(FailingStep{"syncOverAnOldFile", Step::sync, true},
                                           FailingStep{"syncOfANewFile", Step::sync, false},
                                           FailingStep{"commitOverAnOldFile", Step::commit, true},
                                           FailingStep{"commitOfANewFile", Step::commit, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both ends of a pipe, closed when the test ends.
class Pipe {
public:
    Pipe() { ok_ = ::pipe(ends_) == 0; }
    ~Pipe() {
        if (ok_) {
            ::close(ends_[0]);
            ::close(ends_[1]);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool ok() const { return ok_; }
    int writeEnd() const { return ends_[1]; }

private:
    int ends_[2] = {-1, -1};
    bool ok_ = false;
};

// The real sync asks the system: a descriptor it cannot sync (a pipe) is a failure with the
// system's reason, not data reported as on disk.
TEST(RealSyncStep, reportsASyncTheSystemRefuses) {
    const Pipe pipe;
    ASSERT_TRUE(pipe.ok()) << std::strerror(errno);
    const std::optional<QString> reason =
        WholeFileSteps::real().sync(QStringLiteral("pipe"), pipe.writeEnd());
    ASSERT_TRUE(reason.has_value()) << "the refused sync was reported as done";
    EXPECT_EQ(reason->toStdString(), std::strerror(EINVAL));
}

} // namespace
