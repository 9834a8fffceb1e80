/*
 * Reads and writes the panel's JSON files, with both readers parsing through parseText. readFile
 * turns missing files, read errors and bad JSON into a ReadResult whose failure kind the caller
 * can check, while readRequiredFile throws. Writing builds the full text first and then hands it
 * to writeWholeFile.
 */
#include "gui/core/JsonFile.h"

#include "brisel/json_reader.h"
#include "gui/core/WholeFile.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace brisel::json {

namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

std::runtime_error fileError(const char* what, const QString& path, const QString& reason) {
    return std::runtime_error(
        QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, reason).toStdString());
}

} // namespace

std::optional<int> intValue(const nlohmann::ordered_json& value) {
    // Unsigned comes first because is_number_integer is true for it too, and a value above the
    // int64 range would be misread there. For example, 3000000000 exceeds a 32-bit int's maximum
    // of 2147483647 and gives nullopt, as does 1.0, which is stored as a float.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return std::in_range<int>(number) ? std::optional<int>(int(number)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return std::in_range<int>(number) ? std::optional<int>(int(number)) : std::nullopt;
    }
    return std::nullopt;
}

std::string toText(const nlohmann::ordered_json& value) {
    return value.dump(4, ' ', /*ensure_ascii=*/true);
}

void writeFile(const QString& path, const nlohmann::ordered_json& value) {
    const std::string text = toText(value); // may throw before anything is touched
    writeWholeFile(path, text, FileMode::text);
}

nlohmann::ordered_json parseText(const std::string& text) {
    if (text.starts_with(utf8Bom)) {
        // nlohmann would skip the mark; the panel's files never carry one.
        throw nlohmann::ordered_json::parse_error::create(101, 0, "unexpected byte-order mark",
                                                          nullptr);
    }
    return parseBounded(text);
}

ReadResult readFile(const QString& path, const std::function<void()>& onOpened) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return {std::nullopt, ReadFailure::notFound, {}};
    }
    if (info.isDir()) {
        return {std::nullopt, ReadFailure::other, "Is a directory: " + path.toStdString()};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, ReadFailure::other, file.errorString().toStdString()};
    }
    // Runs once the file is open but before its content is read, so a notJson result can still
    // follow it. Missing files, directories and failed opens return earlier without calling it.
    if (onOpened) {
        onOpened();
    }
    const QByteArray bytes = file.readAll();
    // readAll returns just the bytes, so a failed read shows in the file's error state; unchecked,
    // a partial text would be parsed.
    if (file.error() != QFileDevice::NoError) {
        return {std::nullopt, ReadFailure::other, file.errorString().toStdString()};
    }
    try {
        return {parseText(bytes.toStdString()), ReadFailure::none, {}};
    } catch (const nlohmann::ordered_json::parse_error& e) {
        return {std::nullopt, ReadFailure::notJson, e.what()};
    }
}

nlohmann::ordered_json readRequiredFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw fileError("Cannot open", path, file.errorString());
    }
    return parseText(file.readAll().toStdString());
}

} // namespace brisel::json
