#include "gui/core/Settings.h"

#include "gui/core/Console.h"
#include "gui/core/JsonFile.h"
#include "gui/core/PathText.h"
#include "gui/core/StateFileWriter.h"
#include "gui/core/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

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

// Writes a copy whole or not at all; a failure names the source and the target.
void writeCopy(const QString& source, const QString& target, std::string_view bytes,
               brisel::FileMode mode) {
    try {
        brisel::writeWholeFile(target, bytes, mode);
    } catch (const brisel::FileWriteError& error) {
        throw std::runtime_error(QStringLiteral("Cannot copy %1 to %2: %3")
                                     .arg(source, target, error.reason)
                                     .toStdString());
    }
}

// Qt's permission view folds in what the current user may do; copy the mode bits.
void copyPermissions(const QString& source, const QString& target) {
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(toPath(source), ignored);
    if (std::filesystem::exists(status)) {
        std::filesystem::permissions(toPath(target), status.permissions(), ignored);
    }
}

QByteArray readSource(const QString& source) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(
            QStringLiteral("Cannot open %1: %2").arg(source, in.errorString()).toStdString());
    }
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        throw std::runtime_error(
            QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()).toStdString());
    }
    return bytes;
}

// Copies the content; an existing target is replaced atomically and keeps its own mode, a
// new one gets the mode of a new file. A user state file stays writable whatever the mode
// of the preset it came from (a read-only preset made every later store fail).
void copyContent(const QString& source, const QString& target) {
    const QByteArray bytes = readSource(source);
    writeCopy(source, target, std::string_view(bytes.constData(), std::size_t(bytes.size())),
              brisel::FileMode::binary);
}

// Copies content and permissions, for a preset saved with its read-only attribute.
void copyReplacing(const QString& source, const QString& target) {
    copyContent(source, target);
    copyPermissions(source, target);
}

bool isJsonName(const QString& name) {
    return name.endsWith(QStringLiteral(".json"), Qt::CaseSensitive);
}

// The names of the regular *.json files at the top of `folder`, in the folder's order.
QStringList jsonFilesIn(const QString& folder) {
    QStringList files;
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        if (isJsonName(name) && QFileInfo(paths::join(folder, name)).isFile()) {
            files.push_back(name);
        }
    }
    return files;
}

// Copies the content of the regular *.json files at the top of `from` into `to`, printing
// one line each with `shownTarget` as the destination.
void copyJsonFiles(const QString& from, const QString& to, const QString& shownTarget,
                   const std::function<void(const QString& target)>& copied = {}) {
    if (!QDir(from).exists()) {
        throw std::runtime_error(
            QStringLiteral("Cannot list folder %1: no such folder").arg(from).toStdString());
    }
    for (const QString& name : jsonFilesIn(from)) {
        const QString target = paths::join(to, name);
        copyContent(paths::join(from, name), target);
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
    const bool folderExists = QFileInfo(folder).isDir();
    if (!folderExists) {
        consoleLine(QStringLiteral("Settings folder does not exist: ") + folder);
    }
    QStringList names = folderExists ? jsonFilesIn(folder) : QStringList();
    // A store that could not be written (a full disk) is still the last change: it is
    // saved from what is pending, also where its file is not on disk yet.
    StateFileWriter* writer = StateFileWriter::active();
    if (writer) {
        for (const QString& path : writer->pendingPaths()) {
            const QString name = QFileInfo(path).fileName();
            if (isJsonName(name) && userFilePath(name) == path && !names.contains(name)) {
                names.push_back(name);
            }
        }
    }
    for (const QString& name : names) {
        const QString source = paths::join(folder, name);
        const QString target = paths::join(savePath, name);
        const std::optional<nlohmann::ordered_json> pending =
            writer ? writer->pendingValue(userFilePath(name)) : std::nullopt;
        if (pending) {
            writeCopy(source, target, json::toText(*pending), brisel::FileMode::text);
            copyPermissions(source, target);
        } else {
            copyReplacing(source, target);
        }
        consoleLine(QStringLiteral("Copied ") + name + QStringLiteral(" to ") + savePath);
    }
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
