// BriselMixer as a program beside brisel-busd: one panel per runtime folder, a panel killed
// outright does not block the next one, and a quit signal ends the panel with its state
// stored.

#include "e2e_support.h"

#include "brisel/device_hooks.h"
#include "brisel/runtime.h"
#include "brisel/wire.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/DeviceStall.h"
#include "gui/uis/windows/main_window/MixerMeterThread.h"
#include "gui/uis/windows/main_window/PipeThread.h"
#include "gui/uis/windows/main_window/QuitSignals.h"
#include "gui/uis/windows/main_window/ReadMasterVolumeThread.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/trayIcon.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace e2e;

constexpr std::string_view kAlreadyRunning = "Brisel Mixer is already running.";
// Printed once the connected device's strips are built and the driver pipe is served.
constexpr std::string_view kConnected = "Pipe created";
// Printed once the window is built and the device has answered.
constexpr std::string_view kDeviceChecked = "device check success";

// The window begins a stall (one of its own requests ran out of its time limit), and the
// settings apply ends at the stall or at a quit.
constexpr std::string_view kStallBegins =
    "The device does not answer; waiting for it to answer again";
constexpr std::string_view kApplyLeftToTheDevice =
    "The device does not answer: the settings are applied when it answers again";
constexpr std::string_view kApplyLeftToAQuit =
    "A quit is due: the settings are applied by the next start";

// How long the device stops answering, and how far into its failure the panel is by
// then: a poll waiting for its answer, the retries after the poll's time-out, or so many
// failed opens that the device's socket queue is full and each connect waits for room.
enum class Stage { pollWaits, retrying, queueFull };
struct Stall {
    std::chrono::milliseconds length;
    Stage stage;
};
inline std::string stallName(const Stall& stall) {
    return std::to_string(stall.length.count()) + "ms";
}

// The signals that end the panel as its tray's Quit does: ^C, a kill, and a hang-up (the
// terminal that started it closes, or the session ends).
const auto kQuitSignals = ::testing::Values(SIGINT, SIGTERM, SIGHUP);
inline std::string signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    }
    return std::to_string(signal);
}

class MixerProgram : public EndToEndTest {
protected:
    Program&
    startPanel(const QStringList& arguments = {},
               const QString& program = QStringLiteral(BRISEL_MIXER),
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               const std::function<void()>& inChild = {}) {
        return *panels_.emplace_back(
            std::make_unique<Program>(program, arguments, environment, inChild));
    }

    static std::string fileBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The gain the device holds for an output bus (0 when it holds none or no mix).
    double deviceOutputGain(int channel) {
        const json state = deviceState();
        for (const json& cell : state.value("mixer_cells", json::array())) {
            if (cell.value("field", "") == "Out" && cell.value("channel", -1) == channel) {
                return cell.value("gain", 0.0);
            }
        }
        return 0.0;
    }

    // OUT 1 and OUT 2 at 0 dB and not muted, as a user left them.
    void storeOutputsAtZeroDb() {
        json buses = json::object();
        for (int index : {0, 1}) {
            buses["0x0001"]["OUT" + std::to_string(index)] = {{"monitorStatus", false},
                                                              {"monitorChoiced", 1},
                                                              {"headphoneStatus", false},
                                                              {"cueStatus", false},
                                                              {"soloMakeMuteStatus", false},
                                                              {"fader_value", 0.0},
                                                              {"isStereo", false},
                                                              {"isMute", false},
                                                              {"isSolo", false},
                                                              {"index", index}};
        }
        writeUserFile("buses.json", buses.dump(4));
    }

    // The panel without LeakSanitizer's check at its exit (in a sanitized build): under load
    // that check takes seconds after the program is done, and a quit's bound is on what the
    // program does.
    static QProcessEnvironment withoutLeakCheckAtExit() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           options.isEmpty() ? QStringLiteral("detect_leaks=0")
                                             : options + QStringLiteral(":detect_leaks=0"));
        return environment;
    }

    // Whether a thread of the program waits for a message, as a device request waits for
    // its answer.
    static bool waitsInReceive(qint64 pid) {
        std::error_code error;
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream call(task.path() / "syscall");
            long number = -1;
            if (call >> number && number == SYS_recvmsg) {
                return true;
            }
        }
        return false;
    }

    // The daemon does not answer while this lives (it is stopped, not gone), or at most for
    // `atMost`: a panel in this process that waits on it for good would otherwise hang the
    // test instead of failing it.
    class StoppedDaemon {
    public:
        explicit StoppedDaemon(Program& daemon,
                               std::chrono::milliseconds atMost = std::chrono::minutes(2))
            : pid_(static_cast<pid_t>(daemon.pid())) {
            ::kill(pid_, SIGSTOP);
            resumer_ = std::thread([this, atMost] {
                std::unique_lock lock(mutex_);
                gaveUp_ = !ended_.wait_for(lock, atMost, [this] { return ending_; });
                ::kill(pid_, SIGCONT);
            });
        }
        // Whether `atMost` ran out while it lived.
        bool gaveUp() const {
            const std::lock_guard lock(mutex_);
            return gaveUp_;
        }
        StoppedDaemon(const StoppedDaemon&) = delete;
        StoppedDaemon& operator=(const StoppedDaemon&) = delete;
        ~StoppedDaemon() {
            {
                const std::lock_guard lock(mutex_);
                ending_ = true;
            }
            ended_.notify_one();
            resumer_.join();
        }

    private:
        pid_t pid_;
        mutable std::mutex mutex_;
        std::condition_variable ended_;
        bool ending_ = false;
        bool gaveUp_ = false;
        std::thread resumer_;
    };

    // Each failed open of a connection the device never took leaves it in the device's
    // socket queue (of 16); twice as many make sure the queue is full.
    static constexpr int kOpensPastTheQueue = 32;
    static constexpr std::string_view kFailedOpen = "Could not open device";

    // Waits until the device has been stopped for the stall's length and the panel got to
    // the stall's stage; `failedOpens` counts the panel's failed opens since the stop.
    template <class FailedOpens>
    [[nodiscard]] bool stallFor(const Stall& stall, const QElapsedTimer& stopped, qint64 pid,
                                FailedOpens&& failedOpens) {
        return waitFor(
            [&] {
                if (stopped.elapsed() < stall.length.count()) {
                    return false;
                }
                switch (stall.stage) {
                case Stage::pollWaits:
                    return waitsInReceive(pid);
                case Stage::retrying:
                    return failedOpens() > 0;
                case Stage::queueFull:
                    return failedOpens() >= kOpensPastTheQueue;
                }
                return false;
            },
            stall.length + std::chrono::seconds(60));
    }

    // CPU time the process has used, in clock ticks.
    static long cpuTicks(qint64 pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        const std::string line((std::istreambuf_iterator<char>(stat)),
                               std::istreambuf_iterator<char>());
        const auto afterName = line.rfind(')');
        if (afterName == std::string::npos) {
            return -1;
        }
        std::istringstream fields(line.substr(afterName + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 14) {
                utime = std::stol(field);
            } else if (index == 15) {
                stime = std::stol(field);
                break;
            }
        }
        return utime + stime;
    }

    // Waits until the program is done with its start (building, styling and first painting
    // its window, slow under the sanitizers on a busy machine) and only polls: less than a
    // tenth of a core over half a second. A stall is meant to meet the panel there.
    [[nodiscard]] bool settled(qint64 pid) {
        const long perHalfSecond = ::sysconf(_SC_CLK_TCK) / 2;
        long before = cpuTicks(pid);
        QElapsedTimer window;
        window.start();
        return waitFor(
            [&] {
                if (window.elapsed() < 500) {
                    return false;
                }
                const long now = cpuTicks(pid);
                const bool idle = now - before < perHalfSecond / 10;
                before = now;
                window.restart();
                return idle;
            },
            kStartPatience);
    }

    // Panels still running are asked to quit: a killed one would leave its single-instance
    // segment behind in the system.
    void TearDown() override {
        for (const auto& panel : panels_) {
            EXPECT_TRUE(panel->signalAndWait(SIGTERM)) << panel->output();
        }
        panels_.clear();
        EndToEndTest::TearDown();
    }

    std::vector<std::unique_ptr<Program>> panels_;
};

