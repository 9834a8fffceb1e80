/*
 * Works on a DeviceState that text settings change and that can be read back as JSON or as meter
 * levels. setStateValue checks a key and its value before storing, and toJson prints the resulting
 * state together with the non-zero gains of its mix. computeMeters combines the channel counts,
 * the stored mix and the caller's ASIO peaks into a MeterRecord, which writeBytes then lays out as
 * little-endian bytes. The functions keep no changing state of their own, so a result depends only
 * on the arguments.
 */
#include "brisel/busdriver/state.h"

#include "brisel/busdriver/codes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brisel::busdriver {
namespace {

// Largest 24-bit sample value shifted up by 8 bits. The product, 2147483392, is just below the
// int32_t maximum, so a level clipped to it still converts without overflow.
constexpr double kFullScale = 8388607.0 * 256.0;

// mixCells indexes this by the number it casts to Matrix, so the order must match that enum.
constexpr std::array<std::string_view, MixRecord::kMatrixCount> kMatrixNames{
    "AsioLoopFromWdmSpeaker", "AsioLoopFromAsio",     "OutFromIn",   "OutFromWdm", "OutFromAsio",
    "WdmMicFromASIO",         "WdmMicFromWdmSpeaker", "WdmMicFromIn"};
// Indexed by BusVector in the same way, so the order has to follow that enum.
constexpr std::array<std::string_view, 3> kBusNames{"Out", "WdmMic", "AsioLoop"};

// Gains from the panel are 0..2; anything else (negative, NaN, huge) is taken as its size
// but kept finite so the meters never overflow.
double usableGain(double gain) {
    // This test comes first because infinity would otherwise be limited to 4 and NaN has no usable
    // size. Both mute the path instead, while -0.5 counts as 0.5 and 100 as 4.
    if (!std::isfinite(gain)) {
        return 0.0;
    }
    return std::min(std::fabs(gain), 4.0);
}

int32_t toRaw(double level) {
    // Clipping has to precede rounding: several sources at high gain can add up to far more than
    // an int32_t holds.
    const double clipped = std::clamp(level, 0.0, kFullScale);
    return static_cast<int32_t>(std::lround(clipped));
}

// Matching is exact, so a spelling such as "True" gives nullopt, which the caller can tell apart
// from a valid false.
std::optional<bool> parseBool(std::string_view text) {
    if (text == "1" || text == "on" || text == "true" || text == "ON") {
        return true;
    }
    if (text == "0" || text == "off" || text == "false" || text == "OFF") {
        return false;
    }
    return std::nullopt;
}

template <typename T, std::size_t N> nlohmann::ordered_json array(const std::array<T, N>& values) {
    auto json = nlohmann::ordered_json::array();
    for (const T value : values) {
        // The cast makes flags and small integers alike appear as numbers, so a true flag is
        // printed as 1.
        json.push_back(static_cast<int>(value));
    }
    return json;
}

nlohmann::ordered_json mixCells(const MixRecord& mix) {
    auto cells = nlohmann::ordered_json::array();
    for (std::size_t m = 0; m < MixRecord::kMatrixCount; ++m) {
        for (std::size_t d = 0; d < kMaxChannels; ++d) {
            for (std::size_t s = 0; s < kMaxChannels; ++s) {
                const double gain = mix.cell(static_cast<Matrix>(m), d, s);
                // Zero cells are left out to keep the list short, so a missing entry means gain 0.
                // Gains are listed as stored, without the limits of usableGain: a cell of -6 shows
                // as -6 although the meters use 4.
                if (gain != 0.0) {
                    cells.push_back(
                        {{"field", kMatrixNames[m]}, {"dst", d}, {"src", s}, {"gain", gain}});
                }
            }
        }
    }
    for (std::size_t v = 0; v < kBusNames.size(); ++v) {
        for (std::size_t c = 0; c < kMaxChannels; ++c) {
            const double gain = mix.bus(static_cast<BusVector>(v), c);
            if (gain != 0.0) {
                cells.push_back({{"field", kBusNames[v]}, {"channel", c}, {"gain", gain}});
            }
        }
    }
    return cells;
}

std::string productText(uint32_t id) {
    // Room for "0x", the eight digits of a full 32-bit value and the terminator. Small ids are
    // padded to four digits, so 2 gives 0x0002.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04x", id);
    return text;
}

} // namespace

