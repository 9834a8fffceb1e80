#include "gui/core/Settings.h"

#include "gui/core/Console.h"
#include "gui/core/JsonFile.h"
#include "gui/core/PathText.h"
#include "gui/core/StateFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <filesystem>
#include <functional>
#include <stdexcept>

using brisel::consoleLine;
namespace json = brisel::json;
namespace paths = brisel::paths;

namespace {

// Which folder a read attempt used; it words the failure lines.
struct Folder {
    const char* name;
};
constexpr Folder userFolder{"user directory"};
constexpr Folder appFolder{"application directory"};

void printReadFailure(const Folder& folder, const QString& file, const json::ReadResult& r) {
    const QString where = QLatin1String(folder.name);
    switch (r.failure) {
    case json::ReadFailure::notFound:
        consoleLine(QStringLiteral("File not found in %1: %2").arg(where, file));
        break;
    case json::ReadFailure::notJson:
        consoleLine(QStringLiteral("Error decoding JSON from file in %1: %2").arg(where, file));
        break;
    case json::ReadFailure::other:
    case json::ReadFailure::none:
        consoleLine(QStringLiteral("An error occurred while reading from %1: %2")
                        .arg(where, QString::fromStdString(r.error)));
        break;
    }
}

// Every user state file holds a map. A file holding only null, or a value of another kind,
// is no state: treat it like a failed read so the caller gets the application's copy
// instead of something it cannot use.
void rejectNonMap(json::ReadResult& r, const QString& path) {
    if (!r.value || r.value->is_object()) {
        return;
    }
    r.error = path.toStdString() + " holds a JSON " + r.value->type_name() + ", not a map";
    r.value.reset();
    r.failure = json::ReadFailure::other;
}

// What a store left pending is the file's content until it is written.
json::ReadResult readUserFile(const QString& path) {
    if (StateFileWriter* writer = StateFileWriter::active()) {
        if (std::optional<nlohmann::ordered_json> pending = writer->pendingValue(path)) {
            return {std::move(pending), json::ReadFailure::none, {}};
        }
    }
    return json::readFile(path);
}

bool refuseOutsideName(const QString& file) {
    if (paths::staysInsideFolder(file)) {
        return false;
    }
    consoleLine(QStringLiteral("Refused state file name outside the user directory: ") + file);
    return true;
}

std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// Copies content and permissions; an existing target is replaced atomically.
void copyReplacing(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(
            QStringLiteral("Cannot open %1: %2").arg(source, in.errorString()).toStdString());
    }
    const QByteArray bytes = in.readAll();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw std::runtime_error(QStringLiteral("Cannot copy %1 to %2: %3")
                                     .arg(source, target, out.errorString())
                                     .toStdString());
    }
    // Qt's permission view folds in what the current user may do; copy the mode bits.
    std::error_code ignored;
    std::filesystem::permissions(toPath(target),
                                 std::filesystem::status(toPath(source)).permissions(), ignored);
}

// Copies the regular *.json files at the top of `from` into `to`, printing one line each
// with `shownTarget` as the destination.
void copyJsonFiles(const QString& from, const QString& to, const QString& shownTarget,
                   const std::function<void(const QString& target)>& copied = {}) {
    const QDir source(from);
    if (!source.exists()) {
        throw std::runtime_error(
            QStringLiteral("Cannot list folder %1: no such folder").arg(from).toStdString());
    }
    const QStringList names = source.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        const QString entry = paths::join(from, name);
        if (!name.endsWith(QStringLiteral(".json"), Qt::CaseSensitive) ||
            !QFileInfo(entry).isFile()) {
            continue;
        }
        const QString target = paths::join(to, name);
        copyReplacing(entry, target);
        if (copied) {
            copied(target);
        }
        consoleLine(QStringLiteral("Copied ") + name + QStringLiteral(" to ") + shownTarget);
    }
}

} // namespace

Settings::Settings()
    : settings_path(
          paths::normalise(paths::join(paths::currentDirectory(), "settings/settings.json"))),
      user_path(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)),
      items(nlohmann::ordered_json::object()) {
    if (!QFileInfo(settings_path).isFile()) {
        consoleLine(QStringLiteral("WARNING: \"settings.json\" not found! check in the folder ") +
                    settings_path);
    }
    deserialize();
}

void Settings::deserialize() {
    items = json::readRequiredFile(settings_path);
}

void Settings::serialize() const {
    json::writeFile(settings_path, items);
}

QString Settings::userSettingsFolder() const {
    return paths::join(user_path, "settings");
}

QString Settings::userFilePath(const QString& file) const {
    return paths::normalise(user_path + QStringLiteral("/settings/") + file);
}

QString Settings::storeTarget(const QString& file) const {
    if (refuseOutsideName(file)) {
        throw std::invalid_argument("state file name outside the user directory: " +
                                    file.toStdString());
    }
    return userFilePath(file);
}

void Settings::storeToJson(const QString& file, const nlohmann::ordered_json& data) const {
    const QString target = storeTarget(file);
    if (StateFileWriter* writer = StateFileWriter::active()) {
        writer->put(target, file, data);
        return;
    }
    StateFileWriter::writeNow(target, data);
}

void Settings::storeLiveMap(const QString& file, const nlohmann::ordered_json& map) const {
    const QString target = storeTarget(file);
    if (StateFileWriter* writer = StateFileWriter::active()) {
        writer->putLive(target, file, map);
        return;
    }
    StateFileWriter::writeNow(target, map);
}

bool Settings::writePendingFiles() {
    StateFileWriter* writer = StateFileWriter::active();
    return !writer || writer->writeAll();
}

std::optional<nlohmann::ordered_json> Settings::readFromJson(const QString& file) const {
    if (refuseOutsideName(file)) {
        return std::nullopt;
    }
    const QString userFile = userFilePath(file);
    json::ReadResult user = readUserFile(userFile);
    rejectNonMap(user, userFile);
    if (user.value) {
        return user.value;
    }
    printReadFailure(userFolder, userFile, user);

    const QString appPath = paths::currentDirectory();
    consoleLine(QStringLiteral("app_path ") + appPath);
    const QString appFilePath = appPath + QStringLiteral("/settings/") + file;
    consoleLine(QStringLiteral("app_file_path ") + appFilePath);
    const QString appFile = paths::normalise(appFilePath);
    json::ReadResult app =
        json::readFile(appFile, [&] { consoleLine(QStringLiteral("readed ") + appFile); });
    rejectNonMap(app, appFile);
    if (app.value) {
        return app.value;
    }
    printReadFailure(appFolder, appFile, app);
    return std::nullopt;
}

void Settings::saveUserPathFiles(const QString& savePath) const {
    writePendingFiles(); // a preset holds the last change
    const QString folder = userSettingsFolder();
    if (!QFileInfo(folder).isDir()) {
        consoleLine(QStringLiteral("Settings folder does not exist: ") + folder);
        return;
    }
    copyJsonFiles(folder, savePath, savePath);
}

void Settings::loadPresetPathFiles(const QString& source_folder) const {
    const QString folder = userSettingsFolder();
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error(
            QStringLiteral("Cannot create folder %1").arg(folder).toStdString());
    }
    // No write still pending may land over a file of the preset later.
    writePendingFiles();
    copyJsonFiles(source_folder, folder, folder, [](const QString& target) {
        if (StateFileWriter* writer = StateFileWriter::active()) {
            writer->drop(paths::normalise(target)); // one that failed to write, above
        }
    });
}
