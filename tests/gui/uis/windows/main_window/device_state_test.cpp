// The process-wide mixer state: record layouts as the device reads them, the initial values
// later modules rely on, and the raw-to-dB meter conversion.

#include "gui/uis/windows/main_window/GLOBAL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Pins the memory layout, start values and conversions of the mixer's process-wide state. The
// layout tests turn records into bytes, or bytes into records, with memcpy and compare fixed
// offsets, so moving, resizing or reordering a field fails them. The conversion tests check meter
// levels and the text form of a device pid against known results. The InitialState tests read the
// globals directly and change nothing, so they hold only if no earlier code in the same process
// has written to them.
template <class Record> std::array<uint8_t, sizeof(Record)> bytes_of(const Record& record) {
    std::array<uint8_t, sizeof(Record)> bytes{};
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

// Shifting the bits out by value gives the least significant byte first whatever the host's own
// order. For 1.5, which is 0x3FF8000000000000, bytes 0 to 5 are zero, byte 6 is F8 and byte 7 is
// 3F.
std::array<uint8_t, 8> le_double(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::array<uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return bytes;
}

struct CellCase {
    std::string name;
    std::function<double&(MIXER_MIX_DATA_STRUCT&)> cell;
    std::size_t offset;
};

class MixRecordLayout : public ::testing::TestWithParam<CellCase> {};

// Only one cell is set, and every byte of the record is compared. The eight bytes at the offset
// must hold 1.5 and the rest must stay 0, so a cell that is misplaced or has the wrong width shows
// up.
TEST_P(MixRecordLayout, cellLiesAtItsDeviceOffsetAsLittleEndianDouble) {
    MIXER_MIX_DATA_STRUCT record{};
    GetParam().cell(record) = 1.5;
    const auto bytes = bytes_of(record);
    const auto expected = le_double(1.5);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool inCell = i >= GetParam().offset && i < GetParam().offset + 8;
        ASSERT_EQ(bytes[i], inCell ? expected[i - GetParam().offset] : 0) << "byte " << i;
    }
}

// A matrix takes 32 * 32 * 8 = 8192 bytes and a row 256. OutFromIn starts at 16384, so [1][0] lies
// at 16384 + 256 = 16640 and [0][1] at 16384 + 8 = 16392. The vectors follow from 65536, 256 bytes
// each: WdmMic[5] is at 65536 + 256 + 40 = 65832.
INSTANTIATE_TEST_SUITE_P(
    Cells, MixRecordLayout,
    ::testing::Values(
        CellCase{"AsioLoopFromWdmSpeaker_0_0",
                 [](auto& r) -> double& { return r.AsioLoopFromWdmSpeaker[0][0]; }, 0},
        CellCase{"OutFromIn_1_0", [](auto& r) -> double& { return r.OutFromIn[1][0]; }, 16640},
        CellCase{"OutFromIn_0_1", [](auto& r) -> double& { return r.OutFromIn[0][1]; }, 16392},
        CellCase{"WdmMicFromIn_31_31", [](auto& r) -> double& { return r.WdmMicFromIn[31][31]; },
                 65528},
        CellCase{"Out_0", [](auto& r) -> double& { return r.Out[0]; }, 65536},
        CellCase{"WdmMic_5", [](auto& r) -> double& { return r.WdmMic[5]; }, 65832},
        CellCase{"AsioLoop_31", [](auto& r) -> double& { return r.AsioLoop[31]; }, 66296}),
    [](const auto& info) { return info.param.name; });