TEST_F(MixerProgram, aSecondPanelSaysSoAndExitsWithZeroWhileTheFirstRunsOn) {
    Program& first = startPanel();
    ASSERT_TRUE(first.waitForStart(kConnected)) << first.output();

    Program& second = startPanel();
    ASSERT_TRUE(second.waitForExit()) << second.output();
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.countPrinted(kAlreadyRunning), 1) << second.output();
    // The guard comes first: the second panel neither reads its settings nor connects.
    EXPECT_FALSE(second.printed("pannel.json")) << second.output();
    EXPECT_FALSE(second.printed("device check")) << second.output();
    EXPECT_TRUE(first.running());
    EXPECT_FALSE(first.printed(kAlreadyRunning));
}

TEST_F(MixerProgram, aPanelKilledOutrightDoesNotBlockTheNextOne) {
    Program& killed = startPanel();
    ASSERT_TRUE(killed.waitForStart(kConnected)) << killed.output();
    ASSERT_TRUE(killed.signalAndWait(SIGKILL));

    Program& next = startPanel();
    ASSERT_TRUE(next.waitForStart(kConnected)) << next.output();
    EXPECT_FALSE(next.printed(kAlreadyRunning));

    // Clearing what the killed panel left must not clear a live panel's guard.
    Program& third = startPanel();
    ASSERT_TRUE(third.waitForExit()) << third.output();
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(third.printed(kAlreadyRunning)) << third.output();
    EXPECT_TRUE(next.running());
}

// A runtime folder that cannot take the guard's lock (here its name is a link to nothing,
// which stops root too): the panel says why and does not start, rather than run beside one
// it cannot see.
TEST_F(MixerProgram, aGuardThatCannotBeMadeEndsThePanelWithStatusOneAndTheReason) {
    const std::filesystem::path lock = runtime_.runtimeDir() / "BriselMixer.lock";
    std::filesystem::create_symlink(runtime_.runtimeDir() / "gone" / "key", lock);
    Program& panel = startPanel();
    ASSERT_TRUE(panel.waitForExit()) << panel.output();
    EXPECT_EQ(panel.exitCode(), 1) << panel.output();
    EXPECT_EQ(panel.countPrinted("Brisel Mixer cannot tell whether it already runs, so it does "
                                 "not start: the lock file " +
                                 lock.string() + ": "),
              1)
        << panel.output();
    EXPECT_FALSE(panel.printed(kAlreadyRunning)) << panel.output();
    EXPECT_FALSE(panel.printed("device check")) << panel.output();
}

// The runtime folder the user's environment names, before any device ran there. The panel
// makes no more of it than its lock needs and leaves the mode of a folder it did not make.
struct PanelFolder {
    const char* name;
    bool exists; // as a folder of mode 0755, such as the home folder
    mode_t modeAfter;
    friend void PrintTo(const PanelFolder& folder, std::ostream* out) { *out << folder.name; }
};

class APanelsRuntimeFolder : public MixerProgram,
                             public ::testing::WithParamInterface<PanelFolder> {};

TEST_P(APanelsRuntimeFolder, holdsTheLockAndNothingElse) {
    const std::filesystem::path folder = runtime_.root() / "home";
    if (GetParam().exists) {
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRISEL_RUNTIME_DIR"), QString::fromStdString(folder));
    Program& panel = startPanel({}, QStringLiteral(BRISEL_MIXER), environment);
    // The panel has looked for its device there.
    ASSERT_TRUE(panel.waitForStart("does not exist.")) << panel.output();
    ASSERT_TRUE(panel.signalAndWait(SIGTERM)) << panel.output();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, GetParam().modeAfter);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"BriselMixer.lock"}) << panel.output();
}

INSTANTIATE_TEST_SUITE_P(Folders, APanelsRuntimeFolder,
                         ::testing::Values(PanelFolder{"existing", true, 0755},
                                           PanelFolder{"missing", false, 0700}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr uid_t kNobody = 65534;

// A user of uid 65534 with a home, data folder, registry and runtime folder of their own
// under the test's folder; the temporary folder (/tmp) is the same for both users.
class OtherUser {
public:
    explicit OtherUser(const std::filesystem::path& testRoot) : root_(testRoot / "other-user") {
        for (const char* folder : {"", "home", "data"}) {
            std::filesystem::create_directories(root_ / folder);
            (void)::chown((root_ / folder).c_str(), kNobody, kNobody);
        }
        // The user reaches the application folder of the test, nothing else of it.
        (void)::chmod(testRoot.c_str(), 0711);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        const auto path = [&](const char* name) {
            return QString::fromStdString((root_ / name).string());
        };
        environment.insert(QStringLiteral("HOME"), path("home"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        environment.insert(QStringLiteral("BRISEL_RUNTIME_DIR"), path("run"));
        environment.insert(QStringLiteral("BRISEL_REGISTRY"), path("registry.json"));
        return environment;
    }

    // Drops the child to the user before it runs the program.
    static void become() {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(126);
        }
    }

private:
    std::filesystem::path root_;
};

// The panel printed this once its guard let it start (no device is in that user's folder).
constexpr std::string_view kLookedForTheDevice = "BriselAudioBus0 does not exist.";

// How the first user's panel stands when the other user's starts.
enum class FirstPanel { running, killed, trayQuit };

class APanelOfAnotherUser : public MixerProgram,
                            public ::testing::WithParamInterface<FirstPanel> {};

TEST_P(APanelOfAnotherUser, startsWhateverTheFirstUsersPanelDid) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a panel as another user";
    }
    if (GetParam() == FirstPanel::trayQuit) {
        Program& first = startPanel({}, QStringLiteral(BRISEL_PANEL_TRAY_QUIT));
        ASSERT_TRUE(first.waitForExit(kStartPatience)) << first.output();
        ASSERT_EQ(first.exitCode(), 0) << first.output();
        ASSERT_TRUE(first.printed("panel_tray_quit: quitting")) << first.output();
    } else {
        Program& first = startPanel();
        ASSERT_TRUE(first.waitForStart(kConnected)) << first.output();
        if (GetParam() == FirstPanel::killed) {
            ASSERT_TRUE(first.signalAndWait(SIGKILL));
        }
    }

    const OtherUser other(runtime_.root());
    Program& theirs =
        startPanel({}, QStringLiteral(BRISEL_MIXER), other.environment(), OtherUser::become);
    ASSERT_TRUE(theirs.waitForStart(kLookedForTheDevice)) << theirs.output();
    EXPECT_TRUE(theirs.running()) << theirs.output();
    EXPECT_FALSE(theirs.printed(kAlreadyRunning)) << theirs.output();
    EXPECT_FALSE(theirs.printed("cannot tell whether it already runs")) << theirs.output();
    ASSERT_TRUE(theirs.signalAndWait(SIGTERM)) << theirs.output();
    EXPECT_EQ(theirs.exitCode(), 0) << theirs.output();

    // The other user's panel did not take this user's place either.
    if (GetParam() == FirstPanel::running) {
        Program& second = startPanel();
        ASSERT_TRUE(second.waitForExit()) << second.output();
        EXPECT_TRUE(second.printed(kAlreadyRunning)) << second.output();
    }
}

INSTANTIATE_TEST_SUITE_P(FirstPanels, APanelOfAnotherUser,
                         ::testing::Values(FirstPanel::running, FirstPanel::killed,
                                           FirstPanel::trayQuit),
                         [](const auto& info) {
                             switch (info.param) {
                             case FirstPanel::running:
                                 return "whileOneRuns";
                             case FirstPanel::killed:
                                 return "afterOneWasKilled";
                             case FirstPanel::trayQuit:
                                 return "afterOneQuitFromTheTray";
                             }
                             return "";
                         });

// A System V IPC namespace of the test's own: what a panel run in it leaves of semaphores
// and shared memory segments is seen there and nowhere else, whatever else the machine runs.
class PrivateIpcNamespace {
public:
    PrivateIpcNamespace() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        holder_ = ::fork();
        if (holder_ == 0) {
            const char made = ::unshare(CLONE_NEWIPC) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &made, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char made = 'n';
        if (holder_ > 0 && ::read(ready[0], &made, 1) == 1 && made == 'y') {
            namespace_ = brisel::wire::UniqueFd(::open(
                ("/proc/" + std::to_string(holder_) + "/ns/ipc").c_str(), O_RDONLY | O_CLOEXEC));
        }
        ::close(ready[0]);
    }
    ~PrivateIpcNamespace() {
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            ::waitpid(holder_, nullptr, 0);
        }
    }
    PrivateIpcNamespace(const PrivateIpcNamespace&) = delete;
    PrivateIpcNamespace& operator=(const PrivateIpcNamespace&) = delete;

    bool made() const { return static_cast<bool>(namespace_); }

    // Moves the calling child into the namespace.
    std::function<void()> enter() const {
        const int fd = namespace_.get();
        return [fd] {
            if (::setns(fd, CLONE_NEWIPC) != 0) {
                ::_exit(125);
            }
        };
    }

    // The semaphore sets and shared memory segments in the namespace (-1 when it cannot
    // tell), read by a child that enters it.
    int objects() const {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setns(namespace_.get(), CLONE_NEWIPC) != 0) {
                ::_exit(255);
            }
            int count = 0;
            for (const char* table : {"/proc/sysvipc/sem", "/proc/sysvipc/shm"}) {
                count += linesBelowTheHeader(table);
            }
            ::_exit(count < 0 ? 255 : std::min(count, 254));
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) == 255) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

