#pragma once
// The colour theme. Which file is used is fixed once per process, by the first call of
// Themes::initialise() (the panel calls it before the Qt application exists); every Themes
// object then reads that file afresh. Colours are read as
// Themes().items["app_color"]["bg_one"], or through color(), which fails on a missing key.

#include "gui/core/Settings.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <string_view>

class Themes {
public:
    // Fixed at the first call, never changed afterwards.
    struct ClassSetup {
        Settings setup_settings;          // the store that gave the theme name
        nlohmann::ordered_json _settings; // its items
        QString json_file;                // "gui/themes/<theme_name>.json"
        QString app_path;                 // the current directory at that moment
        QString settings_path;            // the theme file's normalised path
    };

    // Fixes the theme file's path and warns when the file is missing. Throws when
    // settings.json cannot be read or has no theme_name; a later call then tries again.
    static const ClassSetup& initialise();

    // Reads the theme file; throws when it is missing or not JSON.
    Themes();

    nlohmann::ordered_json items;

    void deserialize();
    void serialize() const;

    // items["app_color"][key] as text; throws nlohmann::json::out_of_range for a missing key and
    // nlohmann's type_error when the member is not a string.
    QString color(std::string_view key) const;
    // A numeric member of app_color (clip_keep_times, level_rms_times, meter_dB).
    double number(std::string_view key) const;
};