TEST(MeterRecordLayout, firstAndLastLevelsLieAtTheEndsOfTheRecord) {
    std::array<uint8_t, sizeof(MIXER_METER_DATA_STRUCT)> bytes{};
    bytes[0] = 0x01; // INPUT_METER[0] = 0x04030201
    bytes[1] = 0x02;
    bytes[2] = 0x03;
    bytes[3] = 0x04;
    // Levels are signed: the bytes 00 FF FF FF read as 0xFFFFFF00, which is -256. Index 31 of the
    // last array starts at 768 - 4 = 764.
    bytes[764] = 0x00; // ASIO_LOOP_IN_METER[31] = -256
    bytes[765] = 0xFF;
    bytes[766] = 0xFF;
    bytes[767] = 0xFF;
    // The second array starts after 32 levels of 4 bytes, at 128.
    bytes[128] = 0x07; // OUTPUT_METER[0]
    MIXER_METER_DATA_STRUCT record;
    std::memcpy(&record, bytes.data(), bytes.size());
    EXPECT_EQ(record.INPUT_METER[0], 0x04030201);
    EXPECT_EQ(record.OUTPUT_METER[0], 7);
    EXPECT_EQ(record.ASIO_LOOP_IN_METER[31], -256);
}

struct MeterCase {
    const char* name;
    int32_t raw;
    float db;
};

class MeterConversion : public ::testing::TestWithParam<MeterCase> {};

TEST_P(MeterConversion, rawLevelReadsInTenthsOfDb) {
    EXPECT_NEAR(meter_raw_to_db(GetParam().raw), GetParam().db, 0.01f);
}