private:
    // With plain system calls only: the child of a threaded process.
    static int linesBelowTheHeader(const char* table) {
        const int fd = ::open(table, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return -1000;
        }
        int lines = 0;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
        }
        ::close(fd);
        return lines - 1;
    }

    pid_t holder_ = -1;
    brisel::wire::UniqueFd namespace_;
};

// How a panel ends in the namespace.
enum class PanelEnd { trayQuit, sigterm, sigkill };

class APanelEnding : public MixerProgram, public ::testing::WithParamInterface<PanelEnd> {};

TEST_P(APanelEnding, leavesNoSemaphoreOrSharedMemoryBehind) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for an IPC namespace of its own";
    }
    const PrivateIpcNamespace ipc;
    ASSERT_TRUE(ipc.made());
    ASSERT_EQ(ipc.objects(), 0);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (GetParam() == PanelEnd::trayQuit) {
        Program& panel =
            startPanel({}, QStringLiteral(BRISEL_PANEL_TRAY_QUIT), environment, ipc.enter());
        ASSERT_TRUE(panel.waitForExit(kStartPatience)) << panel.output();
        ASSERT_EQ(panel.exitCode(), 0) << panel.output();
        ASSERT_TRUE(panel.printed("panel_tray_quit: quitting")) << panel.output();
    } else {
        Program& panel = startPanel({}, QStringLiteral(BRISEL_MIXER), environment, ipc.enter());
        ASSERT_TRUE(panel.waitForStart(kConnected)) << panel.output();
        ASSERT_TRUE(panel.signalAndWait(GetParam() == PanelEnd::sigkill ? SIGKILL : SIGTERM))
            << panel.output();
    }
    EXPECT_EQ(ipc.objects(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, APanelEnding,
                         ::testing::Values(PanelEnd::trayQuit, PanelEnd::sigterm,
                                           PanelEnd::sigkill),
                         [](const auto& info) {
                             switch (info.param) {
                             case PanelEnd::trayQuit:
                                 return "fromTheTray";
                             case PanelEnd::sigterm:
                                 return "bySigterm";
                             case PanelEnd::sigkill:
                                 return "bySigkill";
                             }
                             return "";
                         });

class AQuitSignal : public MixerProgram, public ::testing::WithParamInterface<int> {};

TEST_P(AQuitSignal, endsThePanelWithItsStateStored) {
    Program& panel = startPanel();
    ASSERT_TRUE(panel.waitForStart(kDeviceChecked)) << panel.output();
    ASSERT_TRUE(panel.signalAndWait(GetParam())) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_TRUE(panel.printed("app quit")) << panel.output();
    const auto stored = userFile("pannel.json");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains("WindowWidth")) << stored->dump();

    // The panel let go of its guard: the next one starts.
    Program& next = startPanel();
    EXPECT_TRUE(next.waitForStart(kDeviceChecked)) << next.output();
}

INSTANTIATE_TEST_SUITE_P(Signals, AQuitSignal, kQuitSignals,
                         [](const auto& info) { return signalName(info.param); });

// The signals a process ignores (SigIgn) or catches (SigCgt), from /proc.
inline unsigned long long signalMask(qint64 pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return 0;
}
inline bool inMask(unsigned long long mask, int signal) {
    return (mask >> (signal - 1)) & 1u;
}

// Started under nohup (SIGHUP ignored), the panel outlives its terminal: a hang-up leaves
// it running, and a SIGTERM still ends it as always.
TEST_F(MixerProgram, underNohupOutlivesAHangUpAndStillEndsBySigterm) {
    Program& panel = startPanel({QStringLiteral("-c"), QStringLiteral("trap '' HUP; exec \"$0\""),
                                 QStringLiteral(BRISEL_MIXER)},
                                QStringLiteral("/bin/sh"));
    ASSERT_TRUE(panel.waitForStart("no need to change")) << panel.output();
    EXPECT_TRUE(inMask(signalMask(panel.pid(), "SigIgn"), SIGHUP)) << "SIGHUP is not ignored";
    ASSERT_TRUE(inMask(signalMask(panel.pid(), "SigCgt"), SIGTERM))
        << "the quit signals are not set";

    ASSERT_EQ(::kill(static_cast<pid_t>(panel.pid()), SIGHUP), 0);
    // A change the device makes after the hang-up still reaches the panel's window.
    const Finished set =
        busctl({QStringLiteral("set"), QStringLiteral("master_volume"), QStringLiteral("-21")});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    ASSERT_TRUE(panel.waitForOutput("master volume: -21")) << panel.output();
    EXPECT_TRUE(panel.running());
    EXPECT_FALSE(panel.printed("app quit")) << panel.output();

    ASSERT_TRUE(panel.signalAndWait(SIGTERM)) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_EQ(panel.countPrinted("app quit"), 1) << panel.output();
}

// The device turns its volume (LINK on: the speaker knob follows it and moves the outputs of
// MON 1), and the quit signal comes right after: both files hold the change.
TEST_P(AQuitSignal, rightAfterAChangeLeavesItOnDisk) {
    writeUserFile("pannel.json", R"({"monitorChoiced": 1, "speakerValue": -30,
                                     "monitorLinkButton": 1})");
    Program& panel = startPanel();
    // The start-up sequence ends the recall; the device already runs at the stored settings.
    ASSERT_TRUE(panel.waitForStart("no need to change")) << panel.output();
    const Finished set =
        busctl({QStringLiteral("set"), QStringLiteral("master_volume"), QStringLiteral("-21")});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    ASSERT_TRUE(panel.waitForOutput("master volume: -21")) << panel.output();
    ASSERT_TRUE(panel.signalAndWait(GetParam())) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();

    const auto stored = userFile("pannel.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("speakerValue", 0), -20) << stored->dump();
    const auto buses = userFile("buses.json");
    ASSERT_TRUE(buses && buses->contains("0x0001")) << (buses ? buses->dump() : "no file");
    EXPECT_EQ((*buses)["0x0001"]["OUT0"].value("fader_value", 0.0), -20.0) << buses->dump();
}

