/*
 * Keeps the registry's list of audio endpoints in step with a WDM count. publishEndpoints walks a
 * fixed list of render and capture endpoints, writes a key with a device name for those within the
 * count and deletes the others. The ids are computed from the device number alone, so a later call
 * finds the keys an earlier one wrote. A failure comes back as readable text and success as
 * nothing; the first failure ends the walk, leaving the endpoints after it untouched.
 */
#include "brisel/busdriver/endpoints.h"

#include <windows.h>

#include <array>
#include <cstdio>

namespace brisel::busdriver {
namespace {

// Fixed endpoint ids, so the keys (and the names the panel gives them) survive restarts.
std::string endpointId(bool capture, uint32_t device) {
    // The longest id is 55 characters. Render device 1 ends in 000000000101 and capture device 1
    // in 000000000201, so the two directions cannot collide.
    char id[96];
    std::snprintf(id, sizeof(id), "{0.0.%d.00000000}.{5b1e7a40-3c2d-4f1a-9e8b-%012x}",
                  capture ? 1 : 0, (capture ? 0x200u : 0x100u) + device);
    return id;
}

// "error N (the system's text of N)": the number for a script, the reason for a reader.
std::string errorText(const char* what, const std::string& key, LSTATUS status) {
    std::string line = std::string(what) + " " + key + ": error " + std::to_string(status);
    std::array<char, 256> text{};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                            FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, static_cast<DWORD>(status), 0, text.data(),
                                        static_cast<DWORD>(text.size()), nullptr);
    std::string reason(text.data(), length);
    // The width flag turns line breaks into spaces, so the text can end in one. If the system has
    // no text, length is 0 and the number stands alone.
    while (!reason.empty() &&
           (reason.back() == ' ' || reason.back() == '\r' || reason.back() == '\n')) {
        reason.pop_back();
    }
    if (!reason.empty()) {
        line += " (" + reason + ")";
    }
    return line;
}

std::optional<std::string> writeEndpoint(const Endpoint& endpoint) {
    const std::string properties = endpoint.keyPath + "\\Properties";
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, properties.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return errorText("cannot create", properties, status);
    }
    // The size of a REG_SZ value includes the terminating zero, hence the + 1.
    status = RegSetValueExA(key, kDeviceNameProperty, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(endpoint.deviceName.c_str()),
                            static_cast<DWORD>(endpoint.deviceName.size() + 1));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return errorText("cannot write the device name of", properties, status);
    }
    return std::nullopt;
}

} // namespace

std::vector<Endpoint> allEndpoints() {
    std::vector<Endpoint> endpoints;
    for (uint32_t device = 1; device <= kMaxEndpoints; ++device) {
        const std::string name = "Brisel Audio " + std::to_string(device);
        endpoints.push_back({std::string(kRenderKeyPath) + "\\" + endpointId(false, device), name});
        endpoints.push_back({std::string(kCaptureKeyPath) + "\\" + endpointId(true, device), name});
    }
    return endpoints;
}

std::optional<std::string> publishEndpoints(uint32_t wdmCount) {
    const auto endpoints = allEndpoints();
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        // The list holds two endpoints per device, render then capture, so i / 2 is the device's
        // index from 0. With a count of 1, entries 0 and 1 are written and entry 2 onwards is
        // removed.
        const bool present = i / 2 < wdmCount;
        if (present) {
            if (auto error = writeEndpoint(endpoints[i])) {
                return error;
            }
            continue;
        }
        const LSTATUS status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, endpoints[i].keyPath.c_str());
        if (status == ERROR_SUCCESS) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, endpoints[i].keyPath.c_str());
        } else if (status != ERROR_FILE_NOT_FOUND) {
            return errorText("cannot remove", endpoints[i].keyPath, status);
        }
    }
    return std::nullopt;
}

} // namespace brisel::busdriver
