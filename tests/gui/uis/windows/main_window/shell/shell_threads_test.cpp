// The shell's worker threads against an in-process simulated device and pipe clients.

#include "gui/uis/windows/main_window/MixerMeterThread.h"
#include "gui/uis/windows/main_window/PipeThread.h"
#include "gui/uis/windows/main_window/ReadMasterVolumeThread.h"

#include "brisel/busdriver/device.h"
#include "brisel/pipe_hooks.h"
#include "brisel/test_runtime.h"
#include "brisel/wait_until.h"
#include "shell_test_support.h"

#include <windows.h>

#include <QObject>
#include <QVariant>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shell_test;

namespace {

// QSignalSpy appends on the emitting worker thread while the test reads on its own; this
// recorder keeps the calls under a lock.
class SafeSpy {
public:
    // Takes only signals with one argument, which is all these workers are watched for. The signal
    // pointer fixes Arg, so each call is stored as a list holding one QVariant, and a test reads
    // the value as at(call).at(0).
    template <class Sender, class Arg> SafeSpy(Sender* sender, void (Sender::*signal)(Arg)) {
        // With a direct connection the lambda runs inside the emit, on the emitting thread. A call
        // is therefore recorded before the worker goes on, without the test's event loop turning.
        // context_ is the receiver, so its destruction drops the connection.
        QObject::connect(
            sender, signal, &context_,
            [this](Arg value) {
                const std::lock_guard lock(mutex_);
                calls_.append(QList<QVariant>{QVariant::fromValue(value)});
            },
            Qt::DirectConnection);
    }
    // The calls are read by copy here and in at() and calls(), so nothing a test holds refers to
    // the list while a worker may still append to it.
    qsizetype count() const {
        const std::lock_guard lock(mutex_);
        return calls_.size();
    }
    QList<QVariant> at(qsizetype i) const {
        const std::lock_guard lock(mutex_);
        return calls_.at(i);
    }
    QList<QList<QVariant>> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    QList<QList<QVariant>> calls_;
    QObject context_; // last, so the connection goes first
};

// Queued signals need an application object in this program.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        // QCoreApplication keeps references to argc and argv, so they must outlive it. As statics
        // they do, and argv ends with the null entry that main() would get.
        static int argc = 1;
        static char name[] = "shell_threads_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    // The application goes here, at the end of the test run, rather than during static
    // destruction, when other globals may already be gone.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplication);

// Base for tests that may or may not want a device: none exists until startDevice() is called, so
// a test that skips the call runs its thread against an absent one.
class WithDevice : public ::testing::Test {
protected:
    brisel::busdriver::Device& startDevice() {
        device_ = std::make_unique<brisel::busdriver::Device>();
        device_->start();
        return *device_;
    }

    // Counts the logged requests with this code. Needs startDevice() first, since device_ is null
    // until then.
    std::size_t requestsWithCode(uint32_t code) const {
        std::size_t n = 0;
        for (const auto& entry : device_->log()) {
            n += entry.code == code;
        }
        return n;
    }

