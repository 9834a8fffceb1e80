// Opening and closing the connection to the bus device, and what requests do on a
// connection that holds no device.

#include "device_test_fixture.h"

#include "brisel/count_of.h"
#include "brisel/wait_until.h"

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

namespace {

using device_test::DeviceTest;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

using brisel::testing::countOf;

// Checks which of five numbered bus paths a BriselIoControl opens, what it prints on the way, and
// how it behaves when closed, reopened or never opened. Connection tests start fake devices by bus
// number, capture stdout around createDevice and then read each device's request log to see which
// one was reached. UnopenedConnection runs one request per case with no device started and
// compares the failure value and the console text. Stdout must be captured before the call under
// test, and a new capture begun for each stretch that is compared separately.
std::string missing_line(int bus) {
    return "Symbolic link \\\\.\\BriselAudioBus" + std::to_string(bus) + " does not exist.\n";
}

class Connection : public DeviceTest {};

// The search runs through buses 0 to 4 in order, with one line for each path that is absent. The
// transaction exists even though nothing opened.
TEST_F(Connection, createDeviceWithoutAnyBusPrintsEveryMissingPath) {
    BriselIoControl io;
    CaptureStdout();
    EXPECT_FALSE(io.createDevice());
    EXPECT_EQ(GetCapturedStdout(), missing_line(0) + missing_line(1) + missing_line(2) +
                                       missing_line(3) + missing_line(4));
    EXPECT_FALSE(io.is_open());
    EXPECT_NE(io.trans(), nullptr);
}

// With buses 2 and 3 running, the search prints 0 and 1 as missing, opens 2 and never looks
// further.
TEST_F(Connection, createDeviceSkipsMissingPathsAndStopsAtTheFirstThatOpens) {
    startDevice(2);
    startDevice(3);
    BriselIoControl io;
    CaptureStdout();
    ASSERT_TRUE(io.createDevice());
    EXPECT_EQ(GetCapturedStdout(), missing_line(0) + missing_line(1));
    // createDevice does not say which bus it took, so a request is sent and the logs show it: one
    // entry on bus 2, none on bus 3.
    ASSERT_TRUE(io.io_audio_init());
    EXPECT_EQ(requests(2).size(), 1u);
    EXPECT_TRUE(requests(3).empty());
}

std::string everyPathMissing() {
    return missing_line(0) + missing_line(1) + missing_line(2) + missing_line(3) + missing_line(4);
}

// The panel looks for its device many times a second, on several connections: a device that
// stays away is said once, its return once, and it is said again when it goes again.
TEST_F(Connection, aDeviceAwayIsSaidOnceOverManyLooksAndItsReturnOnce) {
    BriselIoControl io;
    // The second connection shows that the record of what was already said is shared: 20 rounds on
    // two connections are 40 failed searches, yet the five lines appear once.
    BriselIoControl other;
    CaptureStdout();
    for (int look = 0; look < 20; ++look) {
        EXPECT_FALSE(io.createDevice());
        EXPECT_FALSE(other.createDevice());
    }
    EXPECT_EQ(GetCapturedStdout(), everyPathMissing());

    startDevice(0);
    CaptureStdout();
    // Six successful opens across both connections give a single "is back" line.
    for (int look = 0; look < 3; ++look) {
        ASSERT_TRUE(io.createDevice());
        ASSERT_TRUE(other.createDevice());
    }
    EXPECT_EQ(GetCapturedStdout(), "Device \\\\.\\BriselAudioBus0 is back.\n");

    // Removing the devices makes the next search fail, and since the return was announced in
    // between, the full list is due again, once for five looks.
    devices_.clear();
    CaptureStdout();
    for (int look = 0; look < 5; ++look) {
        EXPECT_FALSE(io.createDevice());
    }
    EXPECT_EQ(GetCapturedStdout(), everyPathMissing());
}

// Paths missing for another reason than before are said again, once.
TEST_F(Connection, aChangeInTheMissingPathsIsSaidOnce) {
    BriselIoControl io;
    CaptureStdout();
    EXPECT_FALSE(io.createDevice());
    EXPECT_EQ(GetCapturedStdout(), everyPathMissing());
    // Bus 4 now exists but refuses to open, so the missing set shrinks from five paths to four.
    // That difference is what makes the list print again.
    startDevice(4).setRefuseOpen(true);
    CaptureStdout();
    EXPECT_FALSE(io.createDevice());
    EXPECT_FALSE(io.createDevice());
    const std::string out = GetCapturedStdout();
    // Four rather than eight: the second look finds the same four paths missing and stays quiet
    // about them.
    EXPECT_EQ(countOf(out, " does not exist."), 4) << out;
    // The refusal line is not held back like the missing lines; it comes once per look, so twice
    // here.
    EXPECT_EQ(countOf(out, "Could not open device \\\\.\\BriselAudioBus4"), 2) << out;
}

// A hidden device is running but its path cannot be found, so it gets the "does not exist" line,
// not the refusal one, and the search moves on to bus 1.
TEST_F(Connection, hiddenDeviceCountsAsMissing) {
    startDevice(0).setHidden(true);
    startDevice(1);
    BriselIoControl io;
    CaptureStdout();
    ASSERT_TRUE(io.createDevice());
    EXPECT_EQ(GetCapturedStdout(), missing_line(0));
}

// A refused open is an error with the system's text and code, but it does not end the search. The
// pattern wants a code that starts with 1-9, so a lost error code of 0 fails.
TEST_F(Connection, refusedOpenOfBus0IsReportedAndBus1Opens) {
    startDevice(0).setRefuseOpen(true);
    startDevice(1);
    BriselIoControl io;
    CaptureStdout();
    ASSERT_TRUE(io.createDevice());
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(
        out,
        std::regex(
            R"(Error: Could not open device \\\\\.\\BriselAudioBus0, Error is: .+, Code: [1-9][0-9]*\n)")))
        << out;
    ASSERT_TRUE(io.io_restart_audio());
    EXPECT_TRUE(requests(0).empty());
    EXPECT_EQ(requests(1).size(), 1u);
}

