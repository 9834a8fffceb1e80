/*
 * Converts raw meter records to tenths of dB, copies the shared mix record under its lock and
 * formats product ids.
 */
#include "gui/uis/windows/main_window/GLOBAL.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

float meter_raw_to_db(int32_t raw) {
    const int32_t level = raw >> 8; // arithmetic: the 24-bit level keeps its sign
    // Tested first because the logarithm of 0 is minus infinity. Raw values from 1 to 255 also end
    // here, since the shift leaves 0.
    if (level == 0) {
        return METER_SILENCE_DB;
    }
    const double magnitude = std::abs(static_cast<double>(level));
    // The factor is 200, not 20, because the result is in tenths of dB: raw 0x40000000 gives level
    // 4194304, half of full scale, and so about -60.2.
    return static_cast<float>(200.0 * std::log10(magnitude / METER_FULL_SCALE));
}

namespace {

void convert_levels(const MeterLevels& raw, MeterDbLevels& db) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        db[i] = meter_raw_to_db(raw[i]);
    }
}

} // namespace

void convert_meter_data(const MIXER_METER_DATA_STRUCT& raw, MIXER_METER_DB_DATA_STRUCT& db) {
    convert_levels(raw.INPUT_METER, db.INPUT_METER);
    convert_levels(raw.OUTPUT_METER, db.OUTPUT_METER);
    convert_levels(raw.ASIO_OUT_METER, db.ASIO_OUT_METER);
    convert_levels(raw.WDM_IN_METER, db.WDM_IN_METER);
    convert_levels(raw.WDM_OUT_METER, db.WDM_OUT_METER);
    convert_levels(raw.ASIO_LOOP_IN_METER, db.ASIO_LOOP_IN_METER);
}

MIXER_MIX_DATA_STRUCT SharedMixRecord::snapshot() const {
    const std::lock_guard lock(mutex_);
    return record_;
}

void SharedMixRecord::copy_to(MIXER_MIX_DATA_STRUCT& target) const {
    const std::lock_guard lock(mutex_);
    target = record_;
}

std::string device_pid_text(uint32_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(pid));
    return text;
}
