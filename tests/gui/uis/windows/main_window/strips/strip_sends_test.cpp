// The strips' device sends: submission order, bursts, and strips torn down while their
// requests are still under way.

#include "strips_fixture.h"

namespace strips_test {
namespace {

using M = MIXER_MIX_DATA_STRUCT;

TEST_F(StripsTest, thousandFaderStepsLeaveTheDeviceHoldingThePanelsRecord) {
    startDevice();
    ChannelStrip* source = make(Kind::asioOut, 0);
    ChannelStrip* out0 = make(Kind::output, 0);
    make(Kind::output, 1);
    out0->link_button->set_value(1);
    // The pair is selected by hand, so the stored bus name has to be set along with it.
    G_BUS_SELECTED = json::parse(R"([{"1": 0}, {"1": 1}])");
    G_STORE_BUS_FLAG["SELECTED_BUS_FLAG"] = "OUTPUT_0";
    settle();
    // Making and linking the strips may already have sent something, so the totals are compared
    // with counts taken once everything has settled.
    const auto before = deviceSender().counts();
    const std::size_t submissionsBefore = submissions_.size();
    const std::size_t requestsBefore = mixRequests();
    for (int step = 0; step < 1000; ++step) {
        // The slider runs through tenths of a dB from -800 to 60, that is -80.0 to +6.0 dB. Adding
        // 37 modulo 861 never gives the same value twice in a row, so each step is a real change:
        // step 23 gives 51 and step 24 wraps to -773.
        source->slider->slider->setValue(-800 + (step * 37) % 861);
        if (step % 10 == 0) {
            source->pan->set_value(step % 181 - 90);
        }
    }
    source->slider->slider->setValue(-123);
    settle();
    const auto sent = deviceMix();
    ASSERT_TRUE(sent);
    const M panel = G_FADER_DATA.snapshot();
    EXPECT_EQ(std::memcmp(&*sent, &panel, sizeof(M)), 0);
    EXPECT_GT(mixSends(), 1000);
    // Every send either reached the device once or was folded into a newer one.
    const auto after = deviceSender().counts();
    const uint64_t submitted = after.submitted - before.submitted;
    const uint64_t executed = after.executed - before.executed;
    EXPECT_EQ(submitted, submissions_.size() - submissionsBefore);
    // No send may be lost or run twice: what was executed plus what was folded must equal what was
    // submitted, and each executed one is a single mix request at the device.
    EXPECT_EQ(executed + (after.folded - before.folded), submitted);
    EXPECT_EQ(mixRequests() - requestsBefore, executed);
}

TEST_F(StripsTest, sendsAreSubmittedInTheOrderTheChangesWereMade) {
    ChannelStrip* out0 = make(Kind::output, 0);
    // Holds the sender back, so none of the four requests can finish and leave the list before it
    // is counted.
    SenderGate gate;
    moveFader(out0, -10.0);
    moveFader(out0, -20.0);
    out0->makeMuteStatus(false); // routes and sends twice
    ASSERT_EQ(mixSends(), 4);
    // Each submission carries its own copy of the matrix. If they shared one record, the first
    // would already show 0.1 instead of 0.316. The last three are the -20 dB move and the two
    // routes of the unmute.
    const double levels[] = {std::pow(10.0, -0.5), 0.1, 0.1, 0.1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(submissions_[i].mix->Out[0], levels[i], 1e-12) << i;
    }
    EXPECT_EQ(out0->ioControlThreadsList.size(), 4u);
}

TEST_F(StripsTest, aStripTornDownMidSendLetsItsRequestFinish) {
    startDevice();
    ChannelStrip* out0 = make(Kind::output, 0);
    ChannelStrip* out1 = make(Kind::output, 1);
    {
        SenderGate gate;
        moveFader(out0, -5.0);
        // Without this wait the first send might not have started yet, and the strip would not be
        // torn down in the middle of it.
        ASSERT_TRUE(gate.waitEntered()); // the send of out0 is under way
        moveFader(out0, -6.0);
        moveFader(out1, 0.0);
        // Emptied before the deletes, so no list is left with pointers to strips that are gone.
        G_OUT_MIXER_STRIP_LIST.clear();
        delete out0; // its requests are still waiting or running
        delete out1;
    } // the gate opens: everything runs against strips that are gone
    QCoreApplication::processEvents();
    ASSERT_TRUE(deviceSender().waitForIdle(10s));
    // Reports queued for the deleted strips are delivered here, after the sender is idle, and must
    // not reach them.
    QCoreApplication::processEvents();
    const auto sent = deviceMix();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Out[1], 1.0);
    // The level is the later -6 dB, so the request that was still waiting ran although its strip
    // was gone.
    EXPECT_NEAR(sent->Out[0], std::pow(10.0, -6.0 / 20.0), 1e-12);
}

TEST_F(StripsTest, eachFinishedRequestLeavesTheListOnceTheEventLoopRuns) {
    startDevice();
    ChannelStrip* out0 = make(Kind::output, 0);
    moveFader(out0, -1.0);
    moveFader(out0, -2.0);
    // Waits for the sender only and runs no events, so both requests are done while their reports
    // are still queued.
    ASSERT_TRUE(deviceSender().waitForIdle(10s));
    EXPECT_FALSE(out0->ioControlThreadsList.empty()); // reports wait for the GUI thread
    EXPECT_TRUE(waitUntil([&] { return out0->ioControlThreadsList.empty(); }));
}

TEST_F(StripsTest, unknownFinishedRequestIsALine) {
    ChannelStrip* out0 = make(Kind::output, 0);
    startCapture();
    // This request was never submitted, so the strip cannot find it in its list. It has to report
    // that and carry on.
    out0->ioControlThreadFinished(std::make_shared<Mic20dbIoControlThread>(1, 1));
    EXPECT_NE(captured().find("ioControlThreadFinished: Mic20dbIoControlThread is not in the list "
                              "of OUTPUT_0"),
              std::string::npos);
}

TEST_F(StripsTest, aSendTheDeviceRefusesIsNotRepeatedAndTheNextChangeSendsTheWholeMatrix) {
    auto& device = startDevice();
    ChannelStrip* out0 = make(Kind::output, 0);
    ChannelStrip* out1 = make(Kind::output, 1);
    moveFader(out0, -6.0);
    settle();
    const auto taken = deviceMix();
    ASSERT_TRUE(taken);

    // Makes the device refuse the next mix request only; the one after it goes through again.
    device.failRequests(IOCTL_SET_MIXER, 1);
    moveFader(out1, -12.0);
    settle();
    // The device keeps the matrix it took; the panel keeps the change and does not retry.
    const auto kept = deviceMix();
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::memcmp(&*kept, &*taken, sizeof(M)), 0);
    // One request was taken and one refused. A retry would make it three.
    EXPECT_EQ(mixRequests(), 2u);
    EXPECT_NEAR(entry(&M::Out, 1), std::pow(10.0, -12.0 / 20.0), 1e-12);

    moveFader(out0, -3.0);
    settle();
    const auto sent = deviceMix();
    ASSERT_TRUE(sent);
    // out1 has not moved since the refusal. Its level arrives with the change of out0 because each
    // send carries the whole matrix.
    EXPECT_NEAR(sent->Out[1], std::pow(10.0, -12.0 / 20.0), 1e-12);
    const M panel = G_FADER_DATA.snapshot();
    EXPECT_EQ(std::memcmp(&*sent, &panel, sizeof(M)), 0);
}

} // namespace
} // namespace strips_test