// Opening twice must close the first handle; if it leaked, the device would go on counting two
// clients.
TEST_F(Connection, secondCreateDeviceReplacesTheHandle) {
    startDevice(0);
    BriselIoControl io;
    CaptureStdout();
    ASSERT_TRUE(io.createDevice());
    ASSERT_TRUE(io.createDevice());
    GetCapturedStdout();
    // The device notices a closed client on its own thread; give it a moment.
    EXPECT_TRUE(brisel::testing::waitUntil([&] { return device(0).clientCount() == 1; }));
    // Repeats the check after the wait so that a timeout reports the actual client count.
    EXPECT_EQ(device(0).clientCount(), 1u);
}

// Closing is allowed in any state and prints nothing. After it a request fails on the connection's
// side, so the device's log stays empty.
TEST_F(Connection, closeHandleIsQuietBeforeOpenAndWhenRepeated) {
    startDevice(0);
    BriselIoControl io;
    CaptureStdout();
    io.close_handle();
    ASSERT_TRUE(io.createDevice());
    io.close_handle();
    io.close_handle();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(io.is_open());
    EXPECT_FALSE(io.io_audio_init());
    EXPECT_TRUE(requests().empty());
}

TEST_F(Connection, closedConnectionCanOpenAgainUnderTheSameTransaction) {
    startDevice(0);
    BriselIoControl io;
    // Taken before the first open: the same transaction must survive open, close and reopen,
    // because callers may hold on to it.
    const auto transaction = io.trans();
    CaptureStdout();
    ASSERT_TRUE(io.createDevice());
    io.close_handle();
    ASSERT_TRUE(io.createDevice());
    GetCapturedStdout();
    EXPECT_EQ(io.trans(), transaction);
    EXPECT_TRUE(io.io_audio_init());
}

// Each request on a connection that opened nothing: its failure marker and console line.
struct UnopenedCase {
    std::string name;
    // True when the request gave its own failure value, be that false, an empty optional or the
    // none marker.
    std::function<bool(BriselIoControl&)> failsWithItsMarker;
    // The exact output expected, empty for a silent failure; an ending of ": " marks it as a
    // prefix only.
    std::string line;
};

class UnopenedConnection : public ::testing::TestWithParam<UnopenedCase> {};

TEST_P(UnopenedConnection, requestAnswersItsFailureMarker) {
    // Declared before the connection, so it is destroyed after it.
    brisel::testing::TempRuntime runtime;
    BriselIoControl io;
    CaptureStdout();
    const bool failed = GetParam().failsWithItsMarker(io);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(failed);
    if (GetParam().line.ends_with(": ")) { // followed by the error's text
        EXPECT_TRUE(out.starts_with(GetParam().line)) << out;
        // Asks for at least two characters past the prefix, so a bare newline does not pass for an
        // error text.
        EXPECT_GT(out.size(), GetParam().line.size() + 1) << out;
    } else {
        EXPECT_EQ(out, GetParam().line);
    }
}

