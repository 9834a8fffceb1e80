// The monitor section's handlers that need no strip: the speaker volume sent to the device,
// the master mute, DIM round trips and LINK.
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "window_fixture.h"

#include <QEnterEvent>

namespace {

using brisel::busdriver::LogEntry;
using window_test::StdoutCapture;
using window_test::WindowTest;
using window_test::WindowWithDeviceTest;

// Holds what two requests are compared by: the code and the input bytes. The log's sequence number
// is left out, so equal requests sent at different moments compare equal.
struct Sent {
    uint32_t code;
    std::vector<std::byte> input;
    bool operator==(const Sent&) const = default;
};

std::vector<Sent> sent(const std::vector<LogEntry>& entries) {
    std::vector<Sent> out;
    for (const LogEntry& entry : entries) {
        out.push_back({entry.code, entry.input});
    }
    return out;
}

// Reads the first two input bytes as a signed 16-bit number, low byte first: AF FF gives 0xFFAF,
// which is -81. A shorter input makes at() throw, which fails the test instead of reading past the
// end.
int16_t masterVolumeOf(const Sent& request) {
    return static_cast<int16_t>(static_cast<uint16_t>(request.input.at(0)) |
                                (static_cast<uint16_t>(request.input.at(1)) << 8));
}

struct VolumeCase {
    int knob;
    int device;
};

class SpeakerVolume : public WindowWithDeviceTest,
                      public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(SpeakerVolume, SendsTheMappedMasterVolumeThenBothOutputVolumes) {
    startDevice();
    // The last sequence number seen so far marks where this test's requests begin, so anything
    // logged earlier is not counted among the three.
    const uint64_t before = log().empty() ? 0 : log().back().seq;
    {
        StdoutCapture quiet;
        SetupMainWindow::speakerVolume2Driver(GetParam().knob);
    }
    const std::vector<Sent> requests = sent(device_->log(before));
    // The count is asserted because the lines below index the vector, which would be undefined if
    // it were shorter.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].code, IOCTL_SET_MASTER_VOLUME);
    EXPECT_EQ(masterVolumeOf(requests[0]), GetParam().device);

    // The same three requests made directly carry the same bytes.
    const uint64_t reference = device_->log().back().seq;
    {
        StdoutCapture quiet;
        BriselIoControl io;
        ASSERT_TRUE(io.createDevice());
        io.io_set_master_volume(GetParam().device);
        // Both output volumes are sent as 100 whatever the knob says; only the master volume
        // follows it.
        io.io_set_out_volume(1, 100);
        io.io_set_out_volume(2, 100);
        io.close_handle();
    }
    EXPECT_EQ(sent(device_->log(reference)), requests);
}

// Above 0 the knob sends what 0 sends, so the mapping never falls as the knob rises and the
// read-back (device value + 1) shows 0.
INSTANTIATE_TEST_SUITE_P(KnobValues, SpeakerVolume,
                         ::testing::Values(VolumeCase{-80, -81}, VolumeCase{-1, -2},
                                           VolumeCase{0, -1}, VolumeCase{1, -1},
                                           VolumeCase{6, -1}));

TEST(SpeakerVolumeMapping, NeverFallsAsTheKnobRises) {
    // Each turn compares a knob value with the next one, so stopping before 6 still covers the
    // pair 5 and 6. Equal neighbours are allowed: 0 and 1 both map to -1.
    for (int knob = -80; knob < 6; ++knob) {
        EXPECT_LE(SetupMainWindow::speakerKnobToMasterVolume(knob),
                  SetupMainWindow::speakerKnobToMasterVolume(knob + 1));
    }
}

class MasterMute : public WindowWithDeviceTest {};

TEST_F(MasterMute, SendsOneOrZero) {
    startDevice();
    StdoutCapture quiet;
    SetupMainWindow::mutesend2Driver(1);
    SetupMainWindow::mutesend2Driver(0);
    // The log is read from its beginning, so the count of two also shows that starting the device
    // adds no request of its own.
    const std::vector<Sent> requests = sent(log());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (Sent{IOCTL_SET_MASTER_MUTE, {std::byte{1}}}));
    EXPECT_EQ(requests[1], (Sent{IOCTL_SET_MASTER_MUTE, {std::byte{0}}}));
}

