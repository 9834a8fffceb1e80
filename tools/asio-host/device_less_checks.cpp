/*
 * Calls an ASIO driver through its COM interface and compares every result with a fixed value for
 * the state in which no device answers. One Checker goes through all the groups, printing a line
 * per comparison and adding up the failures, so a mismatch never stops the run. The groups share
 * the driver and its state, and their order matters: the reference count and the starting sample
 * rate are read as the caller left them, and the identity group runs again after the device calls.
 * Output buffers are often preset to values that a correct answer has to replace or leave alone.
 */
#include "device_less_checks.h"

#include <unknwn.h>

#include <cmath>
#include <cstring>
#include <string>

namespace brisel::asiohost {

namespace {

// Builds a label such as "canSampleRate(22050)" or "canSampleRate(nan)". %g keeps six significant
// digits, so 384000 prints in full but 1000000 would print as 1e+06. A label longer than 63
// characters is cut, not overrun.
std::string call(const char* operation, double argument) {
    char text[64] = {};
    std::snprintf(text, sizeof text, "%s(%g)", operation, argument);
    return text;
}

class Checker {
public:
    explicit Checker(std::FILE* out) : out_(out) {}

    // Takes long long so that error codes, HRESULTs, reference counts and bools share one method.
    // A failing HRESULT is sign-extended on both sides, so E_NOINTERFACE compares correctly and
    // prints as -2147467262.
    void expect(const char* what, long long got, long long expected) {
        if (got == expected) {
            std::fprintf(out_, "ok   %s: %lld\n", what, got);
        } else {
            std::fprintf(out_, "FAIL %s: %lld, expected %lld\n", what, got, expected);
            ++failures_;
        }
    }
    void expectText(const char* what, const char* got, const char* expected) {
        if (std::strcmp(got, expected) == 0) {
            std::fprintf(out_, "ok   %s: \"%s\"\n", what, got);
        } else {
            std::fprintf(out_, "FAIL %s: \"%s\", expected \"%s\"\n", what, got, expected);
            ++failures_;
        }
    }
    int failures() const { return failures_; }

private:
    // Borrowed from the caller and not closed here.
    std::FILE* out_;
    int failures_ = 0;
};

void checkIdentity(IASIO& driver, Checker& check) {
    // The extra byte stays zero, so the comparison ends inside the array even if the driver fills
    // all kDriverNameSize bytes. The 'x' fill exposes a missing terminator: the name would then
    // read "Brisel ASIOxxx..." and fail.
    char name[kDriverNameSize + 1] = {};
    std::memset(name, 'x', kDriverNameSize);
    check.expect("getDriverName", driver.getDriverName(name), ASE_OK);
    check.expectText("driver name", name, "Brisel ASIO");
    check.expect("getDriverVersion", driver.getDriverVersion(), 1);
    // This starting text would show up in the comparison below if the driver returned ASE_OK
    // without writing the buffer.
    char message[kErrorMessageSize] = "not cleared";
    check.expect("getErrorMessage", driver.getErrorMessage(message), ASE_OK);
    check.expectText("error message", message, "");
}

void checkComIdentity(IASIO& driver, const CLSID& clsid, Checker& check) {
    // ASIO hosts pass the driver's CLSID as the interface ID as well, so this query has to yield
    // the driver's own IASIO pointer.
    void* asio = nullptr;
    check.expect("QueryInterface(CLSID)", driver.QueryInterface(clsid, &asio), S_OK);
    check.expect("QueryInterface(CLSID) is the driver", asio == &driver, 1);
    if (asio != nullptr) {
        // A successful QueryInterface adds a reference. Without this release, and the one for
        // IUnknown below, the AddRef check would see more than 2.
        static_cast<IASIO*>(asio)->Release();
    }
    void* unknown = nullptr;
    check.expect("QueryInterface(IID_IUnknown)", driver.QueryInterface(IID_IUnknown, &unknown),
                 S_OK);
    if (unknown != nullptr) {
        static_cast<IUnknown*>(unknown)->Release();
    }
    // Starts non-null so that the check after the call can tell whether the driver cleared the
    // pointer when it refused the interface.
    void* factory = reinterpret_cast<void*>(&driver);
    check.expect("QueryInterface(IID_IClassFactory)",
                 driver.QueryInterface(IID_IClassFactory, &factory), E_NOINTERFACE);
    check.expect("QueryInterface(IID_IClassFactory) clears", factory == nullptr, 1);
    // One reference more and one less: the count the host holds is back where it was.
    check.expect("AddRef", driver.AddRef(), 2);
    // Expecting 2 and then 1 assumes that the caller holds exactly one reference on entry.
    check.expect("Release", driver.Release(), 1);
}

void checkDeviceFailures(IASIO& driver, Checker& check) {
    // init reports an ASIO boolean, not an error code, so failure here is ASIOFalse.
    check.expect("init", driver.init(nullptr), ASIOFalse);
    int32_t inputs = -7, outputs = -7;
    check.expect("getChannels", driver.getChannels(&inputs, &outputs), ASE_HWMalfunction);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    check.expect("getBufferSize",
                 driver.getBufferSize(&minSize, &maxSize, &preferred, &granularity),
                 ASE_HWMalfunction);
    ASIOSampleRate rate = -1;
    check.expect("getSampleRate", driver.getSampleRate(&rate), ASE_HWMalfunction);

    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOTrue;
    check.expect("getChannelInfo(input 0)", driver.getChannelInfo(&info), ASE_HWMalfunction);
    // Channel 0 above fails for want of a device, but -1 and 128 must be refused as bad arguments,
    // so the range check has to come before the device is needed. The -5 in type shows that a
    // refused call leaves the struct's type untouched.
    for (const int32_t channel : {-1, 128}) {
        ASIOChannelInfo outside{};
        outside.channel = channel;
        outside.type = -5;
        const std::string what = call("getChannelInfo", channel);
        check.expect(what.c_str(), driver.getChannelInfo(&outside), ASE_InvalidParameter);
        check.expect((what + " leaves type").c_str(), outside.type, -5);
    }

    ASIOBufferInfo buffers[2] = {{ASIOTrue, 0, {nullptr, nullptr}},
                                 {ASIOFalse, 0, {nullptr, nullptr}}};
    ASIOCallbacks callbacks{};
    check.expect("createBuffers", driver.createBuffers(buffers, 2, 256, &callbacks),
                 ASE_HWMalfunction);
    // Follows the failed createBuffers, which must not leave behind anything that start would
    // accept. stop and disposeBuffers must still succeed with nothing running or allocated.
    check.expect("start without buffers", driver.start(), ASE_NotPresent);
    check.expect("stop", driver.stop(), ASE_OK);
    check.expect("disposeBuffers", driver.disposeBuffers(), ASE_OK);
    // No panel is running: the status message cannot be delivered.
    check.expect("controlPanel without a panel", driver.controlPanel(), ASE_InvalidParameter);
}

void checkAnswersWithoutDevice(IASIO& driver, Checker& check) {
    int32_t input = 0, output = 0;
    // Has to run before any setSampleRate call: the first pair of latencies belongs to the rate
    // the driver starts with. The pair after the change to 48000 shows that latencies follow the
    // rate, with input going from 216 to 224 and output from 260 to 272.
    check.expect("getLatencies", driver.getLatencies(&input, &output), ASE_OK);
    check.expect("input latency at 44100 Hz, 256 frames", input, 216);
    check.expect("output latency at 44100 Hz, 256 frames", output, 260);

    const struct {
        double rate;
        ASIOError can;
    } rates[] = {{44100, ASE_OK},  {48000, ASE_OK},       {192000, ASE_OK},
                 {0, ASE_OK},      {22050, ASE_NoClock},  {384000, ASE_NoClock},
                 {176400, ASE_OK}, {-44100, ASE_NoClock}, {NAN, ASE_NoClock}};
    // NAN is in the table because every ordered comparison with it is false, so a test that only
    // rejects rates below or above a limit would let it through.
    for (const auto& entry : rates) {
        const std::string what = call("canSampleRate", entry.rate);
        check.expect(what.c_str(), driver.canSampleRate(entry.rate), entry.can);
    }
    check.expect("setSampleRate(22050)", driver.setSampleRate(22050), ASE_NoClock);
    check.expect("setSampleRate(48000)", driver.setSampleRate(48000), ASE_OK);
    check.expect("getLatencies after 48000", driver.getLatencies(&input, &output), ASE_OK);
    check.expect("input latency at 48000 Hz, 256 frames", input, 224);
    check.expect("output latency at 48000 Hz, 256 frames", output, 272);
    // canSampleRate refuses this same rate in the table above, so the two methods are expected to
    // differ here, while both refuse 22050.
    check.expect("setSampleRate(384000), no upper limit", driver.setSampleRate(384000), ASE_OK);

    ASIOClockSource clocks[2] = {};
    // Goes in as the capacity of clocks and comes back as the number of sources filled in, so it
    // must not exceed the array size. With one source, index 0 is the only one setClockSource may
    // accept.
    int32_t count = 2;
    check.expect("getClockSources", driver.getClockSources(clocks, &count), ASE_OK);
    check.expect("clock sources", count, 1);
    check.expect("clock index", clocks[0].index, 0);
    check.expect("clock associated channel", clocks[0].associatedChannel, -1);
    check.expect("clock associated group", clocks[0].associatedGroup, -1);
    check.expect("clock is current", clocks[0].isCurrentSource, ASIOTrue);
    check.expectText("clock name", clocks[0].name, "Internal");
    check.expect("setClockSource(0)", driver.setClockSource(0), ASE_OK);
    check.expect("setClockSource(1)", driver.setClockSource(1), ASE_NotPresent);

    // Preset to ones so that an unwritten result is noticed: hi = 1 and lo = 1 would combine to
    // 4294967297 instead of 0.
    ASIOSamples position{1, 1};
    ASIOTimeStamp stamp{1, 1};
    check.expect("getSamplePosition", driver.getSamplePosition(&position, &stamp), ASE_OK);
    check.expect("sample position", (static_cast<long long>(position.hi) << 32) | position.lo, 0);
    check.expect("time stamp", (static_cast<long long>(stamp.hi) << 32) | stamp.lo, 0);

    const struct {
        int32_t selector;
        ASIOError result;
    } selectors[] = {{0, ASE_InvalidParameter},
                     {kAsioEnableTimeCodeRead, ASE_NotPresent},
                     {kAsioDisableTimeCodeRead, ASE_NotPresent},
                     {kAsioSetInputMonitor, ASE_NotPresent},
                     {kAsioTransport, ASE_InvalidParameter},
                     {kAsioGetOutputMeter, ASE_InvalidParameter},
                     {kAsioCanInputMonitor, ASE_NotPresent},
                     {kAsioCanTimeInfo, ASE_NotPresent},
                     {kAsioCanTimeCode, ASE_NotPresent},
                     {kAsioCanTransport, ASE_InvalidParameter}};
    for (const auto& entry : selectors) {
        const std::string what = call("future", entry.selector);
        // The parameter is null for every selector, so the driver must answer each one without
        // reading through it.
        check.expect(what.c_str(), driver.future(entry.selector, nullptr), entry.result);
    }
    check.expect("outputReady", driver.outputReady(), ASE_OK);
}

} // namespace

// The latency checks come before the device failures, and the COM checks give back each reference
// they take, so later groups find the count unchanged. Reusing a driver from an earlier run would
// break the first latency check, since its rate has been changed.
int checkWithoutDevice(IASIO& driver, const CLSID& clsid, std::FILE* out) {
    Checker check(out);
    checkIdentity(driver, check);
    checkComIdentity(driver, clsid, check);
    checkAnswersWithoutDevice(driver, check);
    checkDeviceFailures(driver, check);
    // The device operations change none of the device-less answers.
    checkIdentity(driver, check);
    return check.failures();
}

} // namespace brisel::asiohost
