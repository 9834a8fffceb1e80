#pragma once
// The one JSON reader of every file and line the system parses (registry hive, settings,
// themes, user state files, presets, control lines). It refuses nesting deeper than a
// limit with the same parse error as any other malformed text, so a file of brackets can
// neither exhaust the stack of a later recursive walk nor blow up when written back.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace brisel::json {

// Far beyond any file the system writes (the deepest, the hive, nests two levels per key).
inline constexpr int kMaxDepth = 128;

// Parses text; throws Json::parse_error for malformed text, for text that nests objects
// or arrays more than maxDepth levels deep, and for a number too large for a double (which
// nlohmann reports as out_of_range, an error callers that expect parse errors would miss).
template <class Json = nlohmann::ordered_json>
Json parseBounded(std::string_view text, int maxDepth = kMaxDepth) {
    const auto limit = [maxDepth](int depth, typename Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= maxDepth) {
            throw Json::parse_error::create(
                101, 0, "nesting deeper than " + std::to_string(maxDepth) + " levels", nullptr);
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit);
    } catch (const typename Json::out_of_range& error) {
        throw Json::parse_error::create(101, 0, error.what(), nullptr);
    }
}

// The same, giving a discarded value instead of throwing.
template <class Json = nlohmann::ordered_json>
Json parseBoundedOrDiscarded(std::string_view text, int maxDepth = kMaxDepth) {
    try {
        return parseBounded<Json>(text, maxDepth);
    } catch (const typename Json::parse_error&) {
        return Json(Json::value_t::discarded);
    }
}

} // namespace brisel::json