// A socket file at a device path that nobody serves, as a daemon that died leaves it: each
// look for the device fails to open it and says so, so the looks can be counted.
void leaveDeadDeviceSocket(int bus) {
    const std::string path =
        (brisel::runtime::runtimeDir() / "devices" / ("BriselAudioBus" + std::to_string(bus)))
            .string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    const brisel::wire::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(socket);
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << path;
}
constexpr std::string_view kDeadDeviceFails = "Could not open device \\\\.\\BriselAudioBus4";

// While the device is away the panel says once that its paths do not exist, however often
// it looks, and once that it is back when it comes again.
TEST_F(MixerProgram, saysOnceThatTheDeviceIsAwayAndOnceThatItIsBack) {
    const Finished hidden = busctl({QStringLiteral("hide")});
    ASSERT_EQ(hidden.exitCode, 0) << hidden.output;
    leaveDeadDeviceSocket(4);
    Program& panel = startPanel();
    constexpr int kLooks = 30;
    ASSERT_TRUE(panel.waitForStart(kDeadDeviceFails)) << panel.output();
    ASSERT_TRUE(waitFor([&] { return panel.countPrinted(kDeadDeviceFails) >= kLooks; }))
        << panel.output();
    for (int bus = 0; bus < 4; ++bus) {
        EXPECT_EQ(panel.countPrinted("Symbolic link \\\\.\\BriselAudioBus" + std::to_string(bus) +
                                     " does not exist."),
                  1)
            << panel.output();
    }
    EXPECT_EQ(panel.countPrinted(" does not exist."), 4) << panel.output();

    const Finished shown = busctl({QStringLiteral("show")});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    ASSERT_TRUE(panel.waitForOutput(kConnected)) << panel.output();
    EXPECT_EQ(panel.countPrinted("Device \\\\.\\BriselAudioBus0 is back."), 1) << panel.output();
    EXPECT_EQ(panel.countPrinted(" does not exist."), 4) << panel.output();
}

// The device away at the start (hidden, or no device daemon at all): the panel never
// recalls, and a quit signal leaves every state file as the last session left it.
enum class Away { hidden, noDaemon };
class AQuitSignalWithTheDeviceAway : public MixerProgram,
                                     public ::testing::WithParamInterface<std::tuple<int, Away>> {};

TEST_P(AQuitSignalWithTheDeviceAway, leavesEveryStateFileAsItWas) {
    const auto [signal, away] = GetParam();
    writeUserFile("pannel.json", R"({"WindowWidth": 1300, "WindowHeight": 760,
        "monitorChoiced": 2, "monitorFormart": 6, "speakerValue": -40, "headphoneValue": -72,
        "cueValue": -75, "muteStatus": false, "headphoneMuteStatus": false,
        "monitorLinkButton": 1})");
    storeOutputsAtZeroDb();
    if (away == Away::hidden) {
        const Finished hidden = busctl({QStringLiteral("hide")});
        ASSERT_EQ(hidden.exitCode, 0) << hidden.output;
    } else {
        ASSERT_TRUE(daemon_->signalAndWait(SIGTERM)) << daemon_->output();
        daemon_.reset();
    }
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(userSettings())) {
        before[entry.path().filename().string()] = fileBytes(entry.path());
    }

    leaveDeadDeviceSocket(4);
    Program& panel = startPanel();
    // Its window is built and shown, and it has looked for the device more than once (each
    // look goes through the five device names and fails to open the last).
    ASSERT_TRUE(panel.waitForStart("BriselAudioBus3 does not exist.")) << panel.output();
    ASSERT_TRUE(waitFor([&] { return panel.countPrinted(kDeadDeviceFails) >= 3; }))
        << panel.output();
    ASSERT_TRUE(panel.signalAndWait(signal)) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_TRUE(panel.printed("app quit")) << panel.output();

    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(userSettings())) {
        after[entry.path().filename().string()] = fileBytes(entry.path());
    }
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Signals, AQuitSignalWithTheDeviceAway,
                         ::testing::Combine(kQuitSignals,
                                            ::testing::Values(Away::hidden, Away::noDaemon)),
                         [](const auto& info) {
                             return signalName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Away::hidden ? "_deviceHidden"
                                                                             : "_noDaemon");
                         });

// A quit signal with no room left for the state file (a size limit stands for the full disk):
// the old file stays whole, the panel says so and still ends as always.
TEST_P(AQuitSignal, withNoRoomForTheStateFileKeepsTheOldOneAndSaysSo) {
    writeUserFile("pannel.json", R"({"monitorChoiced": 1, "speakerValue": -30})");
    // SIGXFSZ ignored: a write past the limit fails as on a full disk instead of killing it.
    Program& panel = startPanel({QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; exec \"$0\""),
                                 QStringLiteral(BRISEL_MIXER)},
                                QStringLiteral("/bin/sh"));
    ASSERT_TRUE(panel.waitForStart("no need to change")) << panel.output();
    rlimit limit{};
    ASSERT_EQ(::prlimit(static_cast<pid_t>(panel.pid()), RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = 100; // the file holds some 300 bytes
    ASSERT_EQ(::prlimit(static_cast<pid_t>(panel.pid()), RLIMIT_FSIZE, &limit, nullptr), 0);
    // The start's stores may still be on their way to the file. With the limit in place
    // none can reach it once the GUI thread, which writes them, has answered a change made
    // after the limit: only then is the file the one the quit must keep.
    const Finished set =
        busctl({QStringLiteral("set"), QStringLiteral("master_volume"), QStringLiteral("-21")});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    ASSERT_TRUE(panel.waitForOutput("master volume: -21")) << panel.output();
    const std::string before = fileBytes(userSettings() / "pannel.json");
    const std::size_t beforeQuit = panel.output().size();

    ASSERT_TRUE(panel.signalAndWait(GetParam())) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_GE(countOf(panel.output().substr(beforeQuit), "Failed to store pannel.json: "), 1)
        << panel.output();
    EXPECT_EQ(fileBytes(userSettings() / "pannel.json"), before);
}

// A file-size limit set in the child before it runs the program, with SIGXFSZ at its
// default (which ends a process whose write passes the limit), as a shell's `ulimit -f`
// leaves it.
std::function<void()> underFileSizeLimit(rlim_t bytes) {
    return [bytes] {
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
    };
}

std::map<std::string, std::string> filesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                                   std::istreambuf_iterator<char>()};
    }
    return files;
}

// A returning user's files, each larger than the limit: the stores fail as on a full disk,
// the panel says so and lives on, and every file stays as it was.
TEST_F(MixerProgram, underAFileSizeLimitKeepsTheOldFilesAndLivesOn) {
    writeUserFile("pannel.json", R"({"monitorChoiced": 1, "speakerValue": -30,
                                     "monitorLinkButton": 1, "WindowWidth": 1300})");
    storeOutputsAtZeroDb();
    constexpr rlim_t kLimit = 100;
    const auto before = filesIn(userSettings());
    for (const auto& [name, bytes] : before) {
        ASSERT_GT(bytes.size(), kLimit) << name;
    }
    Program& panel =
        startPanel({}, QStringLiteral(BRISEL_MIXER), QProcessEnvironment::systemEnvironment(),
                   underFileSizeLimit(kLimit));
    ASSERT_TRUE(panel.waitForStart("no need to change")) << panel.output();
    // LINK is on: the device's volume moves the outputs, so both files are to be stored.
    const Finished set =
        busctl({QStringLiteral("set"), QStringLiteral("master_volume"), QStringLiteral("-21")});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    ASSERT_TRUE(panel.waitForOutput("master volume: -21")) << panel.output();
    ASSERT_TRUE(waitFor([&] {
        return panel.printed("Failed to store pannel.json: ") &&
               panel.printed("Failed to store buses.json: ");
    })) << panel.output();
    EXPECT_TRUE(panel.running()) << panel.output();

    ASSERT_TRUE(panel.signalAndWait(SIGTERM)) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_EQ(filesIn(userSettings()), before);
}

