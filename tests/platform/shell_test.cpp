/*
 * Checks that shell commands, program starts, a broadcast message and message boxes get fixed
 * answers, while stderr and a shared record show what was asked for. Each test captures stderr,
 * makes its calls, then compares the printed text and brisel::shell::record() with what went in.
 * The record outlives a single test, so it has to be cleared around each one: the Shell fixture
 * does that in its set-up and tear-down, and the message box test does it in its own body.
 */
#include <windows.h>

#include "brisel/test_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The temporary runtime is a member, so it is there before SetUp runs and goes only after
// TearDown.
class Shell : public ::testing::Test {
protected:
    void SetUp() override { brisel::shell::clearRecord(); }
    void TearDown() override { brisel::shell::clearRecord(); }
    brisel::testing::TempRuntime temp;
};

TEST_F(Shell, commandsAreRecordedAndPrintedButNeverRun) {
    // The marker file is the evidence: if anything executed the touch command, it would exist
    // afterwards.
    const auto marker = temp.root() / "ran";
    const std::string command = "touch " + marker.string();
    ::testing::internal::CaptureStderr();
    // The answer is 0 although nothing ran, so a caller carries on as after a success.
    EXPECT_EQ(brisel::shell::run("taskkill /f /im explorer.exe && start explorer.exe"), 0);
    EXPECT_EQ(brisel::shell::run(command), 0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("taskkill /f /im explorer.exe && start explorer.exe"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Both the text and the order of the calls are kept, one entry for each call.
    EXPECT_EQ(
        brisel::shell::record().commands,
        (std::vector<std::string>{"taskkill /f /im explorer.exe && start explorer.exe", command}));
    brisel::shell::clearRecord();
    EXPECT_TRUE(brisel::shell::record().commands.empty());
}

TEST_F(Shell, programsGetTheirArgumentsUnsplitAndAreNeverRun) {
    const auto marker = temp.root() / "ran";
    // An argument holding interpreter syntax must stay one argument and never reach a shell.
    const std::string hostile = "x && touch " + marker.string() + "; echo $(id)";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(brisel::shell::run("taskkill", {"/f", "/im", "explorer.exe"}), 0);
    EXPECT_EQ(brisel::shell::run("explorer.exe", {}), 0);
    EXPECT_EQ(brisel::shell::run("touch", {hostile}), 0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Each argument is printed in its own quotes, which shows where one ends; a program without
    // arguments prints an empty pair of brackets.
    EXPECT_NE(printed.find("shell program (not run): taskkill [\"/f\", \"/im\", \"explorer.exe\"]"),
              std::string::npos);
    EXPECT_NE(printed.find("shell program (not run): explorer.exe []"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(marker));
    const auto record = brisel::shell::record();
    // The overload with an argument list fills programs and leaves commands alone.
    EXPECT_TRUE(record.commands.empty());
    EXPECT_EQ(record.programs,
              (std::vector<brisel::shell::ProgramRun>{{"taskkill", {"/f", "/im", "explorer.exe"}},
                                                      {"explorer.exe", {}},
                                                      {"touch", {hostile}}}));
    brisel::shell::clearRecord();
    EXPECT_TRUE(brisel::shell::record().programs.empty());
}

TEST_F(Shell, broadcastDeviceChangeIsRecorded) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(PostMessageW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0));
    EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
    const auto messages = brisel::shell::record().messages;
    // An assertion, because indexing an empty list below would be undefined.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].window, HWND_BROADCAST);
    EXPECT_EQ(messages[0].message, WM_DEVICECHANGE);
    EXPECT_EQ(messages[0].wParam, DBT_DEVNODES_CHANGED);
    EXPECT_EQ(messages[0].lParam, 0);
}

// The flags given to MessageBoxA and the button id it should answer with.
struct BoxCase {
    UINT type;
    int result;
};

class MessageBoxes : public ::testing::TestWithParam<BoxCase> {};

// This suite does not use the Shell fixture. The clear at the start also covers a run that a
// failed assertion ended before the clear at the end.
TEST_P(MessageBoxes, printAndAnswerTheirDefaultButton) {
    brisel::shell::clearRecord();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Register Server failed ! (-101)", "Brisel Audio Driver",
                          GetParam().type),
              GetParam().result);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "[Brisel Audio Driver] Register Server failed ! (-101)"),
              std::string::npos);
    const auto boxes = brisel::shell::record().messageBoxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Brisel Audio Driver");
    EXPECT_EQ(boxes[0].result, GetParam().result);
    brisel::shell::clearRecord();
}

// The default button goes by position: Yes, No, Cancel with MB_DEFBUTTON3 gives IDCANCEL, and
// without such a flag the first button answers.
INSTANTIATE_TEST_SUITE_P(Types, MessageBoxes,
                         ::testing::Values(BoxCase{MB_OK, IDOK}, BoxCase{MB_OKCANCEL, IDOK},
                                           BoxCase{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                                           BoxCase{MB_YESNO | MB_ICONQUESTION, IDYES},
                                           BoxCase{MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                                           BoxCase{MB_RETRYCANCEL, IDRETRY},
                                           BoxCase{MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) {
                             // Test names must be unique, and the flags differ in each case:
                             // MB_OKCANCEL | MB_DEFBUTTON2 is 1 + 256, hence type257.
                             return "type" + std::to_string(info.param.type);
                         });

} // namespace