    // Declared before the device so that it is destroyed after it: members go in reverse order.
    brisel::testing::TempRuntime runtime_;
    std::unique_ptr<brisel::busdriver::Device> device_;
};

// ---- PCM_to_DB ------------------------------------------------------------------------

struct LevelCase {
    // raw is the meter word as the device gives it, expected is in tenths of a dB, and tolerance
    // 0.0 asks for an exact match.
    int32_t raw;
    double expected;
    double tolerance;
};

class MeterConversion : public ::testing::TestWithParam<LevelCase> {};

TEST_P(MeterConversion, givesTenthsOfDbFromTheUpperThreeBytes) {
    const auto [raw, expected, tolerance] = GetParam();
    EXPECT_NEAR(MixerMeterThread::PCM_to_DB(raw), expected, tolerance) << raw;
}

// The level is 200 * log10(|raw >> 8| / 8388607). For 1073741824 the upper bytes give 4194304,
// about half of full scale, hence -60.206. Both 0 and 255 shift to 0, which has no logarithm and
// gets the fixed -1250. 256 and -1 both have magnitude 1 and give -1384.738, below that fixed
// value. INT32_MIN has magnitude 8388608, one step above full scale, so its result is slightly
// positive.
INSTANTIATE_TEST_SUITE_P(
    Levels, MeterConversion,
    ::testing::Values(LevelCase{0, -1250.0, 0.0}, LevelCase{255, -1250.0, 0.0},
                      LevelCase{256, -1384.738, 0.001}, LevelCase{2147483392, 0.0, 1e-9},
                      LevelCase{INT32_MIN, 0.0000104, 0.0000005}, LevelCase{-1, -1384.738, 0.001},
                      LevelCase{8388608, -481.648, 0.001}, LevelCase{1073741824, -60.206, 0.001}));

// ---- MixerMeterThread -----------------------------------------------------------------

TEST_F(WithDevice, meterThreadWithoutDeviceSignalsFalseOnceAndWritesNoLineOfItsOwn) {
    MixerMeterThread thread;
    SafeSpy signals_(&thread, &MixerMeterThread::meterSignal);
    CapturedOutput output;
    thread.start();
    // The thread must end by itself here, as no stop is requested. wait() returns false if it has
    // not ended within ten seconds.
    ASSERT_TRUE(thread.wait(10000));
    const std::string lines = output.take();
    // The result is left unchecked because the assertion after it reports a missing signal with
    // the actual count.
    waitUntil([&] { return signals_.count() >= 1; });
    ASSERT_EQ(signals_.count(), 1);
    EXPECT_FALSE(signals_.at(0).at(0).toBool());
    EXPECT_EQ(lines.find("meter thread error"), std::string::npos);
}

TEST_F(WithDevice, meterThreadKeepsOneWholeCycleAndStopsInItsPause) {
    auto& device = startDevice();
    MixerMeterThread thread;
    SafeSpy signals_(&thread, &MixerMeterThread::meterSignal);
    // Atomic because the hook counts on the worker thread. The hook itself is set before start(),
    // so the worker never sees it change.
    std::atomic<int> pauses{0};
    // The flag is set inside the second pause: the thread ends there, with no third read.
    thread.onPause = [&] {
        if (++pauses == 2) {
            thread.requestStop();
        }
    };
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    waitUntil([&] { return signals_.count() >= 2; });
    EXPECT_EQ(signals_.count(), 2);
    for (const auto& args : signals_.calls()) {
        EXPECT_TRUE(args.at(0).toBool());
    }
    // Two pauses mean two reads: read, pause 1, read, pause 2 with the stop flag set. A third
    // request would show that the flag is looked at too late.
    EXPECT_EQ(requestsWithCode(MIXER_GET_METER), 2u);

    // The kept set is what the device's meters convert to.
    const auto meters = device.meters();
    // Read after the thread has ended, so no cycle can replace the levels during the comparison.
    // The expected values are narrowed to float because that is how the levels are kept.
    const auto levels = thread.levels();
    for (int i = 0; i < MAX_CHANNELS; ++i) {
        EXPECT_FLOAT_EQ(levels.INPUT_METER[i],
                        static_cast<float>(MixerMeterThread::PCM_to_DB(meters.input[i])));
        EXPECT_FLOAT_EQ(levels.ASIO_LOOP_IN_METER[i],
                        static_cast<float>(MixerMeterThread::PCM_to_DB(meters.asioLoopIn[i])));
    }
}

TEST_F(WithDevice, failedMeterReadGivesOneLineOneFalseSignalAndKeepsTheLastGoodLevels) {
    auto& device = startDevice();
    MixerMeterThread thread;
    SafeSpy signals_(&thread, &MixerMeterThread::meterSignal);
    std::atomic<int> pauses{0};
    thread.onPause = [&] {
        // Only the first pause arms the failure, so cycle one succeeds and cycle two fails. The
        // test requests no stop: the failed read has to end the thread, or the wait below times
        // out.
        if (++pauses == 1) {
            device.failRequests(MIXER_GET_METER);
        }
    };
    CapturedOutput output;
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    const std::string lines = output.take();
    waitUntil([&] { return signals_.count() >= 2; });
    ASSERT_EQ(signals_.count(), 2);
    EXPECT_TRUE(signals_.at(0).at(0).toBool());
    EXPECT_FALSE(signals_.at(1).at(0).toBool());
    EXPECT_EQ(countOf(lines, "meter thread error\n"), 1);
    EXPECT_NE(thread.levels().INPUT_METER[0], 0.0f); // the good cycle's levels stay
}

TEST_F(WithDevice, destroyingARunningMeterThreadStopsItFirst) {
    startDevice();
    auto thread = std::make_unique<MixerMeterThread>();
    SafeSpy signals_(thread.get(), &MixerMeterThread::meterSignal);
    thread->start();
    // Waiting for a first signal makes sure the thread is inside its loop, so the destructor is
    // tried on a running thread and not on one that has yet to start.
    ASSERT_TRUE(waitUntil([&] { return signals_.count() >= 1; }));
    thread.reset(); // joins; QThread would abort if it were still running
    SUCCEED();
}

// ---- ReadMasterVolumeThread -----------------------------------------------------------

TEST_F(WithDevice, volumeThreadSignalsOnlyChangedReadings) {
    auto& device = startDevice();
    ReadMasterVolumeThread thread;
    // io_status is already true before start(), so the device has to be running when the thread
    // object is built.
    ASSERT_TRUE(thread.io_status);
    SafeSpy signals_(&thread, &ReadMasterVolumeThread::volumeSignal);
    std::atomic<int> pauses{0};
    thread.onPause = [&] {
        switch (++pauses) {
        case 1: // the first reading was 0, 0, 0: not signalled
            device.updateState([](auto& s) { s.masterVolume = 0xFFF6; });
            break;
        case 3: // the second and third readings are alike: one signal for both
            device.updateState([](auto& s) { s.usbErrors = 100; });
            break;
        // By now the fourth reading has brought the second signal. In all there are four readings:
        // zeros, 0xFFF6, the same again, then 0xFFF6 with 100 errors.
        case 4:
            thread.requestStop();
            break;
        }
    };
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    waitUntil([&] { return signals_.count() >= 2; });
    ASSERT_EQ(signals_.count(), 2);
    EXPECT_EQ(signals_.at(0).at(0).value<QList<qint64>>(), (QList<qint64>{0xFFF6, 0, 0}));
    EXPECT_EQ(signals_.at(1).at(0).value<QList<qint64>>(), (QList<qint64>{0xFFF6, 0, 100}));
}

TEST_F(WithDevice, volumeThreadEndsSilentlyWhenAReadFails) {
    auto& device = startDevice();
    // Makes the first reading differ from 0, 0, 0. Otherwise it would not be signalled, and the
    // count of one below could not tell it from a failure.
    device.updateState([](auto& s) { s.masterMute = 1; });
    ReadMasterVolumeThread thread;
    SafeSpy signals_(&thread, &ReadMasterVolumeThread::volumeSignal);
    thread.onPause = [&] { device.failRequests(IOCTL_GET_HARDWARE_STATUS); };
    CapturedOutput output;
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    const std::string lines = output.take();
    waitUntil([&] { return signals_.count() >= 1; });
    EXPECT_EQ(signals_.count(), 1); // the first reading only; none for the failure
    EXPECT_EQ(countOf(lines, "Error: Could not get hardware status: "), 1);
}

TEST_F(WithDevice, volumeThreadWithoutDeviceMakesNoRequest) {
    ReadMasterVolumeThread thread;
    EXPECT_FALSE(thread.io_status);
    SafeSpy signals_(&thread, &ReadMasterVolumeThread::volumeSignal);
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(signals_.count(), 0);
}

// ---- PipeThread -----------------------------------------------------------------------

QByteArray statusMessage(std::array<quint32, 5> values) {
    // Five 32-bit fields fill the 20 bytes, field i at offset 4 * i. 44100, which is 0xAC44,
    // becomes 44 AC 00 00 at offset 8.
    QByteArray bytes(20, '\0');
    for (int i = 0; i < 5; ++i) {
        qToLittleEndian(values[i], bytes.data() + 4 * i);
    }
    return bytes;
}

// Writes one message as the driver does: connect, write, close.
bool sendToPanel(const QByteArray& bytes) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Refused while the instance is between two clients.
    const bool connected = brisel::testing::waitUntil(
        [&] {
            pipe = CreateFileA(R"(\\.\pipe\BriselASIOToPannel)", GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, 0, nullptr);
            // A failed open leaves INVALID_HANDLE_VALUE in pipe, so the next try starts clean and
            // a timeout leaves no handle to close.
            return pipe != INVALID_HANDLE_VALUE;
        },
        std::chrono::seconds(10), [] { QThread::usleep(500); });
    if (!connected) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(pipe, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(pipe);
    return ok && written == DWORD(bytes.size());
}

struct DecodeCase {
    QByteArray bytes;
    bool accepted;
};

class PipeDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PipeDecode, takesExactlyTwentyBytesWithAPairOfFlagsTheDriverSends) {
    const auto& [bytes, accepted] = GetParam();
    std::string reason;
    // decode() is called without a thread or a pipe, so the message rules are tested apart from
    // the reading.
    const auto values = PipeThread::decode(bytes, &reason);
    EXPECT_EQ(values.has_value(), accepted) << reason;
    // The reason doubles as a result: it stays empty for an accepted message and must be filled
    // for a refused one.
    EXPECT_EQ(reason.empty(), accepted);
}

