/*
 * The binary contract between driver and host: status codes, selectors, flag bits, the records
 * both sides read and write, and the table of functions through which the driver calls back.
 * Nothing here runs; what matters is that values, field order and packing stay fixed, since a host
 * is compiled separately against the same layout. The records are packed to 4 bytes, and the
 * assertions at the end stop the build if a size or alignment drifts.
 */
#pragma once
// The records, codes and callbacks of the ASIO driver interface, laid out as hosts built
// against the published interface expect them. Every "long" of that interface is 32-bit
// on Windows in both builds, hence int32_t throughout.

#include <cstdint>

using ASIOBool = int32_t;
inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

using ASIOError = int32_t;
inline constexpr ASIOError ASE_OK = 0;
// A success code that is not zero, so testing a result for nonzero does not detect failure; the
// error codes below are all negative.
inline constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;
inline constexpr ASIOError ASE_NotPresent = -1000;
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_SPNotAdvancing = -996;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

using ASIOSampleRate = double;
using ASIOSampleType = int32_t;
// Little-endian 32-bit samples, four bytes each, which matches the frame size used by halfOffsets.
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;

// Time info flags.
inline constexpr uint32_t kSystemTimeValid = 1;
// Each flag is a single bit, so they can be combined in AsioTimeInfo::flags.
inline constexpr uint32_t kSamplePositionValid = 2;
inline constexpr uint32_t kSampleRateValid = 4;
inline constexpr uint32_t kSpeedValid = 8;
inline constexpr uint32_t kSampleRateChanged = 0x10;
inline constexpr uint32_t kClockSourceChanged = 0x20;

// Time code flags.
inline constexpr uint32_t kTcValid = 1;
inline constexpr uint32_t kTcRunning = 2;
inline constexpr uint32_t kTcReverse = 4;
inline constexpr uint32_t kTcOnspeed = 8;
inline constexpr uint32_t kTcStill = 0x10;
// Not the next bit after kTcStill: the values jump from 0x10 to 0x100.
inline constexpr uint32_t kTcSpeedValid = 0x100;

// Host message selectors (asioMessage).
inline constexpr int32_t kAsioSelectorSupported = 1;
inline constexpr int32_t kAsioEngineVersion = 2;
inline constexpr int32_t kAsioResetRequest = 3;
inline constexpr int32_t kAsioBufferSizeChange = 4;
inline constexpr int32_t kAsioResyncRequest = 5;
inline constexpr int32_t kAsioLatenciesChanged = 6;
inline constexpr int32_t kAsioSupportsTimeInfo = 7;
inline constexpr int32_t kAsioSupportsTimeCode = 8;

// future() selectors.
inline constexpr int32_t kAsioEnableTimeCodeRead = 1;
inline constexpr int32_t kAsioDisableTimeCodeRead = 2;
inline constexpr int32_t kAsioSetInputMonitor = 3;
inline constexpr int32_t kAsioTransport = 4;
inline constexpr int32_t kAsioSetInputGain = 5;
inline constexpr int32_t kAsioGetInputMeter = 6;
inline constexpr int32_t kAsioSetOutputGain = 7;
inline constexpr int32_t kAsioGetOutputMeter = 8;
inline constexpr int32_t kAsioCanInputMonitor = 9;
inline constexpr int32_t kAsioCanTimeInfo = 10;
inline constexpr int32_t kAsioCanTimeCode = 11;
inline constexpr int32_t kAsioCanTransport = 12;

#pragma pack(push, 4)

// The value is hi * 2^32 + lo. The high half comes first in memory, so on a little-endian machine
// the pair cannot be read as one uint64_t.
struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};

struct ASIOTimeStamp {
    uint32_t hi;
    uint32_t lo;
};

struct ASIOClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo {
    int32_t channel;
    ASIOBool isInput;
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;
    int32_t channelNum;
    // One pointer for each half of the double buffer, picked by the doubleBufferIndex of the
    // callbacks. They start at offset 8 in both builds.
    void* buffers[2];
};

struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    // Combination of the time info flags, telling the reader which of the fields above hold usable
    // values.
    uint32_t flags;
    char reserved[12];
};

// 8 + 8 + 4 + 64 = 84 bytes. With 8-byte alignment for the double it would be padded to 88, and
// ASIOTime would grow with it.
struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
};

struct ASIOTime {
    // These 16 bytes put timeInfo at offset 16 and timeCode at 64, for 148 in total.
    int32_t reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sRate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    // The variant of bufferSwitch that also carries time information, meant for hosts that answer
    // kAsioSupportsTimeInfo with yes.
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex,
                                      ASIOBool directProcess);
};

#pragma pack(pop)

static_assert(sizeof(ASIOSamples) == 8 && sizeof(ASIOTimeStamp) == 8);
static_assert(sizeof(ASIOClockSource) == 48);
static_assert(sizeof(ASIOChannelInfo) == 52);
static_assert(sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(ASIOBufferInfo) == 16);
static_assert(sizeof(void*) != 8 || sizeof(ASIOBufferInfo) == 24);
static_assert(sizeof(AsioTimeInfo) == 48);
static_assert(sizeof(ASIOTimeCode) == 84);
static_assert(sizeof(ASIOTime) == 148);
static_assert(sizeof(ASIOCallbacks) == 4 * sizeof(void*));
// Checks that the packing took effect: in a 64-bit build the doubles and pointers would otherwise
// demand 8.
static_assert(alignof(ASIOTime) <= 4 && alignof(ASIOBufferInfo) <= 4);