// brisel-busd publishes its audio endpoints in a registry file that would grow past the
// limit: it says so, keeps the old file and serves on.
TEST_F(MixerProgram, busdUnderAFileSizeLimitKeepsTheRegistryAndServes) {
    ASSERT_TRUE(daemon_->signalAndWait(SIGTERM)) << daemon_->output();
    daemon_.reset();
    std::filesystem::remove(runtime_.registryFile());
    registerDriver(); // a registry without the endpoints, which the daemon then adds
    // Larger than the daemon's shared areas, which the limit must let it make.
    json hive = json::parse(fileBytes(runtime_.registryFile()));
    json& keys = hive["HKEY_CLASSES_ROOT"]["keys"];
    const std::string filler(1024, 'x');
    for (int index = 0; index < 3000; ++index) {
        keys["BriselFiller" + std::to_string(index)]["values"]["Filler"] = {{"type", "REG_SZ"},
                                                                            {"data", filler}};
    }
    std::ofstream(runtime_.registryFile(), std::ios::binary | std::ios::trunc) << hive.dump(4);
    const std::string before = fileBytes(runtime_.registryFile());
    ASSERT_GT(before.size(), brisel::busdriver::kSharedAreaBytes);

    daemon_ = std::make_unique<Program>(QStringLiteral(BRISEL_BUSD), QStringList{},
                                        QProcessEnvironment::systemEnvironment(),
                                        underFileSizeLimit(before.size()));
    ASSERT_TRUE(daemon_->waitForStart("brisel-busd: serving")) << daemon_->output();
    // The line says why: the file would grow too large, not that access was denied.
    EXPECT_TRUE(daemon_->printed("brisel-busd: audio endpoints: cannot create "))
        << daemon_->output();
    EXPECT_TRUE(daemon_->printed(
        ": error 223 (The file size exceeds the limit allowed and cannot be saved.)"))
        << daemon_->output();
    EXPECT_TRUE(daemon_->printed("brisel-platform: cannot write the registry file " +
                                 runtime_.registryFile().string() + ": File too large"))
        << daemon_->output();
    EXPECT_EQ(fileBytes(runtime_.registryFile()), before);
    EXPECT_TRUE(deviceState().contains("master_volume")) << daemon_->output();
    EXPECT_TRUE(daemon_->running()) << daemon_->output();
}

// asio-host registering the driver in a registry file that would grow past the limit: the
// registration fails with the host's own status, and the file stays as it was.
TEST_F(MixerProgram, asioHostRegisteringUnderAFileSizeLimitFailsAndKeepsTheRegistry) {
    const std::string before = fileBytes(runtime_.registryFile());
    ASSERT_FALSE(before.empty());
    Program host(
        QStringLiteral(BRISEL_ASIO_HOST),
        {QStringLiteral("--register"), QStringLiteral("--driver"), QStringLiteral(BRISEL_ASIO_DLL)},
        QProcessEnvironment::systemEnvironment(), underFileSizeLimit(before.size()));
    ASSERT_TRUE(host.waitForExit()) << host.output();
    ASSERT_TRUE(host.exitCode().has_value()) << "ended by a signal\n" << host.output();
    EXPECT_NE(host.exitCode(), 0) << host.output();
    EXPECT_EQ(fileBytes(runtime_.registryFile()), before);
}

// Inside the second the start-up sequence holds the monitor muted: the panel ends with the
// device unmuted and the user's MUTE and bus states on file.
TEST_P(AQuitSignal, insideTheSettingsMuteLeavesNeitherTheDeviceNorTheFilesMuted) {
    storeOutputsAtZeroDb();
    writeUserFile("deviceSetting.json",
                  R"({"usb_buffer": "48", "audio_buffer": "256", "sampleRate": "48000",
                      "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "1"})");
    Program& panel = startPanel();
    ASSERT_TRUE(panel.waitForStart("Driver is need reset!")) << panel.output();
    ASSERT_TRUE(panel.signalAndWait(GetParam())) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_EQ(storedMuteStatus(), false);
    EXPECT_EQ(storedBusMute("OUT0"), false);
    EXPECT_EQ(storedBusMute("OUT1"), false);
    EXPECT_GT(deviceOutputGain(0), 0.0) << "the monitor is left muted on the device";
    EXPECT_GT(deviceOutputGain(1), 0.0);
}

// However long the device has not answered, a quit signal ends the panel with status 0 and
// its state stored, and the window has waited on the stopped device at most once: its
// retries leave the device to the meter thread. How fast the quit is, is the benchmark's
// (bench/shell/bench_stall_quit.py).
class AQuitSignalInAStall : public MixerProgram,
                            public ::testing::WithParamInterface<std::tuple<int, Stall>> {};

TEST_P(AQuitSignalInAStall, endsThePanelWithItsStateStored) {
    const auto [signal, stall] = GetParam();
    Program& panel = startPanel({}, QStringLiteral(BRISEL_MIXER), withoutLeakCheckAtExit());
    ASSERT_TRUE(panel.waitForStart("no need to change")) << panel.output();
    ASSERT_TRUE(settled(panel.pid())) << panel.output();
    const std::size_t before = panel.output().size();
    const StoppedDaemon stopped(*daemon_);
    QElapsedTimer stoppedFor;
    stoppedFor.start();
    ASSERT_TRUE(stallFor(stall, stoppedFor, panel.pid(), [&] {
        return countOf(panel.output().substr(before), kFailedOpen);
    })) << panel.output();
    std::filesystem::remove(userSettings() / "pannel.json"); // only the quit may bring it back

    // Only a quit that hangs runs this out.
    ASSERT_TRUE(panel.signalAndWait(signal, kStartPatience)) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_EQ(panel.countPrinted("app quit"), 1) << panel.output();
    EXPECT_LE(countOf(panel.output().substr(before), kStallBegins), 1)
        << "the window waited on the stopped device again after it knew\n"
        << panel.output();
    const auto stored = userFile("pannel.json");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains("WindowWidth")) << stored->dump();
}

const Stall kShortStall{std::chrono::milliseconds(300), Stage::pollWaits};
const Stall kStallPastTheTimeOut{std::chrono::seconds(3), Stage::retrying};
const Stall kStallPastTheQueue{std::chrono::seconds(30), Stage::queueFull};

INSTANTIATE_TEST_SUITE_P(Signals, AQuitSignalInAStall,
                         ::testing::Combine(kQuitSignals,
                                            ::testing::Values(kShortStall, kStallPastTheTimeOut,
                                                              kStallPastTheQueue)),
                         [](const auto& info) {
                             return signalName(std::get<0>(info.param)) + "_" +
                                    stallName(std::get<1>(info.param));
                         });

// The tray's Quit in a stall: the window in this process, the device a stopped program. The
// click waits its turn behind whatever the event loop is doing, as a user's would.
class TrayQuitInAStall : public MixerProgram, public ::testing::WithParamInterface<Stall> {};

