#pragma once
// The device's WDM audio endpoints as the multimedia-device part of the registry lists
// them: one key per playback (Render) and recording (Capture) endpoint, named by its
// endpoint id, whose Properties subkey names the device "Brisel Audio N".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisel::busdriver {

inline constexpr const char* kRenderKeyPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline constexpr const char* kCaptureKeyPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";
inline constexpr const char* kDeviceNameProperty = "{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
inline constexpr uint32_t kMaxEndpoints = 4;

struct Endpoint {
    std::string keyPath;    // below HKEY_LOCAL_MACHINE, up to the endpoint id
    std::string deviceName; // "Brisel Audio 1" ...
};

// Every endpoint the device can have, render and capture, for WDM devices 1 to 4.
std::vector<Endpoint> allEndpoints();

// Creates the endpoint keys of the first wdmCount WDM devices (both flows) and removes
// those of the others. Names the panel wrote beside the device name are kept. Returns the
// failure text, if any.
std::optional<std::string> publishEndpoints(uint32_t wdmCount);

} // namespace brisel::busdriver