// Lets the cases below test a ValueOrNone result without naming its type; results that convert to
// bool are negated directly instead.
template <class T> bool none(const ValueOrNone<T>& result) {
    return is_none(result);
}

// The generic lambdas become std::function<bool(BriselIoControl&)>, so requests with different
// result types fit one table. set_wdm_num and send_i2c_2_device print their line before the
// failure is known, so it appears here although nothing was sent. Only get_vol_mute_error uses the
// prefix form.
INSTANTIATE_TEST_SUITE_P(
    Requests, UnopenedConnection,
    ::testing::Values(
        UnopenedCase{"set_wdm_num", [](auto& io) { return !io.io_set_wdm_num(2); },
                     "we need change wdm numbers, wdm set num: 2\n"},
        UnopenedCase{"get_wdm_numbers", [](auto& io) { return !io.io_get_wdm_numbers(); },
                     "Error: Could not get wdm numbers\n"},
        UnopenedCase{"set_master_volume", [](auto& io) { return !io.io_set_master_volume(5); }, ""},
        UnopenedCase{"get_vol_mute_error",
                     [](auto& io) { return none(io.io_get_vol_mute_error()); },
                     "Error: Could not get hardware status: "},
        UnopenedCase{"get_master_volume", [](auto& io) { return none(io.io_get_master_volume()); },
                     ""},
        UnopenedCase{"get_driver_version",
                     [](auto& io) { return none(io.io_get_driver_version()); },
                     "Error: Could not get driver version\n"},
        UnopenedCase{"set_master_mute", [](auto& io) { return !io.io_set_master_mute(1); }, ""},
        UnopenedCase{"get_master_mute", [](auto& io) { return none(io.io_get_master_mute()); },
                     "Error: Could not get master mute\n"},
        UnopenedCase{"set_sample_rate", [](auto& io) { return !io.io_set_sample_rate(48000); }, ""},
        UnopenedCase{"get_current_sample_rate",
                     [](auto& io) { return !io.io_get_current_sample_rate(); },
                     "Error: Could not get sample rate\n"},
        UnopenedCase{"set_mixer", [](auto& io) { return !io.io_set_mixer(G_FADER_DATA); }, ""},
        UnopenedCase{"set_buffer_size", [](auto& io) { return !io.io_set_buffer_size(512); }, ""},
        UnopenedCase{"get_buffer_size", [](auto& io) { return !io.io_get_buffer_size(); },
                     "Error: Could not get buffer size\n"},
        UnopenedCase{"get_usb_buffer_size", [](auto& io) { return !io.io_get_usb_buffer_size(); },
                     "Error: Could not get usb buffer size\n"},
        UnopenedCase{"set_usb_buffer_size", [](auto& io) { return !io.io_set_usb_buffer_size(48); },
                     ""},
        UnopenedCase{"get_meter_data",
                     [](auto& io) {
                         MIXER_METER_DATA_STRUCT meters{};
                         return !io.io_get_meter_data(meters);
                     },
                     ""},
        UnopenedCase{"stop_all_audio", [](auto& io) { return !io.io_stop_all_audio(); }, ""},
        UnopenedCase{"get_device_pid", [](auto& io) { return !io.io_get_device_pid(); },
                     "Error: Could not get device pid\n"},
        UnopenedCase{"set_clock_external", [](auto& io) { return !io.io_set_clock_external(); },
                     ""},
        UnopenedCase{"set_mic_volume", [](auto& io) { return !io.io_set_mic_volume(1, 10); }, ""},
        UnopenedCase{"send_i2c_2_device",
                     [](auto& io) { return !io.io_send_i2c_2_device(1, 2, 3); },
                     "send i2c to device\n"},
        UnopenedCase{"get_firmware_version", [](auto& io) { return !io.io_get_firmware_version(); },
                     ""},
        UnopenedCase{"check_device",
                     [](auto& io) {
                         // A full 32 bytes, as many as one frame carries, so short input cannot be
                         // the cause of the failure.
                         const std::array<uint8_t, 32> data{};
                         return !io.io_check_device(data);
                     },
                     ""}),
    [](const auto& info) { return info.param.name; });

} // namespace
