#pragma once
// The panel's process-wide mixer state: the records exchanged with the bus driver and the
// named objects that strips, the main window, the settings dialog and the shell share.
// Every object here is created once, before the main window, and changed in place only,
// so references held elsewhere (a strip's meter array, a copy of a list's address) stay
// valid for the whole run.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <QPointer>
#include <nlohmann/json.hpp>

class ChannelStrip;
class PyPushButton;

inline constexpr int MAX_CHANNELS = 32;

// The records go to the device as raw bytes, so the host must lay doubles and integers out
// the way the device reads them.
static_assert(std::endian::native == std::endian::little, "device records are little-endian");

using MixMatrix = std::array<std::array<double, MAX_CHANNELS>, MAX_CHANNELS>; // [dest][source]
using MixVector = std::array<double, MAX_CHANNELS>;

// The mix matrix: input buffer of IOCTL_SET_MIXER, 66,304 bytes of linear gains.
struct MIXER_MIX_DATA_STRUCT {
    MixMatrix AsioLoopFromWdmSpeaker{};
    MixMatrix AsioLoopFromAsio{};
    MixMatrix OutFromIn{};
    MixMatrix OutFromWdm{};
    MixMatrix OutFromAsio{};
    MixMatrix WdmMicFromASIO{};
    MixMatrix WdmMicFromWdmSpeaker{};
    MixMatrix WdmMicFromIn{};
    MixVector Out{};
    MixVector WdmMic{};
    MixVector AsioLoop{};
};

static_assert(std::is_standard_layout_v<MIXER_MIX_DATA_STRUCT>);
static_assert(std::is_trivially_copyable_v<MIXER_MIX_DATA_STRUCT>);
static_assert(sizeof(MIXER_MIX_DATA_STRUCT) == 66304);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, AsioLoopFromAsio) == 8192);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, OutFromIn) == 16384);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, OutFromWdm) == 24576);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, OutFromAsio) == 32768);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, WdmMicFromASIO) == 40960);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, WdmMicFromWdmSpeaker) == 49152);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, WdmMicFromIn) == 57344);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, Out) == 65536);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, WdmMic) == 65792);
static_assert(offsetof(MIXER_MIX_DATA_STRUCT, AsioLoop) == 66048);

using MeterLevels = std::array<int32_t, MAX_CHANNELS>;

// The raw meter record: output buffer of MIXER_GET_METER, 768 bytes. Each level carries a
// signed 24-bit value in its upper three bytes.
struct MIXER_METER_DATA_STRUCT {
    MeterLevels INPUT_METER{};
    MeterLevels OUTPUT_METER{};
    MeterLevels ASIO_OUT_METER{};
    MeterLevels WDM_IN_METER{};
    MeterLevels WDM_OUT_METER{};
    MeterLevels ASIO_LOOP_IN_METER{};
};

static_assert(std::is_standard_layout_v<MIXER_METER_DATA_STRUCT>);
static_assert(sizeof(MIXER_METER_DATA_STRUCT) == 768);
static_assert(offsetof(MIXER_METER_DATA_STRUCT, OUTPUT_METER) == 128);
static_assert(offsetof(MIXER_METER_DATA_STRUCT, ASIO_OUT_METER) == 256);
static_assert(offsetof(MIXER_METER_DATA_STRUCT, WDM_IN_METER) == 384);
static_assert(offsetof(MIXER_METER_DATA_STRUCT, WDM_OUT_METER) == 512);
static_assert(offsetof(MIXER_METER_DATA_STRUCT, ASIO_LOOP_IN_METER) == 640);

using MeterDbLevels = std::array<float, MAX_CHANNELS>;

// Meter levels in tenths of dB relative to full scale; -1250 is silence. Memory only.
struct MIXER_METER_DB_DATA_STRUCT {
    MeterDbLevels INPUT_METER{};
    MeterDbLevels OUTPUT_METER{};
    MeterDbLevels ASIO_OUT_METER{};
    MeterDbLevels WDM_IN_METER{};
    MeterDbLevels WDM_OUT_METER{};
    MeterDbLevels ASIO_LOOP_IN_METER{};
};