// The readings fit steps of 256 on a full scale of 8388607 steps, with the sign dropped. Half
// scale gives 10 * 20 * log10(4194304 / 8388607), about -60.21. Division rounds down, so 255 is no
// step and -255 is one. Silence has its own value, -1250, which is not the lowest reading: a
// single step gives -1384.74.
INSTANTIATE_TEST_SUITE_P(Levels, MeterConversion,
                         ::testing::Values(MeterCase{"zero", 0, -1250.0f},
                                           MeterCase{"belowOneStepIsSilence", 255, -1250.0f},
                                           MeterCase{"minusOneStepIsTheLowestReading", -255,
                                                     -1384.74f},
                                           MeterCase{"oneStep", 256, -1384.74f},
                                           MeterCase{"halfScale", 4194304 * 256, -60.21f},
                                           MeterCase{"fullScale", 2147483392, 0.0f},
                                           MeterCase{"negativeFullScale", -2147483392, 0.0f},
                                           MeterCase{"mostNegative", INT32_MIN, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each array is loud at a different channel, so two arrays swapped in the conversion would put 0
// dB at the wrong index.
TEST(MeterConversion, everyArrayLandsInItsOwnField) {
    MIXER_METER_DATA_STRUCT raw{};
    raw.INPUT_METER[0] = 2147483392;
    raw.OUTPUT_METER[1] = 2147483392;
    raw.ASIO_OUT_METER[2] = 2147483392;
    raw.WDM_IN_METER[3] = 2147483392;
    raw.WDM_OUT_METER[4] = 2147483392;
    raw.ASIO_LOOP_IN_METER[31] = 2147483392;
    MIXER_METER_DB_DATA_STRUCT db{};
    convert_meter_data(raw, db);

    // Pairs each converted array with its one loud channel; all others must read as silence.
    const std::array<std::pair<const MeterDbLevels*, std::size_t>, 6> fullScale{{
        {&db.INPUT_METER, 0},
        {&db.OUTPUT_METER, 1},
        {&db.ASIO_OUT_METER, 2},
        {&db.WDM_IN_METER, 3},
        {&db.WDM_OUT_METER, 4},
        {&db.ASIO_LOOP_IN_METER, 31},
    }};
    for (const auto& [levels, loud] : fullScale) {
        for (std::size_t ch = 0; ch < levels->size(); ++ch) {
            EXPECT_FLOAT_EQ((*levels)[ch], ch == loud ? 0.0f : -1250.0f) << "channel " << ch;
        }
    }
}

TEST(InitialState, mixAndMeterRecordsStartAtZero) {
    const auto fader = G_FADER_DATA.snapshot();
    for (uint8_t byte : bytes_of(fader)) {
        ASSERT_EQ(byte, 0);
    }
    for (uint8_t byte : bytes_of(G_METER_DATA)) {
        ASSERT_EQ(byte, 0);
    }
}

TEST(InitialState, sharedCellsHoldTheirStartValues) {
    // The type is checked separately because a JSON 0.0 also compares equal to 0.
    EXPECT_TRUE(G_DEVICE_PID.is_number_integer());
    EXPECT_EQ(G_DEVICE_PID, 0);
    EXPECT_EQ(G_MONITOR_CHOICED, 1);
    EXPECT_EQ(G_MONITOR_FORMART, 2);
    EXPECT_EQ(G_MONITOR_OLD_LEVEL, -80);
    ASSERT_EQ(G_MONITOR_MUTE_BUTTON.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The entries are variants, and std::get would throw if one held another type.
        ASSERT_TRUE(std::holds_alternative<int>(G_MONITOR_MUTE_BUTTON[i]));
        EXPECT_EQ(std::get<int>(G_MONITOR_MUTE_BUTTON[i]), i);
    }
    EXPECT_TRUE(G_BUS_SELECTED.is_array());
    EXPECT_TRUE(G_BUS_SELECTED.empty());
    EXPECT_TRUE(G_FIRMWARE_VERSION.empty());
    EXPECT_TRUE(G_DRIVER_VERSION.empty());
    EXPECT_FALSE(G_48V_MUTING_STATUS);
    EXPECT_FALSE(G_48V_MUTE_ALL_CLEAN_STATUS);
    for (const StripList* list :
         {&G_IN_MIXER_STRIP_LIST, &G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
          &G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
          &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        EXPECT_TRUE(list->empty());
    }
}

// The list starts with one entry, so code that goes through it meets a placeholder and not an
// empty list.
TEST(InitialState, talkListHoldsOnePlaceholder) {
    ASSERT_EQ(G_TALK_INFO.size(), 1u);
    EXPECT_TRUE(G_TALK_INFO.front().isPlaceholder());
}

TEST(InitialState, dictionariesAreEmptyObjectsButTheBusFlag) {
    for (const nlohmann::ordered_json* dict :
         {&G_STORE_CHANNEL_TO_BUS_INFO, &G_BUSES_INFO, &G_ALL_CHANNELS_STEREO_INFO, &G_PANEL_INFO,
          &G_MIC_INFO}) {
        // empty() is also true for a JSON null or an empty array, so the type needs its own check.
        EXPECT_TRUE(dict->is_object());
        EXPECT_TRUE(dict->empty());
    }
    EXPECT_EQ(G_STORE_BUS_FLAG.dump(), R"({"SELECTED_BUS_FLAG":null})");
}

TEST(InitialState, deviceSettingsMixIntegersAndTextsInFileOrder) {
    // Comparing the dumped text fixes the key order and the types together: the buffers and the
    // rate are numbers, while wdmNumbers is the text "1".
    EXPECT_EQ(G_DEVICE_SET_INFO.dump(), R"({"usb_buffer":48,"audio_buffer":512,"sampleRate":48000,)"
                                        R"("clock":"INTERNAL","safemode":"ON","wdmNumbers":"1"})");
}

struct PidCase {
    uint32_t pid;
    const char* text;
};

class DevicePidText : public ::testing::TestWithParam<PidCase> {};

// Four digits are a minimum and not a limit: 0x1 is padded to 0x0001, but 0x12345 keeps all five
// digits.
TEST_P(DevicePidText, isLowerCaseHexPaddedToFourDigits) {
    EXPECT_EQ(device_pid_text(GetParam().pid), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Pids, DevicePidText,
                         ::testing::Values(PidCase{0x1, "0x0001"}, PidCase{0xABCD, "0xabcd"},
                                           PidCase{0x12345, "0x12345"}, PidCase{0, "0x0000"}));

} // namespace
