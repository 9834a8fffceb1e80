// The defaults and theme that ship beside the program, read from the test's working
// directory (the build's bin folder, where the resources are copied).
#include "gui/core/JsonFile.h"
#include "gui/core/Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <set>
#include <string>

namespace {

using nlohmann::ordered_json;

// Index 31 is the last of the 32, so a channel at 30 reads 30 and 31, while one at 31 would need a
// 33rd value.
constexpr int maxChannelIndex = 30; // a meter reads its channel and the next of 32

TEST(ShippedSettings, holdsEveryTopLevelMemberWithItsType) {
    const ordered_json items = Settings().items;
    for (const char* key : {"app_name", "version", "copyright", "theme_name"}) {
        EXPECT_TRUE(items.at(key).is_string()) << key;
    }
    EXPECT_TRUE(items.at("custom_title_bar").is_boolean());
    for (const char* key : {"startup_size", "minimum_size"}) {
        // An assertion rather than an expectation: the next line indexes both elements, and
        // indexing a const array past its end is undefined.
        ASSERT_EQ(items.at(key).size(), 2u) << key;
        EXPECT_TRUE(items.at(key)[0].is_number_integer() && items.at(key)[1].is_number_integer());
    }
    // A missing member makes at() throw, which ends the test as a failure. The keys are matched
    // letter for letter, "lef_menu_size" included, so a key respelt in the settings has to be
    // respelt here too.
    EXPECT_TRUE(items.at("font").at("family").is_string());
    EXPECT_TRUE(items.at("font").at("title_size").is_number_integer());
    EXPECT_TRUE(items.at("font").at("text_size").is_number_integer());
    EXPECT_TRUE(items.at("lef_menu_size").at("minimum").is_number_integer());
    EXPECT_TRUE(items.at("left_menu_content_margins").is_number_integer());
    for (const char* key : {"left_column_size", "right_column_size"}) {
        EXPECT_TRUE(items.at(key).at("minimum").is_number_integer()) << key;
        EXPECT_TRUE(items.at(key).at("maximum").is_number_integer()) << key;
    }
    EXPECT_TRUE(items.at("time_animation").is_number_integer());
}

// One device's key in the settings and its expected channel totals; outputs is held against both
// OUTPUT and ASIO_OUT.
struct DeviceCase {
    const char* pid;
    int inputs;
    int outputs;
};

// GoogleTest finds this by argument-dependent lookup and prints the pid in failure messages
// instead of the struct's raw bytes.
void PrintTo(const DeviceCase& c, std::ostream* out) {
    *out << c.pid;
}

class ShippedDevice : public ::testing::TestWithParam<DeviceCase> {};

// Accepts the number as JSON text or as an integer, so "12" and 12 both give 12. Text that does
// not begin with a number makes stoi throw, which fails the calling test.
int startNumber(const ordered_json& section) {
    const ordered_json& value = section.at("START_NUM");
    return value.is_string() ? std::stoi(value.get<std::string>()) : value.get<int>();
}

TEST_P(ShippedDevice, sectionsMatchTheDeviceAndStayWithinTheMixerArrays) {
    const DeviceCase& c = GetParam();
    // Held by value because at() returns a reference into the temporary Settings, which is gone
    // after this statement.
    const ordered_json device = Settings().items.at(c.pid);
    EXPECT_EQ(device.at("INPUT").at("TOTAL"), c.inputs);
    EXPECT_EQ(device.at("OUTPUT").at("TOTAL"), c.outputs);
    EXPECT_EQ(device.at("ASIO_OUT").at("TOTAL"), c.outputs);

    // The set drops duplicates while the counter does not, so the two differ as soon as two strips
    // share a key.
    std::set<std::string> stripKeys;
    int stripCount = 0;
    for (const char* kind : {"INPUT", "WDM_OUT", "ASIO_OUT", "OUTPUT", "WDM_IN", "ASIO_LOOPBACK"}) {
        SCOPED_TRACE(kind);
        const ordered_json& section = device.at(kind);
        const int total = section.at("TOTAL").get<int>();
        const std::string name = section.at("NAME").get<std::string>();
        // Only the loopback section is numbered from its own start; the others count from 0. The
        // string_view makes this a comparison of text, not of pointers.
        const int start = std::string_view(kind) == "ASIO_LOOPBACK" ? startNumber(section) : 0;
        for (int i = 0; i < total; ++i) {
            const std::string position = std::to_string(i);
            // TRACKS and MIC are objects keyed by decimal text that counts from 0 even when the
            // strip numbers do not: with a start of 12, track "0" belongs to strip 12.
            EXPECT_TRUE(section.at("TRACKS").at(position).is_string());
            if (std::string_view(kind) == "INPUT") {
                EXPECT_TRUE(section.at("MIC").at(position).is_boolean());
            }
            // A section starting at 0 may hold at most 31 channels; one starting at 24 may hold 7,
            // numbered 24 to 30.
            EXPECT_LE(start + i, maxChannelIndex);
            // Sections that share a NAME stay distinct only while their number ranges do not
            // overlap.
            stripKeys.insert(name + std::to_string(start + i));
            ++stripCount;
        }
    }
    EXPECT_EQ(stripKeys.size(), static_cast<std::size_t>(stripCount)) << "strip keys are unique";
}

// Adding 2 to the pid skips its "0x", so the first case is named 0001.
INSTANTIATE_TEST_SUITE_P(Devices, ShippedDevice,
                         ::testing::Values(DeviceCase{"0x0001", 12, 12},
                                           DeviceCase{"0x0002", 12, 14}),
                         [](const auto& info) { return std::string(info.param.pid + 2); });

TEST(ShippedTheme, holdsEveryColourAndMeterNumber) {
    // Only the theme selected in the settings is checked, so changing theme_name there changes
    // which file this test reads.
    const std::string themeName = Settings().items.at("theme_name").get<std::string>();
    const ordered_json theme =
        brisel::json::readRequiredFile(QString::fromStdString("gui/themes/" + themeName + ".json"));
    const ordered_json& colours = theme.at("app_color");
    const char* colourKeys[] = {"bg_one",
                                "bg_two",
                                "bg_three",
                                "dark_one",
                                "dark_two",
                                "dark_three",
                                "dark_four",
                                "icon_color",
                                "icon_hover",
                                "icon_pressed",
                                "icon_active",
                                "context_color",
                                "text_title",
                                "text_foreground",
                                "text_active",
                                "text_description",
                                "speaker_knob",
                                "headphone_knob",
                                "cue_knob",
                                "mic_gain_knob_bg",
                                "mic_gain_knob_progress",
                                "fader_bg",
                                "fader_groove_bg",
                                "fader_border",
                                "pan_center_color",
                                "pan_start_color",
                                "pan_end_color",
                                "meter_color_start",
                                "meter_color_3dB",
                                "meter_color_6dB",
                                "meter_color_12dB",
                                "meter_color_end",
                                "meter_color_bg",
                                "meter_text_color",
                                "green",
                                "red",
                                "oringe",
                                "link_button",
                                "strip_bus",
                                "strip_title",
                                "mixer_color_bg"};
    // Exactly six hex digits of either case: "#1a2B3c" passes, the short "#fff" and the
    // eight-digit "#ff1a2B3c" do not.
    static const QRegularExpression hexColour(QStringLiteral("^#[0-9a-fA-F]{6}$"));
    for (const char* key : colourKeys) {
        // A missing key stops the test here, whereas a badly formed colour is reported and the
        // loop goes on to the next.
        ASSERT_TRUE(colours.contains(key)) << key;
        EXPECT_TRUE(
            hexColour.match(QString::fromStdString(colours.at(key).get<std::string>())).hasMatch())
            << key;
    }
    // These sit among the colours in app_color but are integers, so they are kept out of the hex
    // check above.
    for (const char* key : {"clip_keep_times", "level_rms_times", "meter_dB"}) {
        ASSERT_TRUE(colours.at(key).is_number_integer()) << key;
        EXPECT_GT(colours.at(key).get<int>(), 0) << key;
    }
    // Both sides are scaled by ten, so this asks whether meter_dB divides 60: a step of 6 gives
    // 600 % 60 = 0, a step of 7 gives 600 % 70 = 40 and fails.
    EXPECT_EQ(600 % (colours.at("meter_dB").get<int>() * 10), 0)
        << "scale labels land on the meter's 60 dB range";
}

} // namespace