// The reading of a silent channel, in tenths of dB.
inline constexpr float METER_SILENCE_DB = -1250.0f;
// Full scale of the 24-bit level that a raw meter value carries.
inline constexpr double METER_FULL_SCALE = 8388607.0;

// One raw level in tenths of dB: the value shifted right by 8 (sign kept); 0 gives -1250,
// any other v gives 200 * log10(|v| / 8,388,607).
float meter_raw_to_db(int32_t raw);

// Converts all 192 levels of one poll.
void convert_meter_data(const MIXER_METER_DATA_STRUCT& raw, MIXER_METER_DB_DATA_STRUCT& db);

// The process-wide mix matrix. The GUI thread writes cells while one-shot send threads read
// the record, so every access goes through a short lock: writers change cells inside
// write(), senders take a whole copy with snapshot()/copy_to() and send that copy.
class SharedMixRecord {
public:
    SharedMixRecord() = default;
    SharedMixRecord(const SharedMixRecord&) = delete;
    SharedMixRecord& operator=(const SharedMixRecord&) = delete;

    // Runs change(record) under the lock; keep it to a few cell stores.
    template <class Change> void write(Change&& change) {
        const std::lock_guard lock(mutex_);
        change(record_);
    }

    // Stores one gain at the place `cell(record)` names, under the lock, and counts it in
    // changes() when it changed the gain there.
    template <class Cell> void store(Cell&& cell, double gain) {
        const std::lock_guard lock(mutex_);
        double& at = cell(record_);
        if (at != gain) {
            ++changes_;
        }
        at = gain;
    }

    // How many stores changed a gain so far: two readings tell a caller whether the stores it
    // made between them changed the record.
    uint64_t changes() const {
        const std::lock_guard lock(mutex_);
        return changes_;
    }

    // Runs look(record) under the lock and returns its result.
    template <class Look> auto read(Look&& look) const {
        const std::lock_guard lock(mutex_);
        return look(static_cast<const MIXER_MIX_DATA_STRUCT&>(record_));
    }

    // The whole record as it stands at one moment.
    MIXER_MIX_DATA_STRUCT snapshot() const;
    void copy_to(MIXER_MIX_DATA_STRUCT& target) const;

private:
    mutable std::mutex mutex_;
    MIXER_MIX_DATA_STRUCT record_{};
    uint64_t changes_ = 0;
};

// Strip kind codes; the decimal texts of 1, 2 and 7 key the entries of G_BUS_SELECTED.
inline constexpr int G_INPUT_FLAG = 0;
inline constexpr int G_OUTPUT_FLAG = 1;
inline constexpr int G_WDM_IN_FLAG = 2;
inline constexpr int G_WDM_OUT_FLAG = 3;
inline constexpr int G_ASIO_IN_FLAG = 4;
inline constexpr int G_ASIO_OUT_FLAG = 5;
inline constexpr int G_ASIO_LOOP_BACK_IN_FLAG = 6;
inline constexpr int G_ASIO_LOOP_BACK_OUT_FLAG = 7; // the loop-back bus key: 7, not 6

// Pixel heights of the strips and mixer sections.
inline constexpr int G_HEIGHT_OF_OUT_MIXER_STRIP = 200;
inline constexpr int G_HEIGHT_OF_OUT_MIXER_FRAME = 215;
inline constexpr int G_HEIGHT_OF_IN_MIXER_STRIP = 240;
inline constexpr int G_HEIGHT_OF_IN_MIXER_FRAME = 255;
inline constexpr int G_HEIGHT_OF_PLAYBACK_MIXER_STRIP = 240;
inline constexpr int G_HEIGHT_OF_PLAYBACK_MIXER_FRAME = 255;

