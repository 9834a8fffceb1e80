// Device access and the operations that describe the device, against the simulated bus
// driver in-process.

#include "asio_test_support.h"
#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"

#include <string>

namespace {

using brisel::asio::testing::Driver;
using brisel::busdriver::Device;
using brisel::busdriver::DeviceOptions;

// Counts logged requests with this code. Requests the device was told to fail are in the log as
// well, so a failed attempt and its retry count as two.
std::size_t requestsWithCode(const Device& device, uint32_t code) {
    std::size_t n = 0;
    for (const auto& entry : device.log()) {
        n += entry.code == code ? 1 : 0;
    }
    return n;
}

// Separates the operations that ask the device from those the driver answers by itself. The
// runtime holds no device, so the former report ASE_HWMalfunction while latencies, rate checks,
// clock choice and stop still succeed.
TEST(DriverWithoutDevice, deviceOperationsFailAndPureOnesAnswer) {
    brisel::testing::TempRuntime runtime;
    Driver driver;
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    int32_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(driver->getChannels(&a, &b), ASE_HWMalfunction);
    EXPECT_EQ(driver->getBufferSize(&a, &b, &c, &d), ASE_HWMalfunction);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_HWMalfunction);
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOTrue;
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_HWMalfunction);
    // The type is filled in before the device is asked, so it is set even though the call failed.
    EXPECT_EQ(info.type, ASIOSTInt32LSB);

    EXPECT_EQ(driver->getLatencies(&a, &b), ASE_OK);
    EXPECT_EQ(a, 216); // 44100 Hz and 256 frames before any createBuffers
    EXPECT_EQ(b, 260);
    EXPECT_EQ(driver->canSampleRate(48000), ASE_OK);
    // Succeeds with no buffers created, so the driver has to cope with having no host callbacks to
    // notify.
    EXPECT_EQ(driver->setSampleRate(96000), ASE_OK);
    EXPECT_EQ(driver->setClockSource(0), ASE_OK);
    EXPECT_EQ(driver->stop(), ASE_OK);
    ASIOBufferInfo buffer{ASIOTrue, 0, {nullptr, nullptr}};
    EXPECT_EQ(
        driver->createBuffers(&buffer, 1, 256, &brisel::asio::testing::RecordingHost::callbacks),
        ASE_HWMalfunction);
    // No buffers exist after the failed createBuffers, and start answers with a different error
    // than the device calls do.
    EXPECT_EQ(driver->start(), ASE_NotPresent);
}

// The member order matters: the runtime is made first and destroyed last, and the driver is
// released before its device goes away. The driver object exists before the device starts, which
// works because it opens the device on demand; most tests here never call init.
class DriverWithDevice : public ::testing::Test {
protected:
    explicit DriverWithDevice(DeviceOptions options = {}) : device(std::move(options)) {}
    void SetUp() override {
        device.start();
        // The recorder's state is static and shared by the whole process, so counts from an
        // earlier test would otherwise leak in.
        brisel::asio::testing::RecordingHost::reset();
    }

    brisel::testing::TempRuntime runtime;
    Device device;
    Driver driver;
};

TEST_F(DriverWithDevice, initOpensOnceAndAnswersAtOnceAfterwards) {
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    // Taken after the first init as the baseline: the second one has to succeed without sending a
    // single request.
    const std::size_t requests = device.log().size();
    const std::size_t clients = device.clientCount();
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(device.log().size(), requests);
    // A connection the first init closed may still be counted until the device sees it go;
    // the second init must add none.
    EXPECT_LE(device.clientCount(), clients);
}

TEST_F(DriverWithDevice, channelCountsAreReadOnceAndCached) {
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 12);
    EXPECT_EQ(outputs, 12);
    // With the device gone, a right answer can only come from the cache. The variables are zeroed
    // next, so leftovers of the first call cannot pass for it.
    device.stop();
    inputs = outputs = 0;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK) << "answered from the cache";
    EXPECT_EQ(inputs, 12);
    EXPECT_EQ(outputs, 12);
}

TEST_F(DriverWithDevice, failedChannelReadIsNotCached) {
    // Fails just the next request of this code. The first call leaves the caller's -7 in place,
    // the second asks the device again, and the log shows both attempts.
    device.failRequests(IOCTL_ASIO_GET_CHANNELS, 1);
    int32_t inputs = -7, outputs = -7;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_HWMalfunction);
    EXPECT_EQ(inputs, -7);
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(requestsWithCode(device, IOCTL_ASIO_GET_CHANNELS), 2u);
}

