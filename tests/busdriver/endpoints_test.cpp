/*
 * Checks what publishEndpoints leaves in the registry for a given device count. Each test
 * publishes, then reads the result back through the Windows registry calls: subkeys lists the
 * endpoint ids under the render or capture path, and readText fetches one value from an endpoint's
 * Properties key. The fixture's TempRuntime exists before the first publish and lasts until the
 * test's final read.
 */
#include "brisel/busdriver/endpoints.h"
#include "brisel/test_runtime.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace brisel::busdriver {
namespace {

// A missing key, a missing value, a type other than REG_SZ and text too long for the buffer all
// give nullopt, so a caller cannot tell them apart.
std::optional<std::string> readText(const std::string& keyPath, const char* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // A REG_SZ value may be stored without its terminator; the zeroed buffer still ends any text
    // shorter than 256 bytes.
    char data[256] = {};
    DWORD type = 0;
    DWORD size = sizeof(data);
    const LSTATUS status =
        RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return std::nullopt;
    }
    return std::string(data);
}

std::vector<std::string> subkeys(const char* path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Goes in as the buffer size and comes back as the name's length, so it has to be set
        // again for each key.
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

class BusEndpoints : public ::testing::Test {
protected:
    brisel::testing::TempRuntime runtime;
};

TEST_F(BusEndpoints, oneRenderAndOneCaptureKeyPerWdmDevice) {
    ASSERT_EQ(publishEndpoints(2), std::nullopt);
    const auto render = subkeys(kRenderKeyPath);
    const auto capture = subkeys(kCaptureKeyPath);
    ASSERT_EQ(render.size(), 2u);
    ASSERT_EQ(capture.size(), 2u);
    std::vector<std::string> names;
    for (const auto& id : render) {
        EXPECT_TRUE(id.starts_with("{0.0.0.00000000}.{")) << id;
        names.push_back(*readText(std::string(kRenderKeyPath) + "\\" + id + "\\Properties",
                                  kDeviceNameProperty));
    }
    for (const auto& id : capture) {
        EXPECT_TRUE(id.starts_with("{0.0.1.00000000}.{")) << id;
        names.push_back(*readText(std::string(kCaptureKeyPath) + "\\" + id + "\\Properties",
                                  kDeviceNameProperty));
    }
    // Ids do not enumerate in device order, so the names are sorted; each appears twice, once for
    // render and once for capture.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Brisel Audio 1", "Brisel Audio 1", "Brisel Audio 2",
                                               "Brisel Audio 2"}));
}

TEST_F(BusEndpoints, fewerDevicesRemoveTheOthersAndKeepGivenNames) {
    ASSERT_EQ(publishEndpoints(4), std::nullopt);
    // A copy, so its keyPath stays usable after the republish below.
    const Endpoint first = allEndpoints()[0];
    // The panel names an endpoint beside its device name; a republish leaves that alone.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (first.keyPath + "\\Properties").c_str(), 0,
                            KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    const char given[] = "PLAY 1-2";
    // The size includes the terminator: 9 bytes for the 8 characters.
    RegSetValueExA(key, "{a45c254e-df1c-4efd-8020-67d146a850e0},2", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(given), sizeof(given));
    RegCloseKey(key);

    ASSERT_EQ(publishEndpoints(1), std::nullopt);
    EXPECT_EQ(subkeys(kRenderKeyPath).size(), 1u);
    EXPECT_EQ(subkeys(kCaptureKeyPath).size(), 1u);
    EXPECT_EQ(readText(first.keyPath + "\\Properties", "{a45c254e-df1c-4efd-8020-67d146a850e0},2"),
              "PLAY 1-2");
    EXPECT_EQ(readText(first.keyPath + "\\Properties", kDeviceNameProperty), "Brisel Audio 1");
}

} // namespace
} // namespace brisel::busdriver
