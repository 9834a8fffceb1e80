// The tray icon: its menu, the left click, the shell commands and the preset actions, with
// the folder dialog and the message boxes answered by the test.

#include "gui/core/Settings.h"
#include "gui/uis/windows/main_window/trayIcon.h"
#include "shell_test_support.h"
#include "window/window_fixture.h"

#include <windows.h>

#include <QMenu>

using namespace window_test;
using shell_test::countOf;

namespace {

// Holds one message box the tray asked for. The box is recorded rather than opened, so no test
// blocks on a modal dialog.
struct Shown {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Fixture that swaps the tray's outside effects for counters and lists. A test sets up files and
// `answer`, triggers a menu action, and checks the results on the very next lines, because the
// actions finish inside `trigger()`.
class Tray : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The tray is built after the base fixture is ready and, in TearDown, destroyed before the
        // base goes down. The hooks below capture `this`, so they must not run after the fixture
        // is gone.
        tray = std::make_unique<TrayIcon>();
        tray->windowReload = [this] { ++reloads; };
        tray->trayShow = [this] { ++shows; };
        tray->showMessage = [this](QMessageBox::Icon icon, const QString& title,
                                   const QString& text) {
            shown.push_back({icon, title, text});
        };
        // The caption is recorded even when the answer is empty, so a test can tell a cancelled
        // dialog from one that was never opened.
        tray->askFolder = [this](const QString& caption) {
            captions.push_back(caption);
            return answer;
        };
    }
    void TearDown() override {
        tray.reset();
        WindowTest::TearDown();
    }

    fs::path folder(const std::string& name) {
        const fs::path path = runtime_.root() / name;
        fs::create_directories(path);
        return path;
    }

    std::unique_ptr<TrayIcon> tray;
    // The folder the dialog returns; left empty, it stands for a cancelled dialog.
    QString answer;
    std::vector<QString> captions;
    std::vector<Shown> shown;
    int reloads = 0;
    int shows = 0;
};

TEST_F(Tray, menuHoldsTheEightEntriesInOrderWithTheirTexts) {
    // Comparing the whole list pins the count and order as well as the texts, including the double
    // space in the refresh entry.
    QStringList texts;
    for (QAction* action : tray->trayMenu->actions()) {
        texts << action->text();
    }
    EXPECT_EQ(texts, (QStringList{"&Quit", "&Setting", "&Show", "&Load Preset", "&Factory Preset",
                                  "&Save Preset", "&Refresh  Device List", "&Open Win Sound"}));
    EXPECT_EQ(tray->tray->contextMenu(), tray->trayMenu);
    EXPECT_EQ(tray->tray->toolTip(), "Brisel Mixer");
}

TEST_F(Tray, hooksSetAfterConstructionAreTheOnesThatRun) {
    int exits = 0;
    // The fixture has already built the tray here, so a copy of the hook taken in the constructor
    // would leave `exits` at 0.
    tray->trayExit = [&] { ++exits; };
    tray->quitAction->trigger();
    EXPECT_EQ(exits, 1);
}

TEST_F(Tray, everyActivationPrintsOnlyALeftClickShows) {
    StdoutCapture output;
    tray->click_action(QSystemTrayIcon::Context);
    EXPECT_EQ(shows, 0);
    tray->click_action(QSystemTrayIcon::Trigger);
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(countOf(output.text(), "点击！！\n"), 2);
}

TEST_F(Tray, shellCommandsAreProgramsWithArgumentListsNeverAnInterpreterLine) {
    // The record is reached through free functions, not the fixture, so entries from earlier
    // activity are dropped first.
    brisel::shell::clearRecord();
    tray->freshExplorerAction->trigger();
    tray->openWinSoundAction->trigger();
    const auto record = brisel::shell::record();
    EXPECT_TRUE(record.commands.empty());
    // Refreshing accounts for two programs, ending the explorer and then starting it, and the
    // sound entry for one. The size must hold before the indexing below.
    ASSERT_EQ(record.programs.size(), 3u);
    EXPECT_EQ(record.programs[0],
              (brisel::shell::ProgramRun{"taskkill", {"/f", "/im", "explorer.exe"}}));
    EXPECT_EQ(record.programs[1], (brisel::shell::ProgramRun{"explorer.exe", {}}));
    EXPECT_EQ(record.programs[2], (brisel::shell::ProgramRun{"control", {"mmsys.cpl"}}));
}

TEST_F(Tray, savePresetCopiesTheUserFilesAndSaysSoEvenWhenNothingWasCopied) {
    const fs::path target = folder("saved");
    answer = QString::fromStdString(target);
    StdoutCapture quiet;
    tray->savePresetAction->trigger(); // no user folder yet
    writeUserFile("pannel.json", "{}");
    tray->savePresetAction->trigger();
    EXPECT_TRUE(fs::exists(target / "pannel.json"));
    // Two saves give two boxes: the first had nothing to copy and still reported.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].icon, QMessageBox::Information);
    EXPECT_EQ(shown[1].title, "Success");
    EXPECT_EQ(shown[1].text, "Save Preset Success");
    EXPECT_EQ(captions.front(), "Select  Directory");
}

TEST_F(Tray, cancelledFolderDialogsChangeNothing) {
    answer.clear();
    tray->savePresetAction->trigger();
    tray->loadPresetAction->trigger();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(captions, (std::vector<QString>{"Select  Directory", "Select Directory"}));
}

TEST_F(Tray, loadPresetWithoutALowerCaseJsonEntryWarnsAndKeepsTheTray) {
    const fs::path source = folder("upper");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tray looks at it.
    std::ofstream(source / "a.JSON") << "{}";
    answer = QString::fromStdString(source);
    tray->loadPresetAction->trigger();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "No Right json file in the folder");
    EXPECT_EQ(reloads, 0);
    // The refusal comes before the teardown, so the icon is still there.
    EXPECT_NE(tray->tray, nullptr);
}

TEST_F(Tray, loadPresetReplacesTheUserFilesThenTearsDownAndReloads) {
    writeUserFile("channels.json", R"({"old": true})");
    const fs::path source = folder("preset");
    std::ofstream(source / "channels.json") << R"({"new": true})";
    answer = QString::fromStdString(source);
    StdoutCapture quiet;
    tray->loadPresetAction->trigger();
    // The file is replaced whole, not merged: the `old` key is gone.
    EXPECT_EQ(userFile("channels.json"), (json{{"new", true}}));
    EXPECT_EQ(reloads, 1);
    // Loading drops the icon and empties the menu, but the menu object itself remains and can
    // still be queried.
    EXPECT_EQ(tray->tray, nullptr);
    EXPECT_TRUE(tray->trayMenu->actions().isEmpty());
}

TEST_F(Tray, aFolderNamedLikeAJsonFilePassesTheCheckCopiesNothingAndStillReloads) {
    const fs::path source = folder("only-a-folder");
    // A directory whose name ends in `.json` satisfies the name check, while the copy passes over
    // it. The result is a reload without a warning and without a new entry in the user folder.
    fs::create_directories(source / "x.json");
    answer = QString::fromStdString(source);
    StdoutCapture quiet;
    tray->loadPresetAction->trigger();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(fs::exists(userSettings() / "x.json"));
}

TEST_F(Tray, factoryPresetCopiesTheApplicationFilesWithoutAsking) {
    writeUserFile("pannel.json", R"({"user": 1})");
    StdoutCapture quiet;
    tray->factoryPresetAction->trigger();
    // No caption means that the folder dialog was not opened.
    EXPECT_TRUE(captions.empty());
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(userFile("settings.json"), Settings().items);
}

} // namespace