TEST_F(DriverWithDevice, bufferSizeAndSampleRateComeFromTheDevice) {
    // Both values differ from the driver's own starting values of 256 frames and 44100 Hz, so they
    // can only have come from the device.
    device.updateState([](auto& state) {
        state.bufferSize = 128;
        state.sampleRate = 96000;
    });
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(minSize, 32);
    EXPECT_EQ(maxSize, 2048);
    EXPECT_EQ(preferred, 128);
    EXPECT_EQ(granularity, 16);
    ASIOSampleRate rate = 0;
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 96000.0);
    int32_t in = 0, out = 0;
    driver->getLatencies(&in, &out);
    // The added 128 is half of the driver's initial 256 frames. The device's size of 128 would add
    // only 64: getBufferSize reports it without adopting it, whereas getSampleRate does adopt the
    // rate, giving 2 * 96 = 192.
    EXPECT_EQ(in, 192 + 128); // the device's rate now drives the latencies
    EXPECT_EQ(out, 288 + 128);
}

TEST_F(DriverWithDevice, refusedRequestsAnswerMalfunction) {
    // Without a code the failure is not tied to one kind of request, and without a count it covers
    // all three calls below.
    device.failRequests(std::nullopt);
    int32_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(driver->getBufferSize(&a, &b, &c, &d), ASE_HWMalfunction);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_HWMalfunction);
    ASIOChannelInfo info{};
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_HWMalfunction);
}

TEST_F(DriverWithDevice, sampleRateChangeIsTheDriversUntilTheDeviceIsAskedAgain) {
    ASIOBufferInfo buffer{ASIOFalse, 0, {nullptr, nullptr}};
    // Needed first, because the rate callback is among those handed over here.
    ASSERT_EQ(
        driver->createBuffers(&buffer, 1, 256, &brisel::asio::testing::RecordingHost::callbacks),
        ASE_OK);
    // Accepted although canSampleRate refuses this rate: setting follows the wider rule that takes
    // any multiple of a base rate.
    EXPECT_EQ(driver->setSampleRate(384000), ASE_OK);
    EXPECT_EQ(brisel::asio::testing::RecordingHost::lastRateDidChange.load(), 384000.0);
    // 22050 is only half of 44100. The refusal has to leave the host uninformed, so the last rate
    // it heard of is still 384000.
    EXPECT_EQ(driver->setSampleRate(22050), ASE_NoClock);
    EXPECT_EQ(brisel::asio::testing::RecordingHost::lastRateDidChange.load(), 384000.0);
    int32_t in = 0, out = 0;
    driver->getLatencies(&in, &out);
    // Two milliseconds at 384 kHz are 768 samples, plus half of 256.
    EXPECT_EQ(in, 768 + 128);
    ASIOSampleRate rate = 0;
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    // The device still runs at its own 48000: setSampleRate changed the driver's idea of the rate,
    // not the device.
    EXPECT_EQ(rate, 48000.0);
}

TEST_F(DriverWithDevice, oneInternalClockSource) {
    ASIOClockSource clocks[4] = {};
    // Goes in as the room in the array and comes back as the number of entries filled.
    int32_t count = 4;
    EXPECT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(clocks[0].index, 0);
    // -1 stands for no associated channel or group.
    EXPECT_EQ(clocks[0].associatedChannel, -1);
    EXPECT_EQ(clocks[0].associatedGroup, -1);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_STREQ(clocks[0].name, "Internal");
    EXPECT_EQ(driver->setClockSource(1), ASE_NotPresent);
}

TEST_F(DriverWithDevice, channelInfoRejectsChannelsOutOfRangeUntouched) {
    // The two numbers just outside the valid range 0 to 127. The range is checked before anything
    // is written, unlike a device failure, which comes after the type is set.
    for (int32_t channel : {-1, 128}) {
        ASIOChannelInfo info{};
        info.channel = channel;
        info.type = 7;
        std::strcpy(info.name, "keep");
        EXPECT_EQ(driver->getChannelInfo(&info), ASE_InvalidParameter);
        EXPECT_EQ(info.type, 7);
        EXPECT_STREQ(info.name, "keep");
    }
}