// The last two fields are the flags: 1/0, 1/1 and 0/0 pass, while 0/1 and values above 1 are
// refused. The first field may take its full range, as 0xFFFFFFFF shows. The length cases miss by
// one byte each way, 19 and 21, and the last one is empty.
INSTANTIATE_TEST_SUITE_P(
    Messages, PipeDecode,
    ::testing::Values(DecodeCase{statusMessage({64, 1024, 44100, 1, 0}), true},
                      DecodeCase{statusMessage({64, 1024, 44100, 1, 1}), true},
                      DecodeCase{statusMessage({64, 1024, 44100, 0, 0}), true},
                      DecodeCase{statusMessage({0xFFFFFFFF, 1024, 44100, 1, 0}), true},
                      DecodeCase{statusMessage({64, 1024, 44100, 0, 1}), false},
                      DecodeCase{statusMessage({64, 1024, 44100, 2, 0}), false},
                      DecodeCase{statusMessage({64, 1024, 44100, 1, 0x80000000}), false},
                      DecodeCase{statusMessage({64, 1024, 44100, 1, 0}).left(19), false},
                      DecodeCase{statusMessage({64, 1024, 44100, 1, 0}) + '\0', false},
                      DecodeCase{QByteArray(), false}));

TEST(PipeDecodeValues, fieldsAreUnsignedLittleEndianInMessageOrder) {
    QByteArray bytes = statusMessage({0, 1024, 44100, 0, 0});
    // The first four bytes become FF 00 00 80, which read little-endian give 0x800000FF. Byte 12
    // is the low byte of the fourth field, so setting it to 1 turns that field from 0 to 1.
    bytes[0] = char(0xFF);
    bytes[3] = char(0x80); // top bit set: a large positive number
    bytes[12] = 1;
    const auto values = PipeThread::decode(bytes);
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (PipeThread::Message{0x800000FFu, 1024, 44100, 1, 0}));
}