MixRecord MixRecord::fromBytes(std::span<const std::byte> bytes) {
    MixRecord record;
    // The smaller size bounds the copy on both sides: surplus input is ignored, and short input
    // overwrites only the leading part of the record. Values are taken in the machine's own byte
    // order.
    std::memcpy(record.values.data(), bytes.data(), std::min(bytes.size(), kByteSize));
    return record;
}

std::vector<std::byte> MeterRecord::toBytes() const {
    std::vector<std::byte> bytes(kByteSize);
    // The fixed-extent span needs exactly kByteSize bytes, which the vector was just sized to.
    writeBytes(std::span<std::byte, kByteSize>(bytes.data(), kByteSize));
    return bytes;
}

void MeterRecord::writeBytes(std::span<std::byte, kByteSize> bytes) const {
    std::size_t offset = 0;
    // The order of this list is the byte layout, so moving an entry changes what a reader of the
    // record sees. The arrays together must fill exactly kByteSize, since offset is not checked.
    for (const auto* part : {&input, &output, &asioOut, &wdmIn, &wdmOut, &asioLoopIn}) {
        for (const int32_t value : *part) {
            // Going through unsigned keeps the bit pattern and makes the shifts independent of
            // sign. The lowest byte goes first, so 0x01020304 is written as 04 03 02 01.
            const auto bits = static_cast<uint32_t>(value);
            for (int b = 0; b < 4; ++b) {
                bytes[offset++] = static_cast<std::byte>((bits >> (8 * b)) & 0xFF);
            }
        }
    }
}

// The pair is inputs, then outputs; setStateValue unpacks it in that order. An unlisted id gives
// nullopt rather than a default.
std::optional<std::pair<uint32_t, uint32_t>> productChannels(uint32_t productId) {
    switch (productId) {
    case 0x0001:
        return std::pair{12u, 12u};
    case 0x0002:
        return std::pair{12u, 14u};
    default:
        return std::nullopt;
    }
}

bool isSupportedSampleRate(uint32_t rate) {
    constexpr std::array<uint32_t, 6> kRates{44100, 48000, 88200, 96000, 176400, 192000};
    return std::find(kRates.begin(), kRates.end(), rate) != kRates.end();
}

bool isSupportedBufferSize(uint32_t frames) {
    // Any whole number in the range passes, not just powers of two.
    return frames >= 16 && frames <= kMaxBufferFrames;
}

bool isSupportedUsbBufferSize(uint32_t size) {
    return size >= 1 && size <= 1024;
}

double inputToneAmplitude(std::size_t channel) {
    // -12 dBFS on input 1, 3 dB lower on each next input.
    const double db = -12.0 - 3.0 * static_cast<double>(channel);
    // Decibels become an amplitude factor through 10^(dB/20): channel 0 at -12 dB gives about
    // 0.251 of full scale, channel 1 at -15 dB about 0.178.
    return kFullScale * std::pow(10.0, db / 20.0);
}