TEST_F(DriverWithDevice, channelIsActiveOnlyWhenCreatedInItsDirection) {
    // The two channels differ in number and direction, so checking each number in the other
    // direction shows that the states are not mixed up.
    ASIOBufferInfo buffers[] = {{ASIOTrue, 2, {}}, {ASIOFalse, 5, {}}};
    ASSERT_EQ(
        driver->createBuffers(buffers, 2, 64, &brisel::asio::testing::RecordingHost::callbacks),
        ASE_OK);
    const auto active = [&](bool isInput, int32_t channel) {
        ASIOChannelInfo info{};
        info.channel = channel;
        info.isInput = isInput ? ASIOTrue : ASIOFalse;
        // Stays an EXPECT: gtest's ASSERT macros return void and cannot be used in a lambda that
        // returns a value.
        EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.channelGroup, 0);
        return info.isActive == ASIOTrue;
    };
    EXPECT_TRUE(active(true, 2));
    EXPECT_FALSE(active(false, 2));
    EXPECT_TRUE(active(false, 5));
    EXPECT_FALSE(active(true, 5));
    driver->disposeBuffers();
    EXPECT_FALSE(active(true, 2));
}

// One row: the product ID the device reports, the channel asked for and the name expected from the
// driver.
struct NamedChannel {
    uint32_t productId;
    bool isInput;
    int32_t channel;
    const char* name;
};

class DriverChannelNames : public ::testing::TestWithParam<NamedChannel> {};

// Builds its own device instead of using the fixture, because the product ID has to be in the
// options before the device is made. Complements the table of the pure function by showing that
// the ID is really fetched, with a single request.
TEST_P(DriverChannelNames, nameFollowsTheDevicesProductId) {
    const NamedChannel c = GetParam();
    brisel::testing::TempRuntime runtime;
    DeviceOptions options;
    options.productId = c.productId;
    Device device(options);
    device.start();
    Driver driver;
    ASIOChannelInfo info{};
    info.channel = c.channel;
    info.isInput = c.isInput ? ASIOTrue : ASIOFalse;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    EXPECT_EQ(requestsWithCode(device, GET_DEVICE_PID), 1u);
}