class PipeReader : public ::testing::Test {
protected:
    brisel::testing::TempRuntime runtime_;
};

TEST_F(PipeReader, dropsMalformedMessagesWithALineAndKeepsListening) {
    CapturedOutput output;
    auto pipe = std::make_shared<Pipe_ASIO>();
    PipeThread thread(pipe);
    SafeSpy signals_(&thread, &PipeThread::pipe_signal);
    thread.start();
    // The three messages differ in what is wrong: too short, then a flag of 7, then a good one.
    // Only the good one may signal, and its arrival shows that the reader survived the two before
    // it.
    ASSERT_TRUE(sendToPanel(statusMessage({64, 1024, 44100, 1, 0}).left(19)));
    ASSERT_TRUE(sendToPanel(statusMessage({64, 1024, 44100, 7, 0})));
    ASSERT_TRUE(sendToPanel(statusMessage({256, 1024, 44100, 1, 1})));
    ASSERT_TRUE(waitUntil([&] { return signals_.count() >= 1; }));
    // Joined before the output is taken, so that the closing line is already in the capture.
    thread.stopAndWait();
    const std::string lines = output.take();
    ASSERT_EQ(signals_.count(), 1);
    EXPECT_EQ(signals_.at(0).at(0).value<QList<quint32>>(),
              (QList<quint32>{256, 1024, 44100, 1, 1}));
    EXPECT_EQ(countOf(lines, "Dropped driver message: "), 2);
    EXPECT_EQ(countOf(lines, "Pipe closed\n"), 1);
}

