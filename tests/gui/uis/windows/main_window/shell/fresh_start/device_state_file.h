/*
 * Turns a device state into a JSON object and back, so that one process can write it and another
 * can compare it. stateRecord and deviceState must use the same keys, since the reading side looks
 * each one up with at(), which throws when a key is missing. A field that neither function lists
 * is not carried over.
 */
#pragma once
// What a fresh start left on its device, written by the fresh start program and read by the
// session tests: the settings, the microphone and output switches and the whole mix record.

#include "brisel/busdriver/state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace fresh_start {

using json = nlohmann::ordered_json;
using brisel::busdriver::DeviceState;

inline json stateRecord(const DeviceState& state) {
    json record = {{"sampleRate", state.sampleRate},
                   {"bufferSize", state.bufferSize},
                   {"usbBufferSize", state.usbBufferSize},
                   {"clockSource", state.clockSource},
                   {"safeMode", state.safeMode},
                   {"wdmCount", state.wdmCount},
                   {"otgChipOn", state.otgChipOn},
                   {"masterVolume", state.masterVolume},
                   {"masterMute", state.masterMute},
                   {"micGain", state.micGain},
                   {"phantom48v", state.phantom48v},
                   {"pad20db", state.pad20db},
                   {"micInst", state.micInst},
                   {"outVolume", state.outVolume},
                   {"outMute", state.outMute}};
    // A state without a mix gets an explicit null, which keeps the key present for at() and
    // distinct from a mix of zeros.
    record["mix"] = state.mix ? json(state.mix->values) : json();
    return record;
}

// Tolerates a length mismatch: with 3 stored values and an array of 4, the last element keeps what
// it held; with 5, the fifth is dropped.
template <class Array> void readArray(const json& record, const char* key, Array& into) {
    const auto values = record.at(key).get<std::vector<typename Array::value_type>>();
    std::copy_n(values.begin(), std::min(values.size(), into.size()), into.begin());
}

inline DeviceState deviceState(const json& record) {
    DeviceState state;
    state.sampleRate = record.at("sampleRate");
    state.bufferSize = record.at("bufferSize");
    state.usbBufferSize = record.at("usbBufferSize");
    state.clockSource = record.at("clockSource");
    state.safeMode = record.at("safeMode");
    state.wdmCount = record.at("wdmCount");
    state.otgChipOn = record.at("otgChipOn");
    state.masterVolume = record.at("masterVolume");
    state.masterMute = record.at("masterMute");
    readArray(record, "micGain", state.micGain);
    readArray(record, "phantom48v", state.phantom48v);
    readArray(record, "pad20db", state.pad20db);
    readArray(record, "micInst", state.micInst);
    readArray(record, "outVolume", state.outVolume);
    readArray(record, "outMute", state.outMute);
    if (!record.at("mix").is_null()) {
        // The mix must exist before readArray can fill its values; for a null record it stays
        // unset.
        state.mix.emplace();
        readArray(record, "mix", state.mix->values);
    }
    return state;
}

} // namespace fresh_start
