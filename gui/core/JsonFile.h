#pragma once
// Reading and writing the panel's JSON files: members kept in insertion order, written
// indented by 4, ASCII only, replaced atomically so a failed write keeps the old file.

#include <QString>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace brisel::json {

// The write format: indent 4, ": " between key and value, \u escapes for every
// character outside ASCII, no line break after the closing bracket.
std::string toText(const nlohmann::ordered_json& value);

// Writes value to path through a temporary file renamed over the old one. Throws
// std::runtime_error (nlohmann's type_error for text that is not UTF-8) and leaves an
// existing file untouched on any failure.
void writeFile(const QString& path, const nlohmann::ordered_json& value);

// Parses UTF-8 text through the bounded reader (brisel/json_reader.h): nesting beyond its
// depth limit is refused like any other malformed text. A byte-order mark is not JSON
// text, so it fails like any other decoding error. Throws nlohmann::ordered_json::parse_error.
nlohmann::ordered_json parseText(const std::string& text);

// A JSON integer as int when int holds it at full width; no value for a real, a text or
// an integer past int's range (a narrower read would wrap 2^32 + 2 to 2).
std::optional<int> intValue(const nlohmann::ordered_json& value);

enum class ReadFailure { none, notFound, notJson, other };

struct ReadResult {
    std::optional<nlohmann::ordered_json> value;
    ReadFailure failure = ReadFailure::none;
    std::string error; // what went wrong, for `notJson` and `other`
};

// Reads and parses path. onOpened runs once the file is open, before parsing.
ReadResult readFile(const QString& path, const std::function<void()>& onOpened = {});

// Reads a file that must be there and be JSON; throws std::runtime_error or parse_error.
nlohmann::ordered_json readRequiredFile(const QString& path);

} // namespace brisel::json