TEST_F(PipeReader, stopCancelsTheWaitForAClientAndClosesThePipe) {
    CapturedOutput output;
    auto pipe = std::make_shared<Pipe_ASIO>();
    PipeThread thread(pipe);
    thread.start();
    // Called straight after start(), with the reader possibly not yet waiting. The stop has to
    // hold in either case, or this call would hang.
    thread.stopAndWait(); // no driver ever connects
    EXPECT_TRUE(thread.isFinished());
    // The test shares ownership of the pipe object, so it can still look at the handle after the
    // thread has finished.
    EXPECT_EQ(pipe->pipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(countOf(output.take(), "Pipe closed\n"), 1);
}

TEST_F(PipeReader, aMessageAfterTheFlagIsStillHandledThenThePipeCloses) {
    CapturedOutput output;
    auto pipe = std::make_shared<Pipe_ASIO>();
    PipeThread thread(pipe);
    SafeSpy signals_(&thread, &PipeThread::pipe_signal);
    brisel::testing::ServerWaitsForClient serverWaits;
    thread.isQuit = false;
    thread.start();
    // Taken before the first message goes out, so the second await below stands for the wait that
    // follows that message.
    ASSERT_TRUE(serverWaits.await());
    ASSERT_TRUE(sendToPanel(statusMessage({64, 1024, 44100, 1, 0})));
    ASSERT_TRUE(waitUntil([&] { return signals_.count() >= 1; }));
    // Set once the reader waits for its next client: the flag alone does not wake it, the
    // next message does.
    ASSERT_TRUE(serverWaits.await());
    // Set any earlier, the flag could end the reader after the first message, and the second would
    // find no server.
    thread.isQuit = true;
    ASSERT_TRUE(sendToPanel(statusMessage({64, 1024, 44100, 0, 0})));
    ASSERT_TRUE(thread.wait(10000));
    waitUntil([&] { return signals_.count() >= 2; });
    EXPECT_EQ(signals_.count(), 2);
    EXPECT_EQ(countOf(output.take(), "Pipe closed\n"), 1);
}

TEST_F(PipeReader, aClientOfAnotherUserIsNotHeardAndTheReaderKeepsListening) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    auto pipe = std::make_shared<Pipe_ASIO>();
    PipeThread thread(pipe);
    SafeSpy signals_(&thread, &PipeThread::pipe_signal);
    thread.start();

    // Let another user reach the socket, as a runtime folder open to others would.
    const auto pipeFolder = runtime_.runtimeDir() / "pipes" / "BriselASIOToPannel";
    // 0711 lets another user pass through a folder without listing it. Every folder on the way to
    // the socket needs this, because one closed folder makes the connect fail.
    ASSERT_EQ(::chmod(runtime_.root().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(runtime_.runtimeDir().c_str(), 0711), 0);
    ASSERT_EQ(::chmod((runtime_.runtimeDir() / "pipes").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(pipeFolder.c_str(), 0711), 0);
    const auto socket = std::filesystem::directory_iterator(pipeFolder)->path(); // one instance
    // Connecting to a Unix socket needs write permission on the socket file itself, besides
    // passage through its folders.
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    const QByteArray message = statusMessage({64, 1024, 44100, 1, 1});

    // The address and message are built before the fork. The reader thread does not exist in the
    // child but may have held a lock at that moment, so the child keeps to plain system calls and
    // leaves with _exit, running none of the parent's cleanup.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        // A sequenced-packet socket keeps message boundaries, so the one send below is one whole
        // message.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        // Refused until the reader listens.
        int connected = -1;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fd >= 0 && std::chrono::steady_clock::now() < giveUp) {
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            // Only a refused connection or a missing socket file is worth another try. Any other
            // error, such as denied permission, ends the loop at once and leads to exit status 3.
            if (connected == 0 || (errno != ECONNREFUSED && errno != ENOENT)) {
                break;
            }
            ::usleep(500);
        }
        if (fd < 0 || connected != 0) {
            ::_exit(3);
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it, a reader
        // that has already hung up would kill the child with SIGPIPE, and WIFEXITED would fail in
        // the parent.
        const bool sent = ::send(fd, message.constData(), message.size(), MSG_NOSIGNAL) >= 0;
        ::close(fd);
        ::_exit(sent ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 3 would make the test empty, as the reader would never have met the other user.
    // Status 4 is fine: a client cut off before its write is not heard either.
    EXPECT_NE(WEXITSTATUS(status), 3) << "the foreign client could not reach the socket";
    ::chmod(runtime_.root().c_str(), 0700);

    // The reader is still there for the driver of its own user.
    ASSERT_TRUE(sendToPanel(statusMessage({128, 1024, 44100, 1, 0})));
    ASSERT_TRUE(waitUntil([&] { return signals_.count() >= 1; }));
    thread.stopAndWait();
    ASSERT_EQ(signals_.count(), 1);
    // 128 is the own user's message; the other user sent 64. One signal carrying 128 shows both
    // that the first client was ignored and that the second got through.
    EXPECT_EQ(signals_.at(0).at(0).value<QList<quint32>>().at(0), 128u);
}

// ---- pause lengths --------------------------------------------------------------------

// Each worker is brought to its pause once; the pause records how long it was asked to last
// and the thread is stopped right there, so nothing here waits a pause out.
struct PeriodCase {
    const char* name;
    // A plain function pointer, so each case brings its own way to reach the pause while the test
    // body stays the same.
    std::chrono::milliseconds (*firstPause)();
    std::chrono::milliseconds expected;
    friend void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name; }
};

// Works for a thread with onPause, requestStop() and lastPause(). The hook stops the thread from
// within its first pause, and the length is read after the join.
template <class Thread> std::chrono::milliseconds firstPollPause() {
    Thread thread;
    thread.onPause = [&thread] { thread.requestStop(); };
    thread.start();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(thread.wait(10000));
    return thread.lastPause();
}

// The reader pauses after a read that brought no message: a client that connects and
// leaves without writing.
std::chrono::milliseconds pipePauseAfterAFailedRead() {
    // Declared before the thread so that it outlives it and also swallows what the reader prints
    // while stopping.
    CapturedOutput quiet;
    PipeThread thread(std::make_shared<Pipe_ASIO>());
    thread.start();
    const bool paused = brisel::testing::waitUntil(
        [&] {
            HANDLE client =
                CreateFileA(R"(\\.\pipe\BriselASIOToPannel)", GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
            if (client != INVALID_HANDLE_VALUE) {
                CloseHandle(client);
            }
            // Zero means no pause has been recorded yet. Clients keep connecting and leaving until
            // one of them has caused a failed read, since a single try may be refused between two
            // clients.
            return thread.lastPause().count() != 0;
        },
        std::chrono::seconds(10), [] { QThread::usleep(500); });
    EXPECT_TRUE(paused);
    thread.stopAndWait();
    return thread.lastPause();
}

// WithDevice is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PollPeriod : public WithDevice, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(PollPeriod, isWhatTheThreadPausesFor) {
    startDevice(); // the pollers need a device to reach their first pause
    EXPECT_EQ(GetParam().firstPause(), GetParam().expected);
}

// The last argument names each test after its case, so a failure reads as meter, volume or pipe
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Threads, PollPeriod,
                         ::testing::Values(PeriodCase{"meter", &firstPollPause<MixerMeterThread>,
                                                      std::chrono::milliseconds(120)},
                                           PeriodCase{"volume",
                                                      &firstPollPause<ReadMasterVolumeThread>,
                                                      std::chrono::milliseconds(200)},
                                           PeriodCase{"pipe", &pipePauseAfterAFailedRead,
                                                      std::chrono::milliseconds(100)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
