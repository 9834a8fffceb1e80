/*
 * Checks that the helpers in Functions turn a resource name into a normalised path below a fixed
 * folder of the current directory. The parameterised cases run in the fixture's private
 * application folder, which holds none of the named resources, so the answers come from the text
 * of the name alone.
 */
#include "config_fixture.h"
#include "gui/core/Functions.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct PathCase {
    const char* name;
    QString (*helper)(const QString&);
    const char* argument;
    std::string expectedBelowCwd;
};

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}

class ResourcePaths : public brisel::testing::ConfigFolders,
                      public ::testing::WithParamInterface<PathCase> {};

TEST_P(ResourcePaths, resolveUnderTheCurrentDirectoryWithoutLookingAtTheDisk) {
    const PathCase& c = GetParam();
    // SetUp has made appDir() the current directory, so this is the absolute form of the expected
    // path.
    const std::string expected = appDir().string() + "/" + c.expectedBelowCwd;
    EXPECT_EQ(c.helper(QString::fromUtf8(c.argument)).toStdString(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourcePaths,
    ::testing::Values(
        PathCase{"icon", Functions::set_svg_icon, "icon_close.svg",
                 "gui/images/svg_icons/icon_close.svg"},
        PathCase{"image", Functions::set_svg_image, "logo_top_100x22.svg",
                 "gui/images/svg_images/logo_top_100x22.svg"},
        PathCase{"plainImage", Functions::set_image, "fader.png", "gui/images/images/fader.png"},
        PathCase{"subFolder", Functions::set_svg_icon, "a/b.svg", "gui/images/svg_icons/a/b.svg"},
        PathCase{"repeatedSeparators", Functions::set_svg_icon, "a//./b.svg",
                 "gui/images/svg_icons/a/b.svg"},
        PathCase{"parentStep", Functions::set_svg_icon, "../up.svg", "gui/images/up.svg"},
        PathCase{"emptyGivesTheFolder", Functions::set_svg_icon, "", "gui/images/svg_icons"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResourcePathsAbsolute, absoluteNameIsNormalised) {
    // An absolute name replaces the base folder, and x/.. cancels out: /opt/x/../logo.svg becomes
    // /opt/logo.svg.
    EXPECT_EQ(Functions::set_svg_image("/opt/x/../logo.svg").toStdString(), "/opt/logo.svg");
}

} // namespace