TEST_P(TrayQuitInAStall, endsWithoutWaitingForTheDeviceWithItsStateStored) {
    MainWindow& w = window();
    ASSERT_TRUE(waitFor(
        [&] {
            return w.pipe_thread && w.pipe_thread->isRunning() && w.timerForRecall &&
                   !w.timerForRecall->isActive();
        },
        kStartPatience));
    // The start's own sends are done: what the sender runs from here is the stall's.
    ASSERT_TRUE(deviceSender().waitForIdle(window_test::kSenderPatience));
    std::optional<int> ended;
    w.endProcess = [&](int status) { ended = status; };
    const unsigned generation = w.meterGeneration();
    const StoppedDaemon stopped(*daemon_, GetParam().length + std::chrono::seconds(70));
    QElapsedTimer stoppedFor;
    stoppedFor.start();
    // Each retry is two opens: the window's own and its new meter thread's.
    ASSERT_TRUE(stallFor(GetParam(), stoppedFor, ::getpid(),
                         [&] { return 2 * static_cast<int>(w.meterGeneration() - generation); }));
    std::filesystem::remove(userSettings() / "pannel.json");

    // The quit does not wait for the strips' sender while the device does not answer (its
    // units each wait out their time limit on it); how fast it ends is the benchmark's.
    const uint64_t senderWaits = deviceSender().counts().waitedWhileBusy;
    QTimer::singleShot(0, w.tray_icon->quitAction, &QAction::trigger);
    EXPECT_TRUE(waitFor([&] { return ended.has_value(); }, kStartPatience));
    EXPECT_EQ(deviceSender().counts().waitedWhileBusy, senderWaits) << "Quit waited for the device";
    EXPECT_FALSE(stopped.gaveUp()) << "the window waited on the stopped device for good";
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(userFile("pannel.json"));
}

INSTANTIATE_TEST_SUITE_P(Stalls, TrayQuitInAStall,
                         ::testing::Values(kShortStall, kStallPastTheTimeOut, kStallPastTheQueue),
                         [](const auto& info) { return stallName(info.param); });

// Once a stall past its socket queue ends, the retries find the device again: the panel
// reconnects, rebuilds and polls.
TEST_F(MixerProgram, reconnectsOnceTheDeviceAnswersAgainAfterAStallPastItsQueue) {
    Program& panel = startPanel();
    ASSERT_TRUE(panel.waitForStart("no need to change")) << panel.output();
    const std::size_t before = panel.output().size();
    {
        const StoppedDaemon stopped(*daemon_);
        QElapsedTimer stoppedFor;
        stoppedFor.start();
        ASSERT_TRUE(stallFor({std::chrono::milliseconds(0), Stage::queueFull}, stoppedFor,
                             panel.pid(),
                             [&] { return countOf(panel.output().substr(before), kFailedOpen); }))
            << panel.output();
    }
    // The reconnection rebuilds the window's strips, as its start did.
    EXPECT_TRUE(
        waitFor([&] { return countOf(panel.output().substr(before), std::string(kConnected)) > 0; },
                kStartPatience))
        << panel.output();
}

// The start-up sequence meets a device that stops answering. The daemon is stopped as soon
// as the panel prints the line of a point of its start (the check, the apply's reads, the
// rate and WDM count sent, the apply's end before the OTG power cycle): the stall lands
// there or just after. The stored settings differ from the device's, so the whole sequence
// runs.
struct StartPoint {
    std::string_view line;
    std::string_view name;
};
inline void PrintTo(const StartPoint& point, std::ostream* out) {
    *out << point.name;
}
const StartPoint kStartPoints[] = {
    {"device check success", "afterTheCheck"},
    {"wdmNumbers:", "afterTheApplysReads"},
    {"we need change wdm numbers", "afterTheRateAndWdmCount"},
    {"Driver is need reset!", "beforeTheOtgPowerCycle"},
};

constexpr std::string_view kStoredSettings =
    R"({"usb_buffer": "16", "audio_buffer": "256", "sampleRate": "96000",
        "clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "2"})";

class StartStall : public MixerProgram {
protected:
    // A first session applies the stored settings and ends as a user's does: what it leaves
    // is what every later session must leave. The device is then put back to other settings.
    void SetUp() override {
        MixerProgram::SetUp();
        storeOutputsAtZeroDb();
        writeUserFile("deviceSetting.json", std::string(kStoredSettings));
        Program& first = startPanel();
        ASSERT_TRUE(first.waitForStart("Driver is need reset!")) << first.output();
        ASSERT_TRUE(waitFor([&] { return deviceState().value("otg_chip_on", false); }));
        ASSERT_TRUE(first.signalAndWait(SIGTERM)) << first.output();
        panels_.clear();
        stored_ = stateFiles();
        for (const auto& [key, value] : {std::pair{"buffer_size", "512"},
                                         {"usb_buffer_size", "48"},
                                         {"sample_rate", "48000"},
                                         {"wdm_count", "1"}}) {
            const Finished set = busctl(
                {QStringLiteral("set"), QString::fromLatin1(key), QString::fromLatin1(value)});
            ASSERT_EQ(set.exitCode, 0) << set.output;
        }
    }

    std::map<std::string, std::string> stateFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(userSettings())) {
            files[entry.path().filename().string()] = fileBytes(entry.path());
        }
        return files;
    }

    bool deviceHoldsTheStoredSettings() {
        const json state = deviceState();
        return state.value("buffer_size", 0) == 256 && state.value("usb_buffer_size", 0) == 16 &&
               state.value("sample_rate", 0) == 96000 && state.value("wdm_count", 0) == 2 &&
               state.value("otg_chip_on", false);
    }

    // The panel, with the daemon stopped the moment the panel printed the point's line.
    Program& panelStoppedAt(const StartPoint& point, std::optional<StoppedDaemon>& stopped) {
        Program& panel = startPanel({}, QStringLiteral(BRISEL_MIXER), withoutLeakCheckAtExit());
        EXPECT_TRUE(
            waitFor([&] { return panel.printed(point.line) || !panel.running(); }, kStartPatience));
        stopped.emplace(*daemon_);
        return panel;
    }

    std::map<std::string, std::string> stored_;
};

class AQuitInAStartStall : public StartStall,
                           public ::testing::WithParamInterface<std::tuple<StartPoint, int>> {};

// The quit's own speed is the benchmark's (bench/shell/bench_stall_quit.py, by stop point);
// here the panel's lines show what it did: it began the stall at most once (each beginning is
// a request of the GUI thread that waited its whole time limit on the stopped device), and
// once it knew of the stall or of the quit it ran no further step of its start: no apply
// that ends, no reconnection.
TEST_P(AQuitInAStartStall, endsThePanelAtOnceAndLeavesTheFilesAsAnUnstalledSessionDoes) {
    const auto [point, signal] = GetParam();
    std::optional<StoppedDaemon> stopped;
    Program& panel = panelStoppedAt(point, stopped);
    ASSERT_TRUE(panel.running()) << panel.output();

    // Only a quit that hangs runs this out.
    ASSERT_TRUE(panel.signalAndWait(signal, kStartPatience)) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_EQ(panel.countPrinted("app quit"), 1) << panel.output();
    EXPECT_LE(panel.countPrinted(kStallBegins), 1)
        << "the window waited on the stopped device again after it knew\n"
        << panel.output();
    const std::string& output = panel.output();
    const auto known = std::min(output.find(kApplyLeftToTheDevice), output.find(kApplyLeftToAQuit));
    if (known != std::string::npos) {
        const std::string after = output.substr(known);
        for (const std::string_view step :
             {std::string_view("Driver is need reset!"), kDeviceChecked}) {
            EXPECT_EQ(countOf(after, step), 0)
                << "the start went on to \"" << step << "\" after the stall or the quit\n"
                << output;
        }
    }
    EXPECT_FALSE(stopped->gaveUp());
    EXPECT_EQ(stateFiles(), stored_);
}

INSTANTIATE_TEST_SUITE_P(PointsAndSignals, AQuitInAStartStall,
                         ::testing::Combine(::testing::ValuesIn(kStartPoints), kQuitSignals),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    signalName(std::get<1>(info.param));
                         });

class AStartStallThatEnds : public StartStall, public ::testing::WithParamInterface<StartPoint> {};

