// The bounded JSON reader of every file the system reads: any bytes either parse or fail
// with a parse error, and what parses survives being written and read back unchanged.

#include "brisel/json_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json value;
    try {
        value = brisel::json::parseBounded(text);
    } catch (const nlohmann::ordered_json::parse_error&) {
        return 0;
    }
    // The panel's write format: indent 4, ASCII escapes. Text that is not UTF-8 is refused
    // by the writer, never written half.
    std::string written;
    try {
        written = value.dump(4, ' ', true);
    } catch (const nlohmann::ordered_json::type_error&) {
        return 0;
    }
    const auto again = brisel::json::parseBounded(written);
    if (again != value) {
        std::abort();
    }
    return 0;
}