// Any value but 0 mutes; the monitor MUTE button sends through it only under the pointer.
TEST_F(MasterMute, NonzeroValuesMuteAndTheMuteButtonSendsWhileThePointerIsOverIt) {
    MainWindow& w = window();
    startDevice();
    StdoutCapture quiet;
    SetupMainWindow::mutesend2Driver(-1);
    SetupMainWindow::mutesend2Driver(2);
    // The pointer is not over the button yet, so this changes its state without sending. The two
    // entries expected next come from the direct calls with -1 and 2, both sent as 1.
    w.mute_button->set_value(1);
    EXPECT_EQ(sent(log()), (std::vector<Sent>{{IOCTL_SET_MASTER_MUTE, {std::byte{1}}},
                                              {IOCTL_SET_MASTER_MUTE, {std::byte{1}}}}));
    const uint64_t before = log().back().seq;
    // An enter event sent by hand stands in for the pointer moving onto the button.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(w.mute_button, &enter);
    // The button is already at 1 from the step above, so it goes off first and the two changes
    // have to arrive as 0, then 1.
    w.mute_button->set_value(0);
    w.mute_button->set_value(1);
    EXPECT_EQ(sent(device_->log(before)),
              (std::vector<Sent>{{IOCTL_SET_MASTER_MUTE, {std::byte{0}}},
                                 {IOCTL_SET_MASTER_MUTE, {std::byte{1}}}}));
}

TEST_F(MasterMute, WithoutADeviceNothingIsSentAndNothingBreaks) {
    StdoutCapture quiet;
    SetupMainWindow::mutesend2Driver(1);
    // The device starts after the call, so an empty log shows that the request was dropped and not
    // kept for later delivery.
    startDevice();
    EXPECT_TRUE(log().empty());
}

TEST_F(MasterMute, SpeakerKnobSendsOnlyWhileThePointerIsOverIt) {
    // The device comes after the window, so the window's own connection sends nothing here.
    MainWindow& w = window();
    startDevice();
    StdoutCapture quiet;
    w.speaker_knob->set_value(-20);
    EXPECT_TRUE(log().empty());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(w.speaker_knob, &enter);
    w.speaker_knob->set_value(-10);
    const std::vector<Sent> requests = sent(log());
    ASSERT_EQ(requests.size(), 3u);
    // The knob's -10 goes out as -11, one below it, at the head of the same three requests as a
    // direct volume change.
    EXPECT_EQ(masterVolumeOf(requests[0]), -11);
}

struct DimCase {
    const char* name;
    int start;
    int onValue;
    std::optional<int> turnedTo; // by hand while DIM is on
    int offValue;
};

class DimRoundTrip : public WindowTest, public ::testing::WithParamInterface<DimCase> {};

// DIM lowers the knob by 20 but not below -80, and turning it off adds back the amount really
// lowered, not a fixed 20. A turn by hand in between is kept, and the sum stops at the top, 6.
TEST_P(DimRoundTrip, OffRaisesByWhatOnLowered) {
    MainWindow& w = window();
    StdoutCapture quiet;
    w.speaker_knob->set_value(GetParam().start);
    w.DIM_button->set_value(1);
    EXPECT_EQ(w.speaker_knob->value, GetParam().onValue);
    if (GetParam().turnedTo) {
        w.speaker_knob->set_value(*GetParam().turnedTo);
    }
    w.DIM_button->set_value(0);
    EXPECT_EQ(w.speaker_knob->value, GetParam().offValue);
    EXPECT_EQ(G_PANEL_INFO["speakerValue"], GetParam().offValue);
}

// From -70 the knob can fall only 10, to -80, so off returns it to -70. From 0 it falls to -20, is
// turned to -30, and off adds 20 to give -10. In the last case 6 plus 20 is held at 6. The names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Levels, DimRoundTrip,
                         ::testing::Values(DimCase{"atMinus70ClampsAndReturns", -70, -80,
                                                   std::nullopt, -70},
                                           DimCase{"atTop", 6, -14, std::nullopt, 6},
                                           DimCase{"turnedByHandWhileOn", 0, -20, -30, -10},
                                           DimCase{"atMinimum", -80, -80, std::nullopt, -80},
                                           DimCase{"turnedUpToTheTop", -40, -60, 6, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// This test shares the parameterised fixture but runs once without a parameter, so it must not
// call GetParam().
TEST_F(DimRoundTrip, OffWithoutOnChangesNothing) {
    MainWindow& w = window();
    StdoutCapture quiet;
    w.speaker_knob->set_value(-30);
    // With no earlier DIM on there is no lowered amount to give back, so the knob stays at -30.
    w.DIM_button->set_value(0);
    EXPECT_EQ(w.speaker_knob->value, -30);
}

class Link : public WindowTest {};

TEST_F(Link, StoresItsStateInThePanelFile) {
    MainWindow& w = window();
    StdoutCapture quiet;
    w.monitorLinkButton->set_value(1);
    // The file is read after each change, so the state has to be written at once and not when the
    // window closes. It is stored as the number 1 or 0.
    EXPECT_EQ(userFile("pannel.json").value()["monitorLinkButton"], 1);
    w.monitorLinkButton->set_value(0);
    EXPECT_EQ(userFile("pannel.json").value()["monitorLinkButton"], 0);
}

} // namespace