// Once the device answers again, what the stalled sequence did not send is sent: the device
// ends in the stored settings, and the files are as an unstalled session leaves them.
TEST_P(AStartStallThatEnds, endsWithTheDeviceInTheStoredSettings) {
    std::optional<StoppedDaemon> stopped;
    Program& panel = panelStoppedAt(GetParam(), stopped);
    const std::size_t before = panel.output().size();
    // The panel has met the stall: a request or an open of it ran out of its time limit.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string since = panel.output().substr(before);
            return since.find("meter thread error") != std::string::npos ||
                   since.find(kFailedOpen) != std::string::npos || !panel.running();
        },
        kStartPatience))
        << panel.output();
    stopped.reset();

    EXPECT_TRUE(waitFor([&] { return deviceHoldsTheStoredSettings(); }, kStartPatience))
        << deviceState().dump() << "\n"
        << panel.output();
    // The reconnection that sent it has rebuilt the window, as the start did.
    ASSERT_TRUE(
        waitFor([&] { return panel.output().substr(before).find(kConnected) != std::string::npos; },
                kStartPatience))
        << panel.output();
    ASSERT_TRUE(panel.signalAndWait(SIGTERM, kStartPatience)) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
    EXPECT_EQ(stateFiles(), stored_);
}

INSTANTIATE_TEST_SUITE_P(Points, AStartStallThatEnds, ::testing::ValuesIn(kStartPoints),
                         [](const auto& info) { return std::string(info.param.name); });

// The tray's Quit in a stall of the start-up sequence, the window in this process: the daemon
// is stopped where the window's own state shows the point (the recall due, the apply's first
// pause, the OTG power cycle due), and the Quit is clicked at the window's first open after
// the stop begins, so it waits its turn behind the rest of the sequence, as a user's would; or,
// where a poll or the sender ran out of its time limit first (the window's own work on a busy
// machine outlasts a time limit), once the window knows of the stall, so it never opens the
// stopped device at all. Either way it waits on the device at most once.
// senderTimedOut: the daemon is stopped with the recall due, and the window holds its sends
// until the strips' sender has run out of its time limit on one of them: the Quit is clicked
// then, and the window must not wait on the device at all.
enum class SequencePoint { recallDue, firstPause, otgPowerCycleDue, senderTimedOut };
inline std::string sequencePointName(SequencePoint point) {
    switch (point) {
    case SequencePoint::senderTimedOut:
        return "senderTimedOut";
    case SequencePoint::recallDue:
        return "recallDue";
    case SequencePoint::firstPause:
        return "firstPause";
    case SequencePoint::otgPowerCycleDue:
        return "otgPowerCycleDue";
    }
    return "unknown";
}
inline void PrintTo(SequencePoint point, std::ostream* out) {
    *out << sequencePointName(point);
}

// Counts the opens the GUI thread makes while `counting`: each one waits on a stopped device
// for its whole time limit. `first` runs at the first one.
struct GuiThreadOpens {
    std::atomic<bool> counting{false};
    std::atomic<int> count{0};
    std::function<void()> first;
    GuiThreadOpens() {
        brisel::testing::setDeviceConnectHook([this](auto) {
            if (!counting || QThread::currentThread() != qApp->thread()) {
                return;
            }
            if (count++ == 0 && first) {
                first();
            }
        });
    }
    GuiThreadOpens(const GuiThreadOpens&) = delete;
    GuiThreadOpens& operator=(const GuiThreadOpens&) = delete;
    ~GuiThreadOpens() { brisel::testing::setDeviceConnectHook({}); }
};

class TrayQuitInAStartStall : public MixerProgram,
                              public ::testing::WithParamInterface<SequencePoint> {
protected:
    // Holds the window's sends, from its second one on, until a send of the sender failed
    // with the device stopped; `timedOut` runs then, on the sender's thread. The hooks are
    // set and cleared while the sender is idle, as it reads them unlocked.
    class SenderTimeOut {
    public:
        explicit SenderTimeOut(std::function<void()> timedOut) : onTimedOut_(std::move(timedOut)) {
            EXPECT_TRUE(deviceSender().waitForIdle(window_test::kSenderPatience));
            deviceSender().onSubmit = [this](const DeviceWork&) { holdUntilTimedOut(); };
            deviceSender().afterRun = [this](const DeviceWork& work) { noteRun(work); };
        }
        ~SenderTimeOut() {
            EXPECT_TRUE(deviceSender().waitForIdle(window_test::kSenderPatience));
            deviceSender().onSubmit = {};
            deviceSender().afterRun = {};
        }
        SenderTimeOut(const SenderTimeOut&) = delete;
        SenderTimeOut& operator=(const SenderTimeOut&) = delete;

        void arm() {
            const std::lock_guard lock(mutex_);
            armed_ = true;
        }
        bool timedOut() const {
            const std::lock_guard lock(mutex_);
            return timedOutSeen_;
        }

    private:
        void holdUntilTimedOut() {
            std::unique_lock lock(mutex_);
            if (armed_ && submittedSinceArmed_++ > 0) {
                EXPECT_TRUE(changed_.wait_for(lock, kStartPatience, [this] {
                    return timedOutSeen_;
                })) << "the sender's send never failed";
            }
        }
        void noteRun(const DeviceWork& work) {
            {
                const std::lock_guard lock(mutex_);
                if (!armed_ || timedOutSeen_ || work.succeeded()) {
                    return;
                }
                timedOutSeen_ = true;
            }
            onTimedOut_();
            changed_.notify_all();
        }

        std::function<void()> onTimedOut_;
        mutable std::mutex mutex_;
        std::condition_variable changed_;
        bool armed_ = false;
        bool timedOutSeen_ = false;
        int submittedSinceArmed_ = 0;
    };
};

TEST_P(TrayQuitInAStartStall, waitsOnTheDeviceOnceAndEndsAtOnce) {
    writeUserFile("deviceSetting.json", std::string(kStoredSettings));
    GuiThreadOpens opens;
    MainWindow& w = window();
    std::optional<int> ended;
    w.endProcess = [&](int status) { ended = status; };
    // Ends after the daemon goes on again, so the sends still waiting are taken at once.
    SenderTimeOut senderTimeOut([&] {
        opens.counting = true;
        QMetaObject::invokeMethod(w.tray_icon->quitAction, &QAction::trigger, Qt::QueuedConnection);
    });
    std::optional<StoppedDaemon> stopped;
    const auto stop = [&] {
        stopped.emplace(*daemon_);
        opens.counting = true;
    };
    bool clicked = false;
    const auto clickQuit = [&] {
        if (!clicked) {
            clicked = true;
            QTimer::singleShot(0, w.tray_icon->quitAction, &QAction::trigger);
        }
    };
    opens.first = clickQuit;
    int pauses = 0;
    w.audio_set_windows->wait = [&](std::chrono::milliseconds) {
        if (++pauses == 1 && GetParam() == SequencePoint::firstPause) {
            stop();
        }
    };
    switch (GetParam()) {
    case SequencePoint::recallDue:
        ASSERT_TRUE(waitFor([&] { return w.timerForRecall && w.timerForRecall->isActive(); },
                            kStartPatience));
        stop();
        break;
    case SequencePoint::firstPause:
        break;
    case SequencePoint::otgPowerCycleDue:
        ASSERT_TRUE(waitFor(
            [&] {
                const auto& offTimer = w.audio_set_windows->otg_turn_off_timer;
                return offTimer && offTimer->isActive();
            },
            kStartPatience));
        stop();
        break;
    case SequencePoint::senderTimedOut:
        ASSERT_TRUE(waitFor([&] { return w.timerForRecall && w.timerForRecall->isActive(); },
                            kStartPatience));
        stopped.emplace(*daemon_);
        senderTimeOut.arm();
        break;
    }
    ASSERT_TRUE(waitFor(
        [&] {
            if (stopped && GetParam() != SequencePoint::senderTimedOut &&
                w.deviceStall->stalled()) {
                clickQuit();
            }
            return ended.has_value();
        },
        kStartPatience));
    EXPECT_EQ(ended, 0);
    if (GetParam() == SequencePoint::senderTimedOut) {
        EXPECT_TRUE(senderTimeOut.timedOut());
        EXPECT_EQ(opens.count, 0) << "the window waited on a device the sender found stopped";
    } else {
        EXPECT_LE(opens.count, 1) << "the window waited on the stopped device more than once";
    }
    EXPECT_FALSE(stopped && stopped->gaveUp());
}