MeterRecord computeMeters(const DeviceState& state,
                          const std::array<int32_t, kMaxChannels>& asioPeaks) {
    // Levels of the sources; nothing plays on the WDM endpoints.
    std::array<double, kMaxChannels> in{}, asio{};
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        in[c] = c < state.inputs ? inputToneAmplitude(c) : 0.0;
        // Widening to double before taking the size matters for the most negative int32_t, whose
        // positive counterpart does not fit in 32 bits. toRaw later clips it to full scale.
        asio[c] = std::fabs(static_cast<double>(asioPeaks[c]));
    }
    // A silent source adds exactly nothing through any usable gain, so only the sounding
    // ones are summed.
    struct Sounding {
        std::array<std::size_t, kMaxChannels> channels{};
        std::size_t count = 0;
    };
    auto sounding = [](const std::array<double, kMaxChannels>& levels) {
        Sounding result;
        for (std::size_t c = 0; c < kMaxChannels; ++c) {
            if (levels[c] != 0.0) {
                // Indices are packed at the front, so levels on channels 0 and 3 alone give {0, 3}
                // with count 2, and route visits two sources instead of kMaxChannels.
                result.channels[result.count++] = c;
            }
        }
        return result;
    };
    const Sounding inSounding = sounding(in), asioSounding = sounding(asio);
    static const MixRecord silent{};
    // A default record stands in until a mix is present, so the routing below needs no separate
    // case. It is static, which keeps the reference valid.
    const MixRecord& mix = state.mix ? *state.mix : silent;
    auto route = [&mix](Matrix m, std::size_t d, const std::array<double, kMaxChannels>& src,
                        const Sounding& from) {
        double sum = 0.0;
        for (std::size_t i = 0; i < from.count; ++i) {
            const std::size_t s = from.channels[i];
            // Each source is scaled by its own cell and the results are added as magnitudes, so
            // sources never cancel each other.
            sum += usableGain(mix.cell(m, d, s)) * src[s];
        }
        return sum;
    };

    MeterRecord meters;
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        // Source meters show the level before any mixing; gains affect only the destination meters
        // below.
        meters.input[c] = toRaw(in[c]);
        meters.asioOut[c] = toRaw(asio[c]);
        meters.wdmOut[c] = 0;
        // The sum stays in double and is clipped once, after the bus gain. With input 0 alone at
        // about 0.251 of full scale, a cell gain of 1 and a bus gain of 0.5, the output reads
        // about 0.126.
        const double out = route(Matrix::OutFromIn, c, in, inSounding) +
                           route(Matrix::OutFromAsio, c, asio, asioSounding);
        meters.output[c] =
            c < state.outputs ? toRaw(usableGain(mix.bus(BusVector::Out, c)) * out) : 0;
        const double wdmMic = route(Matrix::WdmMicFromASIO, c, asio, asioSounding) +
                              route(Matrix::WdmMicFromIn, c, in, inSounding);
        meters.wdmIn[c] = toRaw(usableGain(mix.bus(BusVector::WdmMic, c)) * wdmMic);
        const double loop = route(Matrix::AsioLoopFromAsio, c, asio, asioSounding);
        meters.asioLoopIn[c] = toRaw(usableGain(mix.bus(BusVector::AsioLoop, c)) * loop);
    }
    return meters;
}

nlohmann::ordered_json toJson(const DeviceState& s) {
    nlohmann::ordered_json json;
    json["product_id"] = productText(s.productId);
    json["inputs"] = s.inputs;
    json["outputs"] = s.outputs;
    json["sample_rate"] = s.sampleRate;
    json["buffer_size"] = s.bufferSize;
    json["usb_buffer_size"] = s.usbBufferSize;
    // Any non-zero source is reported as external.
    json["clock_source"] = s.clockSource == 0 ? "internal" : "external";
    json["safe_mode"] = s.safeMode;
    json["wdm_count"] = s.wdmCount;
    json["master_volume"] = s.masterVolume;
    json["master_mute"] = s.masterMute;
    json["usb_errors"] = s.usbErrors;
    json["driver_version"] = s.driverVersion;
    json["firmware_version"] = s.firmwareVersion;
    json["audio_running"] = s.audioRunning;
    json["audio_inits"] = s.audioInits;
    json["audio_restarts"] = s.audioRestarts;
    json["mic_gain"] = array(s.micGain);
    json["phantom_48v"] = array(s.phantom48v);
    json["pad_20db"] = array(s.pad20db);
    json["mic_inst"] = array(s.micInst);
    json["out_volume"] = array(s.outVolume);
    json["out_mute"] = array(s.outMute);
    json["otg_chip_on"] = s.otgChipOn;
    json["ota_starts"] = s.otaStarts;
    json["adc_resets"] = s.adcResets;
    json["dac_resets"] = s.dacResets;
    json["feedback_closes"] = s.feedbackCloses;
    auto i2c = nlohmann::ordered_json::array();
    for (const I2cWrite& w : s.i2cWrites) {
        i2c.push_back({{"address", w.address}, {"reg", w.reg}, {"data", w.data}});
    }
    json["i2c_writes"] = i2c;
    // Tells a mix that was never received from one whose gains are all zero, since both give an
    // empty mixer_cells list.
    json["mixer_received"] = s.mix.has_value();
    json["mixer_records"] = s.mixRecords;
    json["mixer_cells"] = s.mix ? mixCells(*s.mix) : nlohmann::ordered_json::array();
    return json;
}

