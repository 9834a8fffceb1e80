/*
 * Checks how a theme is chosen, loaded and read, each time against real JSON files in a temporary
 * application folder. A test writes its files through the fixture, then runs the startup and
 * construction of Themes inside a child process. The child gathers its findings into one yes or no
 * and ends through finish. The parent sees only the exit code, so the files must be in place
 * before the theme code first runs.
 */
#include "config_fixture.h"
#include "gui/core/Themes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using brisel::testing::writeBytes;
namespace fs = std::filesystem;

// The theme path is fixed once per process, so each check runs in a freshly started copy
// of this program: earlier tests in the same run cannot have fixed it already.
class ThemeStartup : public brisel::testing::ConfigFolders {
protected:
    void SetUp() override {
        // In this style the child runs the test again from its start, so SetUp and the file writes
        // ahead of EXPECT_EXIT happen in the child too.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ConfigFolders::SetUp();
    }

    // The arguments go into the JSON unescaped, so a quote or backslash in them would break the
    // file. With "dark" and "#111111", dark.json holds bg_one "#111111" and clip_keep_times 10.
    void writeTheme(const std::string& name, const std::string& bg_one) const {
        writeBytes(appDir() / "gui" / "themes" / (name + ".json"),
                   R"({"app_color": {"bg_one": ")" + bg_one + R"(", "clip_keep_times": 10}})");
    }

    void writeSettingsTheme(const std::string& name) const {
        writeBytes(appSettings() / "settings.json", R"({"theme_name": ")" + name + R"("})");
    }

    // Turns the child's result into an exit code: 0 passes, 1 fails the parent's
    // ExitedWithCode(0). The reason goes to stderr, which the test framework prints when the exit
    // code is wrong.
    [[noreturn]] static void finish(bool ok, const std::string& why) {
        if (!ok) {
            std::fprintf(stderr, "%s\n", why.c_str());
        }
        // _Exit does not promise to flush open streams, so without this buffered output could be
        // lost.
        std::fflush(nullptr);
        std::_Exit(ok ? 0 : 1);
    }
};

// The first object reads "#111111" although the settings now say light. After dark.json is
// rewritten, the second reads "#222222": the path stays, the content does not.
TEST_F(ThemeStartup, pathIsFixedAtFirstUseAndEachObjectRereadsTheFile) {
    writeTheme("dark", "#111111");
    writeTheme("light", "#eeeeee");
    EXPECT_EXIT(
        {
            Themes::initialise();
            writeSettingsTheme("light"); // edited while running: not seen until restart
            const std::string first = Themes().color("bg_one").toStdString();
            writeTheme("dark", "#222222");
            const std::string second = Themes().color("bg_one").toStdString();
            fs::current_path(scratch().parent_path()); // a later change of folder changes nothing
            const std::string path = Themes::initialise().settings_path.toStdString();
            finish(first == "#111111" && second == "#222222" &&
                       path == (appDir() / "gui" / "themes" / "dark.json").string(),
                   first + " " + second + " " + path);
        },
        ::testing::ExitedWithCode(0), "");
}

// No theme file is written here. Initialisation only warns and still fills in its setup, while
// constructing an object throws.
TEST_F(ThemeStartup, missingThemeFileWarnsAtStartupAndObjectsThenFail) {
    writeSettingsTheme("dark");
    EXPECT_EXIT(
        {
            startCapture();
            const Themes::ClassSetup& setup = Themes::initialise();
            const auto lines = capturedLines();
            const std::string expected =
                "WARNING: \"gui/themes/dark.json\" not found! check in the folder " +
                (appDir() / "gui" / "themes" / "dark.json").string();
            bool constructionFailed = false;
            try {
                Themes{};
            } catch (const std::exception&) {
                constructionFailed = true;
            }
            finish(lines.size() == 1 && lines[0] == expected && constructionFailed &&
                       setup.json_file == "gui/themes/dark.json" &&
                       setup.app_path.toStdString() == appDir().string() &&
                       setup._settings.at("theme_name") == "dark",
                   lines.empty() ? "no line" : lines[0]);
        },
        ::testing::ExitedWithCode(0), "");
}

// A theme file of 200 KB of brackets ended the panel by stack overflow; now it fails the
// construction as any corrupt theme file does, the file left as it was.
TEST_F(ThemeStartup, deeplyNestedThemeFileFailsConstructionLikeACorruptOne) {
    writeSettingsTheme("dark");
    // The brackets balance, so the text is well-formed JSON and only its depth of 100,000 arrays
    // can make the parser refuse it.
    const std::string brackets =
        R"({"app_color": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    const fs::path themeFile = appDir() / "gui" / "themes" / "dark.json";
    writeBytes(themeFile, brackets);
    EXPECT_EXIT(
        {
            Themes::initialise();
            std::string error;
            try {
                Themes{};
            } catch (const nlohmann::ordered_json::parse_error& e) {
                // The text is copied because the exception is gone once the handler ends.
                error = e.what();
            }
            finish(error.find("nesting deeper than") != std::string::npos &&
                       brisel::testing::readBytes(themeFile) == brackets,
                   "construction gave: " + error);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ThemeStartup, settingsWithoutThemeNameFailInitialisation) {
    // Valid JSON without theme_name, so the failure comes from the absent key and not from a parse
    // error.
    writeBytes(appSettings() / "settings.json", R"({"app_name": "Mixer"})");
    EXPECT_EXIT(
        {
            bool failed = false;
            try {
                Themes::initialise();
            } catch (const std::exception&) {
                failed = true;
            }
            finish(failed, "initialisation went through");
        },
        ::testing::ExitedWithCode(0), "");
}

// The object is built with no call to initialise before it, so construction has to do the startup
// work itself.
TEST_F(ThemeStartup, colorAccessorFailsOnMissingKeyInsteadOfInventingOne) {
    writeTheme("dark", "#123456");
    EXPECT_EXIT(
        {
            const Themes theme;
            bool threw = false;
            try {
                theme.color("no_such_colour");
            } catch (const nlohmann::ordered_json::out_of_range&) {
                // Only out_of_range counts. Another exception type would leave the block and fail
                // the test.
                threw = true;
            }
            finish(threw && theme.color("bg_one") == "#123456" &&
                       theme.number("clip_keep_times") == 10 &&
                       theme.items["app_color"]["bg_one"] == "#123456",
                   "accessors");
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