INSTANTIATE_TEST_SUITE_P(Points, TrayQuitInAStartStall,
                         ::testing::Values(SequencePoint::recallDue, SequencePoint::firstPause,
                                           SequencePoint::otgPowerCycleDue,
                                           SequencePoint::senderTimedOut),
                         [](const auto& info) { return sequencePointName(info.param); });

// The window connected, its recall and start-up sequence done, then the device stopped: a
// stall that only the strips' sender meets, or one the meter poll has found.
class AStallAfterTheStart : public MixerProgram {
protected:
    MainWindow& settledWindow() {
        MainWindow& w = window();
        EXPECT_TRUE(waitFor(
            [&] {
                const AudioSetting& dialog = *w.audio_set_windows;
                return w.mixer_meter_thread && w.mixer_meter_thread->isRunning() && w.pipe_thread &&
                       w.pipe_thread->isRunning() && w.timerForRecall &&
                       !w.timerForRecall->isActive() && !w.timerForFreshDevice.isActive() &&
                       !timerRuns(dialog.otg_turn_off_timer) &&
                       !timerRuns(dialog.otg_turn_on_timer) && !timerRuns(dialog.muteCleanTimer);
            },
            kStartPatience))
            << "the panel did not connect and recall";
        EXPECT_TRUE(deviceSender().waitForIdle(window_test::kSenderPatience));
        return w;
    }

    static bool timerRuns(const QPointer<QTimer>& timer) { return timer && timer->isActive(); }

    // Holds the strips' sender in the unit it runs next until released; set and cleared
    // while the sender is idle, as it reads its hooks unlocked.
    class SenderHeld {
    public:
        SenderHeld() {
            EXPECT_TRUE(deviceSender().waitForIdle(window_test::kSenderPatience));
            deviceSender().beforeRun = [this](const DeviceWork&) {
                std::unique_lock lock(mutex_);
                holding_ = true;
                changed_.notify_all();
                EXPECT_TRUE(changed_.wait_for(lock, kStartPatience, [this] { return released_; }));
            };
        }
        ~SenderHeld() {
            release();
            EXPECT_TRUE(deviceSender().waitForIdle(window_test::kSenderPatience));
            deviceSender().beforeRun = {};
        }
        SenderHeld(const SenderHeld&) = delete;
        SenderHeld& operator=(const SenderHeld&) = delete;

        [[nodiscard]] bool waitUntilHolding() {
            std::unique_lock lock(mutex_);
            return changed_.wait_for(lock, kStartPatience, [this] { return holding_; });
        }
        void release() {
            {
                const std::lock_guard lock(mutex_);
                released_ = true;
            }
            changed_.notify_all();
        }

    private:
        std::mutex mutex_;
        std::condition_variable changed_;
        bool holding_ = false;
        bool released_ = false;
    };
};

// Only the strips' sender meets the stopped device: the window's pollers are stopped first,
// so no poll runs out of its time limit before it. The window's next request of its own (the
// tray's Setting reads the device's settings) must not wait on the device again.
TEST_F(AStallAfterTheStart, thatOnlyTheSenderMetKeepsTheWindowsNextRequestOffTheDevice) {
    MainWindow& w = settledWindow();
    ASSERT_FALSE(G_IN_MIXER_STRIP_LIST.empty());
    w.mixer_meter_thread->stopAndWait();
    if (w.masterVolumeThread) {
        w.masterVolumeThread->stopAndWait();
    }
    const StoppedDaemon stopped(*daemon_);
    G_IN_MIXER_STRIP_LIST.front()->sendValueToDriver();
    ASSERT_TRUE(deviceSender().waitForIdle(kStartPatience));

    GuiThreadOpens opens;
    opens.counting = true;
    w.tray_icon->settingAction->trigger();
    opens.counting = false;
    EXPECT_EQ(opens.count, 0) << "the window waited on a device the sender found stopped";
    w.audio_set_windows->close();
    EXPECT_FALSE(stopped.gaveUp());
}

// The tray's Quit while the device does not answer and the strips' sender is in a unit: the
// quit does not wait for the sender, whose unit waits on the device.
TEST_F(AStallAfterTheStart, quitFromTheTrayDoesNotWaitForTheSenderInAUnit) {
    MainWindow& w = settledWindow();
    std::optional<int> ended;
    w.endProcess = [&](int status) { ended = status; };
    const StoppedDaemon stopped(*daemon_);
    // The meter poll runs out of its time limit: the stall begins.
    ASSERT_TRUE(waitFor([&] { return w.deviceStall->stalled(); }, kStartPatience));
    SenderHeld held;
    ASSERT_FALSE(G_IN_MIXER_STRIP_LIST.empty());
    G_IN_MIXER_STRIP_LIST.front()->sendValueToDriver();
    ASSERT_TRUE(held.waitUntilHolding());

    const uint64_t waitsBefore = deviceSender().counts().waitedWhileBusy;
    w.tray_icon->quitAction->trigger();
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(deviceSender().counts().waitedWhileBusy, waitsBefore)
        << "the quit waited for the sender busy on a stopped device";
    EXPECT_TRUE(userFile("pannel.json"));
    held.release();
    EXPECT_FALSE(stopped.gaveUp());
}

// A quit signal in the start apply's first pause, the window in this process with its quit
// signals taken and the device stopped then: the pause ends at the signal, the apply ends there
// without opening the stopped device, the loop quits and the files are as a whole session
// leaves them.
class QuitSignalInAStartPause : public StartStall {};

TEST_F(QuitSignalInAStartPause, endsTheApplyThereWithoutWaitingOnTheDevice) {
    const QuitSignals quitSignals(*static_cast<QApplication*>(QCoreApplication::instance()));
    std::atomic<bool> counting{false};
    std::atomic<int> guiOpens{0};
    brisel::testing::setDeviceConnectHook([&](auto) {
        if (counting && QThread::currentThread() == qApp->thread()) {
            ++guiOpens;
        }
    });
    MainWindow& w = window();
    std::optional<StoppedDaemon> stopped;
    int pauses = 0;
    w.audio_set_windows->wait = [&](std::chrono::milliseconds pause) {
        if (++pauses == 1) {
            stopped.emplace(*daemon_);
            counting = true;
            ::raise(SIGTERM);
        }
        waitForQuitSignal(pause);
    };
    QTimer::singleShot(kStartPatience, qApp, [] { QCoreApplication::exit(1); });
    const int status = QApplication::exec();
    brisel::testing::setDeviceConnectHook({});
    EXPECT_EQ(status, 0) << "the quit signal did not end the loop";
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(guiOpens, 0) << "the apply went on past the pause to the stopped device";
    EXPECT_FALSE(stopped && stopped->gaveUp());
    Settings::writePendingFiles();
    EXPECT_EQ(stateFiles(), stored_);
}

// Qt's own options reach the application object whole: the screen probe before it takes
// them out of a copy only.
TEST_F(MixerProgram, takesQtsOptionsFromItsCommandLine) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("brisel-no-such-platform"));
    Program& panel = startPanel({QStringLiteral("-platform"), QStringLiteral("offscreen")},
                                QStringLiteral(BRISEL_MIXER), environment);
    ASSERT_TRUE(panel.waitForStart(kDeviceChecked)) << panel.output();
    ASSERT_TRUE(panel.signalAndWait(SIGTERM)) << panel.output();
    EXPECT_EQ(panel.exitCode(), 0) << panel.output();
}

} // namespace
