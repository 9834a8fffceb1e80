/*
 * Runs RegEditSpMicName on registry keys that the tests lay out as audio endpoints, then reads
 * back the names it wrote. An endpoint is a key below Render or Capture whose Properties subkey
 * holds two values: the device name, which decides whether it matches, and the endpoint name,
 * which a rename sets. Device N gets channels 2N-1 and 2N, as PLAY for rendering and REC for
 * capture. Most tests add endpoints with a device name, run a rename and compare endpointName,
 * where nullopt means that no endpoint name was written.
 */
#include "brisel/busdriver/endpoints.h"
#include "brisel/test_runtime.h"
#include "gui/uis/windows/main_window/RegEditSpMicName.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::u16string renderPath =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
const std::u16string capturePath =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";
// The value a rename matches on; addEndpoint fills it in.
constexpr char16_t deviceNameValue[] = u"{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
// The value a rename writes. It is absent from a new endpoint unless the test sets it, which is
// how an untouched endpoint is recognised.
constexpr char16_t endpointNameValue[] = u"{a45c254e-df1c-4efd-8020-67d146a850e0},2";

class EndpointRenaming : public ::testing::Test {
protected:
    // Creates missing parent keys as well, and leaves the new key without values, for endpoints
    // that are deliberately incomplete.
    static void createKey(const std::u16string& path) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Takes the type and raw bytes, so that a test can also store something that is not text under
    // a name that should hold text.
    static void setValue(const std::u16string& path, const char16_t* name, DWORD type,
                         const void* data, DWORD size) {
        HKEY key = nullptr;
        // A failed ASSERT leaves just this helper: nothing is written, but the calling test goes
        // on.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static void setText(const std::u16string& path, const char16_t* name,
                        const std::u16string& text) {
        // The registry counts bytes and the terminator belongs to the text: "PLAY 1-2" has 8
        // characters, so (8 + 1) * 2 = 18 bytes.
        setValue(path, name, REG_SZ, text.c_str(),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }

    // An endpoint as Windows lists it: <kind>\<id>\Properties with its device name.
    static std::u16string addEndpoint(const std::u16string& kind, const std::u16string& id,
                                      const std::u16string& deviceName) {
        // The returned Properties path is what setText and endpointName take, so tests keep it as
        // the handle of the endpoint.
        const std::u16string properties = kind + u"\\" + id + u"\\Properties";
        setText(properties, deviceNameValue, deviceName);
        return properties;
    }

    // Gives nullopt both when the Properties key is missing and when it has no endpoint name. A
    // name that does not fit into 256 characters would also read as nullopt.
    static std::optional<std::u16string> endpointName(const std::u16string& properties) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, properties.c_str(), 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::vector<char16_t> data(256, u'\0');
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(data.size() * sizeof(char16_t));
        const LSTATUS status = RegQueryValueExW(key, endpointNameValue, nullptr, &type,
                                                reinterpret_cast<LPBYTE>(data.data()), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        EXPECT_EQ(type, REG_SZ);
        // The size comes back in bytes and includes the stored terminator: 18 bytes become 9
        // characters, and the loop strips the last one so that the text compares equal to a
        // literal.
        std::u16string text(data.data(), size / sizeof(char16_t));
        while (!text.empty() && text.back() == u'\0') {
            text.pop_back();
        }
        return text;
    }

    // Ids that sort as they are created, whatever order the hive lists them in.
    static std::u16string endpointId(int n) {
        // Pads to three digits: 7 gives 1007 and then "007". This is unique for 0 to 999; 1000
        // would give "000" again.
        const std::string digits = std::to_string(1000 + n).substr(1);
        return u"{0.0.0.00000000}.{endpoint-" + std::u16string(digits.begin(), digits.end()) + u"}";
    }

    brisel::testing::TempRuntime runtime_;
};

// A single call has to serve four devices on both sides. A speaker and its microphone can share an
// id because Render and Capture are separate branches.
TEST_F(EndpointRenaming, everyPairGetsItsPlayAndRecName) {
    std::vector<std::u16string> speakers;
    std::vector<std::u16string> microphones;
    for (int n = 1; n <= 4; ++n) {
        const std::string digit = std::to_string(n);
        const std::u16string device = u"Brisel Audio " + std::u16string(digit.begin(), digit.end());
        speakers.push_back(addEndpoint(renderPath, endpointId(n), device));
        microphones.push_back(addEndpoint(capturePath, endpointId(n), device));
    }
    RegEditSpMicName().briselChangeSpMicName();
    const char16_t* play[] = {u"PLAY 1-2", u"PLAY 3-4", u"PLAY 5-6", u"PLAY 7-8"};
    const char16_t* rec[] = {u"REC 1-2", u"REC 3-4", u"REC 5-6", u"REC 7-8"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(endpointName(speakers[i]), std::u16string(play[i])) << i;
        EXPECT_EQ(endpointName(microphones[i]), std::u16string(rec[i])) << i;
    }
}

TEST_F(EndpointRenaming, onlyTheExactDeviceNameMatches) {
    // The near misses differ in case, by a space at either end, by additional characters or by a
    // missing digit, so neither a prefix match nor a case-blind or trimmed comparison would pass.
    const std::u16string nearMisses[] = {u"brisel audio 1",  u"BRISEL AUDIO 1",  u"Brisel Audio 1 ",
                                         u"Brisel Audio 10", u"Brisel Audio 1x", u"Brisel Audio",
                                         u" Brisel Audio 1"};
    std::vector<std::u16string> leftAlone;
    int n = 0;
    for (const std::u16string& name : nearMisses) {
        leftAlone.push_back(addEndpoint(renderPath, endpointId(n++), name));
    }
    const std::u16string named = addEndpoint(renderPath, endpointId(n++), u"Brisel Audio 1");
    // This endpoint and the next start with the same name, so the test shows one being overwritten
    // and the other being kept.
    setText(named, endpointNameValue, u"Speakers");
    const std::u16string other = addEndpoint(renderPath, endpointId(n++), u"Line Out");
    setText(other, endpointNameValue, u"Speakers");

    RegEditSpMicName().changeSpeaker2NewName("Brisel Audio 1", "PLAY 1-2");
    for (const std::u16string& properties : leftAlone) {
        EXPECT_EQ(endpointName(properties), std::nullopt);
    }
    EXPECT_EQ(endpointName(named), u"PLAY 1-2");
    EXPECT_EQ(endpointName(other), u"Speakers");
}

TEST_F(EndpointRenaming, walkStopsBeforeIndex128AndSurvivesBrokenEndpoints) {
    // Index 0 has no Properties and index 1 a device name that is no text: neither may end
    // the walk. Index 127 is the last one examined; the endpoint at index 128 never is.
    std::vector<std::u16string> endpoints;
    // Creates the id key alone. The Properties path is still added to the list, so that positions
    // in the vector equal the registry indexes.
    createKey(capturePath + u"\\" + endpointId(0));
    endpoints.push_back(capturePath + u"\\" + endpointId(0) + u"\\Properties");
    // Makes 129 endpoints in all. The last two, 127 and 128, both carry the matching name, so the
    // limit alone decides which one is renamed.
    for (int n = 1; n < 129; ++n) {
        endpoints.push_back(
            addEndpoint(capturePath, endpointId(n), n >= 127 ? u"Brisel Audio 2" : u"Line In"));
    }
    const DWORD notText = 7;
    // Replaces the text device name of index 1 with a four-byte number.
    setValue(endpoints[1], deviceNameValue, REG_DWORD, &notText, sizeof notText);

    RegEditSpMicName().changeMic2NewName("Brisel Audio 2", "REC 3-4");
    EXPECT_EQ(endpointName(endpoints[1]), std::nullopt);
    EXPECT_EQ(endpointName(endpoints[126]), std::nullopt);
    EXPECT_EQ(endpointName(endpoints[127]), u"REC 3-4") << "the last index examined";
    EXPECT_EQ(endpointName(endpoints[128]), std::nullopt) << "the endpoint at index 128";
}

TEST_F(EndpointRenaming, longDeviceNameIsReadWhole) {
    // 14 + 300 = 314 characters, or 630 bytes with the terminator. The rename can match only if
    // the whole name is read and compared.
    const std::u16string longName = u"Brisel Audio 1" + std::u16string(300, u'-');
    const std::u16string properties = addEndpoint(renderPath, endpointId(0), longName);
    RegEditSpMicName().changeSpeaker2NewName(QString::fromStdU16String(longName), "PLAY 1-2");
    EXPECT_EQ(endpointName(properties), u"PLAY 1-2");
    // Uses a name that no device pair has, so a wrong match would show up as a changed value.
    RegEditSpMicName().changeSpeaker2NewName("Brisel Audio 1", "PLAY 9-9");
    EXPECT_EQ(endpointName(properties), u"PLAY 1-2") << "a long name is no prefix match";
}

TEST_F(EndpointRenaming, endpointWithoutDeviceNameIsSkipped) {
    // Index 0 has Properties without values and index 1 has no Properties. Both sort before the
    // good endpoint, so the walk must get past them to reach it.
    createKey(renderPath + u"\\" + endpointId(0) + u"\\Properties");
    createKey(renderPath + u"\\" + endpointId(1));
    const std::u16string good = addEndpoint(renderPath, endpointId(2), u"Brisel Audio 3");
    RegEditSpMicName().briselChangeSpMicName();
    EXPECT_EQ(endpointName(renderPath + u"\\" + endpointId(0) + u"\\Properties"), std::nullopt);
    EXPECT_EQ(endpointName(good), u"PLAY 5-6");
}

TEST_F(EndpointRenaming, runningTwiceChangesNothingFurther) {
    const std::u16string speaker = addEndpoint(renderPath, endpointId(0), u"Brisel Audio 4");
    const std::u16string microphone = addEndpoint(capturePath, endpointId(0), u"Brisel Audio 4");
    const std::u16string renamed = addEndpoint(renderPath, endpointId(1), u"Brisel Audio 1");
    // Already has the name it would be given, while the other two get theirs in the first run and
    // are met again in the second.
    setText(renamed, endpointNameValue, u"PLAY 1-2");
    RegEditSpMicName().briselChangeSpMicName();
    RegEditSpMicName().briselChangeSpMicName();
    EXPECT_EQ(endpointName(speaker), u"PLAY 7-8");
    EXPECT_EQ(endpointName(microphone), u"REC 7-8");
    EXPECT_EQ(endpointName(renamed), u"PLAY 1-2");
}

TEST_F(EndpointRenaming, endpointsTheBusDriverPublishesAreRenamed) {
    // Here the driver's own code lays out the keys instead of addEndpoint, so the test fails if
    // the two sides disagree on paths or device names.
    ASSERT_EQ(brisel::busdriver::publishEndpoints(2), std::nullopt);
    RegEditSpMicName().briselChangeSpMicName();
    int renamed = 0;
    for (const auto& endpoint : brisel::busdriver::allEndpoints()) {
        const std::u16string properties =
            QString::fromStdString(endpoint.keyPath).toStdU16String() + u"\\Properties";
        const auto name = endpointName(properties);
        // Endpoints of other devices may be listed too, and they must come out without an endpoint
        // name.
        if (endpoint.deviceName != "Brisel Audio 1" && endpoint.deviceName != "Brisel Audio 2") {
            EXPECT_EQ(name, std::nullopt) << endpoint.keyPath;
            continue;
        }
        // The separators on both sides make this match a whole path component.
        const bool playback = endpoint.keyPath.find("\\Render\\") != std::string::npos;
        const std::u16string expected = endpoint.deviceName == "Brisel Audio 1"
                                            ? (playback ? u"PLAY 1-2" : u"REC 1-2")
                                            : (playback ? u"PLAY 3-4" : u"REC 3-4");
        EXPECT_EQ(name, expected) << endpoint.keyPath;
        ++renamed;
    }
    // Without this count the loop would also pass if no Brisel endpoint were listed.
    EXPECT_EQ(renamed, 4) << "two WDM devices, each with a playback and a recording endpoint";
}

// No endpoint keys are created, so each step fails. Four devices with two kinds each give 8 lines,
// which shows that a failed step does not stop the ones after it.
TEST_F(EndpointRenaming, missingRootKeysGiveOneLinePerStep) {
    ::testing::internal::CaptureStdout();
    RegEditSpMicName().briselChangeSpMicName();
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 8u);
    // The speaker comes first for each device, so even lines are about speakers and odd ones about
    // microphones.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], StartsWith(i % 2 == 0 ? "Failed to change speaker name: "
                                                    : "Failed to change microphone name: "));
        // Error 2 is ERROR_FILE_NOT_FOUND, which the registry reports for a key that does not
        // exist.
        EXPECT_THAT(lines[i], HasSubstr("[WinError 2]"));
    }
}

} // namespace