INSTANTIATE_TEST_SUITE_P(Products, DriverChannelNames,
                         ::testing::Values(NamedChannel{1, true, 0, "MIC1"},
                                           NamedChannel{1, false, 11, "OUT12"},
                                           NamedChannel{2, false, 13, "OUT14"},
                                           NamedChannel{3, true, 4, "IN 5"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- buffers

class DriverBuffers : public DriverWithDevice {
protected:
    // The driver writes the addresses of the halves into the entries of infos, so read them from
    // there after the call. frames is the length of one half.
    ASIOError create(std::vector<ASIOBufferInfo>& infos, int32_t frames) {
        return driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames,
                                     &brisel::asio::testing::RecordingHost::callbacks);
    }
};

TEST_F(DriverBuffers, channelHalvesLieByChannelNumberInEitherArea) {
    // Deliberately out of order and with mixed directions: an offset derived from an entry's
    // position in the list would give different addresses.
    std::vector<ASIOBufferInfo> infos = {
        {ASIOFalse, 3, {}}, {ASIOTrue, 3, {}}, {ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    ASSERT_EQ(create(infos, 256), ASE_OK);
    // Inputs first, then outputs. Channel 0 begins at offset 0, so its first half serves as the
    // base of the area: one half is 256 * 4 = 1024 bytes, and channel 3 starts at 3 * 2 * 1024 =
    // 6144.
    for (const auto& [channel3, channel0] :
         {std::pair{infos[1], infos[2]}, std::pair{infos[0], infos[3]}}) {
        const auto* base = static_cast<const char*>(channel0.buffers[0]);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(static_cast<const char*>(channel0.buffers[1]) - base, 1024);
        EXPECT_EQ(static_cast<const char*>(channel3.buffers[0]) - base, 6144);
        EXPECT_EQ(static_cast<const char*>(channel3.buffers[1]) - base, 7168);
    }
    EXPECT_NE(infos[0].buffers[0], infos[1].buffers[0]) << "inputs and outputs have own areas";
}

TEST_F(DriverBuffers, createdHalvesAreCleared) {
    std::vector<ASIOBufferInfo> infos = {{ASIOFalse, 1, {}}};
    ASSERT_EQ(create(infos, 64), ASE_OK);
    auto* samples = static_cast<int32_t*>(infos[0].buffers[0]);
    // 128 samples are both halves of 64 frames, which lie directly behind one another.
    std::fill(samples, samples + 128, 0x5A5A5A5A);
    ASSERT_EQ(create(infos, 64), ASE_OK);
    // The areas may be mapped afresh; the samples are the device's either way.
    samples = static_cast<int32_t*>(infos[0].buffers[0]);
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(samples[i], 0) << i;
    }
}

// The upper limit in both dimensions: 128 channels * 2 halves * 2048 frames * 4 bytes make 2097152
// bytes in each direction.
TEST_F(DriverBuffers, all128BuffersOfEachDirectionFit) {
    std::vector<ASIOBufferInfo> infos;
    for (int32_t c = 0; c < 128; ++c) {
        infos.push_back({ASIOTrue, c, {}});
        infos.push_back({ASIOFalse, c, {}});
    }
    EXPECT_EQ(create(infos, 2048), ASE_OK);
}

// extra is appended to a valid list of one input and one output, so the bad entry comes last,
// after others were already taken.
struct BadLayout {
    const char* what;
    std::vector<ASIOBufferInfo> extra;
};

class DriverBadLayouts : public DriverBuffers, public ::testing::WithParamInterface<BadLayout> {};

TEST_P(DriverBadLayouts, failingEntryLeavesNoBuffers) {
    std::vector<ASIOBufferInfo> infos = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    // Channel 5 is a valid number by itself. Inputs 0 to 127 fill the list first, so the extra
    // entry becomes one too many.
    if (std::string(GetParam().what) == "129th input") {
        for (int32_t c = 1; c < 128; ++c) {
            infos.push_back({ASIOTrue, c, {}});
        }
    }
    infos.insert(infos.end(), GetParam().extra.begin(), GetParam().extra.end());
    EXPECT_EQ(create(infos, 128), ASE_HWMalfunction);
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOTrue;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    // Input 0 was valid and came before the bad entry, but it must not stay active: the call takes
    // all entries or none.
    EXPECT_EQ(info.isActive, ASIOFalse);
    // The new size counts all the same.
    int32_t in = 0, out = 0;
    driver->getLatencies(&in, &out);
    // Half of the refused call's 128 frames, on top of two milliseconds at 44100 Hz, cut to 88.
    EXPECT_EQ(in, 88 + 64);
}

INSTANTIATE_TEST_SUITE_P(Entries, DriverBadLayouts,
                         ::testing::Values(BadLayout{"129th input", {{ASIOTrue, 5, {}}}},
                                           BadLayout{"channel 128", {{ASIOFalse, 128, {}}}},
                                           BadLayout{"channel -1", {{ASIOTrue, -1, {}}}}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A contrast to a bad entry: when the device refuses the areas, the earlier layout stays active
// with its size, so a host keeps what it had.
TEST_F(DriverBuffers, refusedSharedAreasLeaveTheLayout) {
    std::vector<ASIOBufferInfo> infos = {{ASIOTrue, 1, {}}};
    ASSERT_EQ(create(infos, 64), ASE_OK);
    device.failRequests(IOCTL_ASIO_GET_SHARED_BUFFERS, 1);
    std::vector<ASIOBufferInfo> other = {{ASIOTrue, 2, {}}};
    EXPECT_EQ(create(other, 512), ASE_HWMalfunction);
    ASIOChannelInfo info{};
    info.channel = 1;
    info.isInput = ASIOTrue;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOTrue);
    int32_t in = 0, out = 0;
    driver->getLatencies(&in, &out);
    // 32 is half of the first call's 64 frames; had the refused 512 been taken, it would be 88 +
    // 256.
    EXPECT_EQ(in, 88 + 32) << "the refused call did not take its size";
}

TEST_F(DriverBuffers, timeInfoIsTakenOnlyWhenTheHostSupportsIt) {
    std::vector<ASIOBufferInfo> infos = {{ASIOFalse, 0, {}}};
    // Set before the buffers are created, so the driver gets this answer whenever it asks. SetUp
    // puts it back to true for the next test.
    brisel::asio::testing::RecordingHost::supportsTimeInfo = false;
    ASSERT_EQ(create(infos, 64), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    // The switches come from the driver's own thread, so the test has to wait for them; two of
    // them mean that it keeps running beyond the first.
    ASSERT_TRUE(brisel::asio::testing::waitUntil(
        [] { return brisel::asio::testing::RecordingHost::switches >= 2; }));
    // Stopped before comparing, because a switch raises the two counters one after the other and a
    // running driver could be caught between them.
    driver->stop();
    EXPECT_EQ(brisel::asio::testing::RecordingHost::plainSwitches.load(),
              brisel::asio::testing::RecordingHost::switches.load());
}

} // namespace
