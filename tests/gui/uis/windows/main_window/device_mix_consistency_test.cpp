// Senders on their own threads must only ever send the mix record as it stood at one moment,
// while the GUI thread goes on writing cells. Run under ThreadSanitizer too.

#include "device_test_fixture.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using device_test::DeviceTest;

class MixConsistency : public DeviceTest {
protected:
    void TearDown() override {
        G_FADER_DATA.write([](auto& record) { record = {}; });
    }
};

// One moment of the writer: every bus gain and a row of OutFromIn hold the same gain.
void write_moment(MIXER_MIX_DATA_STRUCT& record, double gain) {
    record.Out.fill(gain);
    record.WdmMic.fill(gain);
    record.OutFromIn[0].fill(gain);
}

bool is_one_moment(const brisel::busdriver::MixRecord& record) {
    using brisel::busdriver::BusVector;
    using brisel::busdriver::Matrix;
    const double gain = record.bus(BusVector::Out, 0);
    for (std::size_t ch = 0; ch < MAX_CHANNELS; ++ch) {
        if (record.bus(BusVector::Out, ch) != gain || record.bus(BusVector::WdmMic, ch) != gain ||
            record.cell(Matrix::OutFromIn, 0, ch) != gain) {
            return false;
        }
    }
    return true;
}

TEST_F(MixConsistency, concurrentSendersOnlySendWholeMoments) {
    startDevice();
    constexpr int kSenders = 3;
    constexpr int kSendsEach = 40;
    std::atomic<bool> sending{true};

    std::thread writer([&] {
        MixerMixDataForSendProcessor processor;
        for (int step = 1; sending.load(); ++step) {
            const double gain = 1.0 + (step % 1000) / 1000.0;
            G_FADER_DATA.write([&](auto& record) { write_moment(record, gain); });
            // Single-cell writes elsewhere in the record race with the copies as well.
            processor.set_OutFromWdm(step % MAX_CHANNELS, 3, -(step % 60));
        }
    });

    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&] {
            BriselIoControl io;
            if (!io.createDevice()) {
                return;
            }
            for (int n = 0; n < kSendsEach; ++n) {
                sent += io.io_set_mixer(G_FADER_DATA) ? 1 : 0;
            }
            io.close_handle();
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    sending = false;
    writer.join();

    EXPECT_EQ(sent.load(), kSenders * kSendsEach);
    int checked = 0;
    for (const auto& entry : device().log()) {
        if (entry.code != IOCTL_SET_MIXER) {
            continue;
        }
        ++checked;
        ASSERT_EQ(entry.input.size(), sizeof(MIXER_MIX_DATA_STRUCT));
        EXPECT_TRUE(is_one_moment(brisel::busdriver::MixRecord::fromBytes(entry.input)))
            << "send " << checked << " mixed two moments";
    }
    EXPECT_EQ(checked, kSenders * kSendsEach);
}

} // namespace
