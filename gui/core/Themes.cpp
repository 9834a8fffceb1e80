/*
 * Finds the theme file through the theme_name in the settings and gives typed access to its
 * app_color members. initialise keeps the result of makeSetup in a function-local static, and both
 * deserialize and serialize take their path from it, so constructing a Themes runs the setup if
 * nothing has yet.
 */
#include "gui/core/Themes.h"

#include "gui/core/Console.h"
#include "gui/core/JsonFile.h"
#include "gui/core/PathText.h"

#include <QFileInfo>

namespace paths = brisel::paths;

namespace {

QString asText(const nlohmann::ordered_json& value) {
    // A theme_name that is not a string is used as its JSON text: the number 5 gives "5".
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

Themes::ClassSetup makeSetup() {
    Settings settings;
    nlohmann::ordered_json items = settings.items;
    const QString themeName = asText(items.at("theme_name"));
    const QString jsonFile = QStringLiteral("gui/themes/") + themeName + QStringLiteral(".json");
    const QString appPath = paths::currentDirectory();
    const QString themePath = paths::normalise(paths::join(appPath, jsonFile));
    // A missing file only prints a line here; the exception comes later, from deserialize.
    if (!QFileInfo(themePath).isFile()) {
        brisel::consoleLine(QStringLiteral("WARNING: \"%1\" not found! check in the folder %2")
                                .arg(jsonFile, themePath));
    }
    return {std::move(settings), std::move(items), jsonFile, appPath, themePath};
}

} // namespace

const Themes::ClassSetup& Themes::initialise() {
    static const ClassSetup setup = makeSetup();
    return setup;
}

Themes::Themes() : items(nlohmann::ordered_json::object()) {
    deserialize();
}

void Themes::deserialize() {
    items = brisel::json::readRequiredFile(initialise().settings_path);
}

void Themes::serialize() const {
    brisel::json::writeFile(initialise().settings_path, items);
}

QString Themes::color(std::string_view key) const {
    // at throws on a missing key, whereas operator[] on a const JSON object has undefined
    // behaviour there.
    return QString::fromStdString(items.at("app_color").at(key).get<std::string>());
}

double Themes::number(std::string_view key) const {
    return items.at("app_color").at(key).get<double>();
}
