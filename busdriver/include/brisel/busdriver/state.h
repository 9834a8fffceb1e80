#pragma once
// The simulated device's state: what the USB audio interface behind the bus driver holds,
// and the mix and meter records exchanged with the panel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisel::busdriver {

inline constexpr std::size_t kMaxChannels = 32;
inline constexpr std::size_t kMatrixCells = kMaxChannels * kMaxChannels;

// The mix record: eight [dst][src] matrices and three bus vectors of little-endian doubles.
enum class Matrix : std::size_t {
    AsioLoopFromWdmSpeaker,
    AsioLoopFromAsio,
    OutFromIn,
    OutFromWdm,
    OutFromAsio,
    WdmMicFromASIO,
    WdmMicFromWdmSpeaker,
    WdmMicFromIn,
};
enum class BusVector : std::size_t { Out, WdmMic, AsioLoop };

struct MixRecord {
    static constexpr std::size_t kMatrixCount = 8;
    static constexpr std::size_t kValueCount = kMatrixCount * kMatrixCells + 3 * kMaxChannels;
    static constexpr std::size_t kByteSize = kValueCount * sizeof(double);

    using Values = std::array<double, kValueCount>;
    Values values{};

    double cell(Matrix m, std::size_t dst, std::size_t src) const {
        return values[static_cast<std::size_t>(m) * kMatrixCells + dst * kMaxChannels + src];
    }
    double bus(BusVector v, std::size_t channel) const {
        return values[kMatrixCount * kMatrixCells + static_cast<std::size_t>(v) * kMaxChannels +
                      channel];
    }
    static MixRecord fromBytes(std::span<const std::byte> bytes);
};
static_assert(MixRecord::kByteSize == 66304);

// The raw meter record: six arrays of 32 signed 32-bit levels (24-bit scale << 8).
struct MeterRecord {
    static constexpr std::size_t kByteSize = 6 * kMaxChannels * sizeof(int32_t);
    std::array<int32_t, kMaxChannels> input{}, output{}, asioOut{}, wdmIn{}, wdmOut{}, asioLoopIn{};
    std::vector<std::byte> toBytes() const;
    // The same little-endian layout into bytes.
    void writeBytes(std::span<std::byte, kByteSize> bytes) const;
};
static_assert(MeterRecord::kByteSize == 768);

// Channel-indexed USB switches and gains; index 0 is the feature unit's master channel,
// the panel counts channels from 1.
inline constexpr std::size_t kUsbChannels = kMaxChannels + 1;

struct I2cWrite {
    uint8_t address = 0, reg = 0, data = 0;
};

struct DeviceState {
    uint32_t productId = 0x0001;
    uint32_t inputs = 12;
    uint32_t outputs = 12;
    uint32_t sampleRate = 48000;
    uint32_t bufferSize = 512;
    uint32_t usbBufferSize = 48;
    uint32_t clockSource = 0; // 0 internal, 1 external
    bool safeMode = true;
    uint32_t wdmCount = 1;
    uint16_t masterVolume = 0;
    uint8_t masterMute = 0;
    uint32_t usbErrors = 0;
    uint32_t driverVersion = 0x01000002;
    std::string firmwareVersion = "V1.0.2";
    bool audioRunning = true;
    uint32_t audioInits = 0;
    uint32_t audioRestarts = 0;

    std::array<int16_t, kUsbChannels> micGain{};
    std::array<uint8_t, kUsbChannels> phantom48v{};
    std::array<uint8_t, kUsbChannels> pad20db{};
    std::array<uint8_t, kUsbChannels> micInst{};
    std::array<int16_t, kUsbChannels> outVolume{};
    std::array<uint8_t, kUsbChannels> outMute{};
    bool otgChipOn = true;
    uint32_t otaStarts = 0;
    uint32_t adcResets = 0;
    uint32_t dacResets = 0;
    uint32_t feedbackCloses = 0;
    std::vector<I2cWrite> i2cWrites; // the most recent ones
    std::array<std::byte, 32> checkData{};

    std::optional<MixRecord> mix; // the last mix record received
    uint64_t mixRecords = 0;      // how many were received
};

// Channel counts of the known products; other ids keep what was configured.
std::optional<std::pair<uint32_t, uint32_t>> productChannels(uint32_t productId);

bool isSupportedSampleRate(uint32_t rate);
inline constexpr uint32_t kMaxBufferFrames = 2048;
bool isSupportedBufferSize(uint32_t frames);
bool isSupportedUsbBufferSize(uint32_t size);
inline constexpr uint32_t kMaxWdmCount = 4;

// The test tone level of a hardware input, on the 32-bit sample scale.
double inputToneAmplitude(std::size_t channel);

// Meters of the device: inputs carry their tones, ASIO playback channels the host's peaks,
// buses the sum of their sources through the mix record.
MeterRecord computeMeters(const DeviceState& state,
                          const std::array<int32_t, kMaxChannels>& asioPeaks);

nlohmann::ordered_json toJson(const DeviceState& state);

// Applies `set KEY VALUE`; an error text for an unknown key or a bad value.
std::optional<std::string> setStateValue(DeviceState& state, std::string_view key,
                                         std::string_view value);

} // namespace brisel::busdriver
