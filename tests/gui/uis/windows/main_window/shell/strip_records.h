#pragma once
// Strip state records as the panel stores them, with their keys in the stored order, for tests
// that write the user files themselves.

#include <nlohmann/json.hpp>

namespace shell_test {

using json = nlohmann::ordered_json;

// The fields every strip stores, after those of its kind.
inline void addCommonFields(json& record, double fader, bool mute, int index) {
    record["soloMakeMuteStatus"] = false;
    record["fader_value"] = fader;
    record["isStereo"] = false;
    record["isMute"] = mute;
    record["isSolo"] = false;
    record["index"] = index;
}

inline json busRecord(bool output, double fader, int index, bool mute = false) {
    json record = json::object();
    if (output) {
        record["monitorStatus"] = false;
        record["monitorChoiced"] = 1;
        record["headphoneStatus"] = false;
        record["cueStatus"] = false;
    }
    addCommonFields(record, fader, mute, index);
    return record;
}

inline json sourceRecord(bool input, int pan, double fader, bool mute, int index) {
    json record = json::object();
    record["pan_value"] = pan;
    if (input) {
        record["talkStatus"] = false;
    }
    addCommonFields(record, fader, mute, index);
    return record;
}

} // namespace shell_test
