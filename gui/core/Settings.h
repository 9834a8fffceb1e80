#pragma once
// The panel's settings store: read-only defaults from settings/settings.json of the current
// directory, user state files in the per-user "settings" folder with a fallback to the
// application's copy, and preset folders copied in and out of the user folder.
//
// Every component constructs its own store; each construction reads settings.json again.
// Failures the callers must see (a missing defaults file, a state file that cannot be
// written, a preset copy that fails) are thrown as std::exception.

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

class Settings {
public:
    // Reads settings.json; throws when it is missing or not JSON.
    Settings();

    QString settings_path;        // normalised path of settings/settings.json
    QString user_path;            // Qt's AppDataLocation at construction
    nlohmann::ordered_json items; // the content of settings.json

    void deserialize();
    void serialize() const;

    // Writes data to file in the user directory, replacing the old file atomically. While a
    // StateFileWriter lives the write is left to it: the value is pending at once (reads
    // see it), and a failed write is reported and tried again by the writer.
    void storeToJson(const QString& file, const nlohmann::ordered_json& data) const;
    // As storeToJson, for a process-wide map that lives to the end of the process and is
    // changed in place: the writer copies it once the GUI thread is back in its event
    // loop, so the many stores of one event cost one copy.
    void storeLiveMap(const QString& file, const nlohmann::ordered_json& map) const;
    // Writes every pending state file now; false when one of them failed (with its line).
    static bool writePendingFiles();

    // The user file, else the application directory's; no value when both fail. Content
    // that is not a map (null, an array, a number, ...) counts as a failed read.
    std::optional<nlohmann::ordered_json> readFromJson(const QString& file) const;

    // Both write the pending state files first: a saved preset holds the last change (taken
    // from what is pending where the settings folder could not take it), and no pending
    // write lands over a loaded one. Each copy is written whole or not at all; the first
    // that fails ends the copying and is thrown with its reason.
    void saveUserPathFiles(const QString& savePath) const;
    void loadPresetPathFiles(const QString& source_folder) const;

    // "<user_path>/settings", where saveUserPathFiles and loadPresetPathFiles copy.
    QString userSettingsFolder() const;

private:
    QString userFilePath(const QString& file) const;
    // The user file a store writes; a name outside the user directory is refused (with its
    // line) and thrown.
    QString storeTarget(const QString& file) const;
};
