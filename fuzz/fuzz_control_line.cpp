// The control protocol: one request line from any local client, parsed as the server
// parses it and run against a device, whose answer is then formatted.

#include "brisel/busdriver/control.h"
#include "brisel/json_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    try {
        words = brisel::json::parseBounded<nlohmann::json>(line).get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    // A device that is not started: every command runs, none touches the file system.
    brisel::busdriver::Device device;
    brisel::busdriver::CommandResult result;
    try {
        result = brisel::busdriver::runCommand(device, words);
    } catch (const std::exception&) {
        return 0; // the server turns these into an error line
    }
    nlohmann::ordered_json status{{"ok", result.ok}};
    if (!result.ok) {
        status["error"] = result.error;
    }
    (void)status.dump();
    (void)device.stateJson().dump();
    return 0;
}