// A strip list holds the strips of one kind in the order built. The strips are widgets owned
// by their Qt parents; the lists only point at them and are cleared before a rebuild.
using StripList = std::vector<ChannelStrip*>;

// One talkback route: an input strip, a copy of G_BUS_SELECTED and the level in dB. The
// list starts with a placeholder that has none of the three. The strip is a guarded pointer:
// an entry whose strip was torn down reads null and is skipped.
struct TalkEntry {
    QPointer<ChannelStrip> strip;
    nlohmann::ordered_json toBus;     // null in the placeholder, else a list of {key: index}
    std::optional<double> faderValue; // dB

    bool isPlaceholder() const { return strip.isNull() && toBus.is_null() && !faderValue; }
};

// A cell of G_MONITOR_MUTE_BUTTON: its start number until the window stores a MUTE button.
using MonitorMuteCell = std::variant<int, PyPushButton*>;

// The USB product id as the panel keys its per-device records: "0x" and at least four
// lower-case hex digits (0x1 -> "0x0001").
std::string device_pid_text(uint32_t pid);

inline SharedMixRecord G_FADER_DATA;
inline MIXER_METER_DB_DATA_STRUCT G_METER_DATA{};
// Held by the meter thread while it writes G_METER_DATA and by the meter refresh while it
// reads it, so each refresh shows the levels of one poll.
inline std::mutex G_METER_DATA_LOCK;

inline StripList G_IN_MIXER_STRIP_LIST;
inline StripList G_OUT_MIXER_STRIP_LIST;
inline StripList G_WDM_IN_MIXER_STRIP_LIST;
inline StripList G_WDM_OUT_MIXER_STRIP_LIST;
inline StripList G_ASIO_OUT_MIXER_STRIP_LIST;
inline StripList G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST;

// The selected bus: one {"<kind>": channel} record for a mono bus, two for a stereo pair.
inline nlohmann::ordered_json G_BUS_SELECTED = nlohmann::ordered_json::array();

// Values that several modules share (one-element lists in the original design).
inline nlohmann::ordered_json G_DEVICE_PID = 0; // the integer 0 until a device is found
inline int G_MONITOR_CHOICED = 1;               // 1, 2 or 3
inline int G_MONITOR_FORMART = 2;               // 2, 6, 8 or 512 (all channels)
inline int G_MONITOR_OLD_LEVEL = -80;
inline std::array<MonitorMuteCell, 3> G_MONITOR_MUTE_BUTTON{0, 1, 2};

// Stored routing and state, loaded from and stored to the user state files.
inline nlohmann::ordered_json G_STORE_CHANNEL_TO_BUS_INFO = nlohmann::ordered_json::object();
inline nlohmann::ordered_json G_STORE_BUS_FLAG = {{"SELECTED_BUS_FLAG", nullptr}};
inline nlohmann::ordered_json G_BUSES_INFO = nlohmann::ordered_json::object();
inline nlohmann::ordered_json G_ALL_CHANNELS_STEREO_INFO = nlohmann::ordered_json::object();
inline nlohmann::ordered_json G_PANEL_INFO = nlohmann::ordered_json::object();
inline nlohmann::ordered_json G_MIC_INFO = nlohmann::ordered_json::object();

// The wanted device settings; integers and texts mixed as in "deviceSetting.json".
inline nlohmann::ordered_json G_DEVICE_SET_INFO = {
    {"usb_buffer", 48},    {"audio_buffer", 512}, {"sampleRate", 48000},
    {"clock", "INTERNAL"}, {"safemode", "ON"},    {"wdmNumbers", "1"},
};

inline std::vector<TalkEntry> G_TALK_INFO{TalkEntry{}};

inline std::string G_FIRMWARE_VERSION;
inline std::string G_DRIVER_VERSION;
inline bool G_48V_MUTING_STATUS = false;
inline bool G_48V_MUTE_ALL_CLEAN_STATUS = false;