// Returns nullopt on success and an error text otherwise. Each value is checked before it is
// assigned, so a refused setting leaves the state as it was.
std::optional<std::string> setStateValue(DeviceState& s, std::string_view key,
                                         std::string_view value) {
    // Parsed up front but not judged yet, because the keys handled first accept text or signed
    // values for which this may be empty.
    const auto number = parseNumber(value);
    auto bad = [&] { return "bad value for " + std::string(key) + ": " + std::string(value); };
    if (key == "firmware_version") {
        if (value.size() > kUsbReplySize) {
            return "firmware_version is at most 32 bytes";
        }
        s.firmwareVersion = value;
        return std::nullopt;
    }
    if (key == "master_volume") {
        const auto v = parseSignedNumber(value);
        if (!v || *v < -32768 || *v > 65535) {
            return bad();
        }
        // Signed and unsigned spellings share the same 16 bits: -1 and 65535 both store 65535, and
        // -256 stores 65280.
        s.masterVolume = static_cast<uint16_t>(*v);
        return std::nullopt;
    }
    if (key == "safe_mode" || key == "audio_running" || key == "otg_chip_on") {
        const auto flag = parseBool(value);
        if (!flag) {
            return bad();
        }
        (key == "safe_mode"       ? s.safeMode
         : key == "audio_running" ? s.audioRunning
                                  : s.otgChipOn) = *flag;
        return std::nullopt;
    }
    if (key == "clock_source") {
        if (value == "internal" || value == "0") {
            s.clockSource = 0;
        } else if (value == "external" || value == "1") {
            s.clockSource = 1;
        } else {
            return bad();
        }
        return std::nullopt;
    }
    if (!number) {
        // Separates a bad value from an unknown key. A numeric key added to the chain below must
        // be listed here too, or its unreadable values will be reported as an unknown key.
        return key == "product_id" || key == "sample_rate" || key == "buffer_size" ||
                       key == "usb_buffer_size" || key == "wdm_count" || key == "master_mute" ||
                       key == "usb_errors" || key == "driver_version" || key == "inputs" ||
                       key == "outputs"
                   ? std::optional<std::string>(bad())
                   : std::optional<std::string>("unknown key: " + std::string(key));
    }
    const uint32_t n = *number;
    if (key == "product_id") {
        if (n > 0xFFFF) {
            return bad();
        }
        s.productId = n;
        // A listed id also replaces both channel counts, for example 12 and 14 for 0x0002, so
        // custom counts must be set after the product id. Other ids leave the counts alone.
        if (const auto channels = productChannels(n)) {
            std::tie(s.inputs, s.outputs) = *channels;
        }
    } else if (key == "inputs" || key == "outputs") {
        if (n > 128) {
            return bad();
        }
        (key == "inputs" ? s.inputs : s.outputs) = n;
    } else if (key == "sample_rate") {
        if (!isSupportedSampleRate(n)) {
            return bad();
        }
        s.sampleRate = n;
    } else if (key == "buffer_size") {
        if (!isSupportedBufferSize(n)) {
            return bad();
        }
        s.bufferSize = n;
    } else if (key == "usb_buffer_size") {
        if (!isSupportedUsbBufferSize(n)) {
            return bad();
        }
        s.usbBufferSize = n;
    } else if (key == "wdm_count") {
        if (n < 1 || n > kMaxWdmCount) {
            return bad();
        }
        s.wdmCount = n;
    } else if (key == "master_mute") {
        if (n > 255) {
            return bad();
        }
        s.masterMute = static_cast<uint8_t>(n);
    } else if (key == "usb_errors") {
        s.usbErrors = n;
    } else if (key == "driver_version") {
        s.driverVersion = n;
    } else {
        return "unknown key: " + std::string(key);
    }
    return std::nullopt;
}

} // namespace brisel::busdriver
