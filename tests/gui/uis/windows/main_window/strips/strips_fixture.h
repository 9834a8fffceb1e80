/*
 * Gives each test empty mixer globals, a temporary data folder and a hidden host widget, and takes
 * them down again in an order that keeps pointers valid. Tests build strips with make, which also
 * enters them in the global lists that the recall and selection code walks. Their sends pass
 * through the shared deviceSender, whose onSubmit hook logs each one, and reach a device if
 * startDevice was called. Because sends run on a worker, a test calls settle before it looks at
 * the device's log.
 */
#pragma once
// Strips built offscreen against an in-process simulated device, with a private runtime
// folder, a private per-user data folder and the process-wide mixer state reset per test.

#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "brisel/wait_until.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/widgets/py_meter/py_meter.h"
#include "gui/widgets/py_pan/py_pan.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_slider/py_slider.h"

#include <QApplication>
#include <QBoxLayout>
#include <QSlider>
#include <QWidget>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace strips_test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Processes events until pred holds or the deadline passes.
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds deadline = 5000ms) {
    // Events are processed on the calling thread between checks, so queued results can arrive
    // during the wait. The 10 ms limit per round keeps the predicate checked often.
    return brisel::testing::waitUntil(
        pred, deadline, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}

// Reads in binary so that comparisons are exact. A file that is missing or cannot be opened gives
// an empty string, not an error.
inline std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the folders above the file first, because a fresh data folder has none. The stream
// closes on return, so the bytes can be read back at once.
inline void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The six strip kinds as the main window builds them.
enum class Kind { input, wdmOut, asioOut, output, wdmIn, asioLoopBack };

// Used in parameterized test names, which must be unique and made of letters and digits, and in
// upper case as the prefix of a strip's name.
inline const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::input:
        return "input";
    case Kind::wdmOut:
        return "wdmOut";
    case Kind::asioOut:
        return "asioOut";
    case Kind::output:
        return "output";
    case Kind::wdmIn:
        return "wdmIn";
    case Kind::asioLoopBack:
        return "asioLoopBack";
    }
    return "?";
}

// Returns a reference because make appends to the list it gets. The last return is reached by no
// listed kind and is there for the compiler.
inline StripList& listOf(Kind kind) {
    switch (kind) {
    case Kind::input:
        return G_IN_MIXER_STRIP_LIST;
    case Kind::wdmOut:
        return G_WDM_OUT_MIXER_STRIP_LIST;
    case Kind::asioOut:
        return G_ASIO_OUT_MIXER_STRIP_LIST;
    case Kind::output:
        return G_OUT_MIXER_STRIP_LIST;
    case Kind::wdmIn:
        return G_WDM_IN_MIXER_STRIP_LIST;
    case Kind::asioLoopBack:
        return G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST;
    }
    return G_IN_MIXER_STRIP_LIST;
}

// Decides more than the artwork: bus kinds have the taller strip and are stored in buses.json,
// while the other three are sources in channels.json.
inline bool isBusKind(Kind kind) {
    return kind == Kind::output || kind == Kind::wdmIn || kind == Kind::asioLoopBack;
}

// Runs before and after each test. The lists hold plain pointers and are just emptied here: the
// strips belong to the host widget, which deletes them.
inline void resetMixerState() {
    BriselIoControl::forgetReportedPaths();
    for (StripList* list : {&G_IN_MIXER_STRIP_LIST, &G_OUT_MIXER_STRIP_LIST,
                            &G_WDM_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST,
                            &G_ASIO_OUT_MIXER_STRIP_LIST, &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        list->clear();
    }
    G_FADER_DATA.write([](MIXER_MIX_DATA_STRUCT& record) { record = MIXER_MIX_DATA_STRUCT{}; });
    G_BUS_SELECTED = json::array();
    G_DEVICE_PID = "0x0001";
    G_MONITOR_CHOICED = 1;
    G_STORE_CHANNEL_TO_BUS_INFO = json::object();
    // No bus is selected at the start. Sources stored in this state are filed under the text key
    // "null".
    G_STORE_BUS_FLAG = {{"SELECTED_BUS_FLAG", nullptr}};
    G_BUSES_INFO = json::object();
    G_ALL_CHANNELS_STEREO_INFO = json::object();
    G_MIC_INFO = json::object();
    G_TALK_INFO = {TalkEntry{}};
    G_48V_MUTING_STATUS = false;
}

// The per-user data folder. Every strip change rewrites a state file with a sync, so it
// lives in memory where one is there (a fader burst would otherwise wait on the disk).
class MemoryFolder {
public:
    MemoryFolder() {
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string; it holds the real folder name afterwards.
        std::string pattern = (base / "brisel-strips-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~MemoryFolder() {
        // Uses the overload that reports through an error code, because an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would own the same path, and the first of the two to go would delete the folder under
    // the other.
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Holds the sender's worker before its next unit until released.
class SenderGate {
public:
    SenderGate() {
        // Runs on the worker and reports its arrival before it blocks. Waiting releases the mutex,
        // so the test thread can still call waitEntered and open.
        deviceSender().beforeRun = [this](const DeviceWork&) {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        };
    }
    ~SenderGate() {
        // The order matters: the hook uses this object, so the worker is let go first and has to
        // finish before the hook is removed and the mutex is destroyed.
        open();
        deviceSender().waitForIdle(10s);
        deviceSender().beforeRun = nullptr;
    }
    // Returns false if no unit arrived within 5 seconds. The count is never reset, so an earlier
    // arrival satisfies it as well.
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return entered_ > 0; });
    }
    // The gate stays open for good: units that arrive later find open_ true and pass without
    // waiting.
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

// What the sender was handed, in order.
struct Submission {
    std::string name;
    int ch = 0;
    int value = 0;
    std::shared_ptr<MIXER_MIX_DATA_STRUCT> mix; // for mix sends
};

class StripsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* value = std::getenv("XDG_DATA_HOME")) {
            savedDataHome_ = value;
        }
        ::setenv("XDG_DATA_HOME", dataHome_.path().c_str(), 1);
        resetMixerState();
        // Work left over from an earlier test has to finish before the hook is set, or it would be
        // logged as this test's.
        ASSERT_TRUE(deviceSender().waitForIdle(10s));
        deviceSender().onSubmit = [this](const DeviceWork& work) { record(work); };
        host_ = std::make_unique<QWidget>();
        hostLayout_ = new QHBoxLayout(host_.get());
    }

    void TearDown() override {
        // Results are delivered while the strips still exist. After that the hook that captures
        // this object goes, then the strips, and then the lists that point to them.
        settle();
        deviceSender().onSubmit = nullptr;
        host_.reset();
        resetMixerState();
        QCoreApplication::processEvents();
        if (savedDataHome_) {
            ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    // The tests that read deviceMix or mixRequests must call this first, as both use device_
    // without a check.
    brisel::busdriver::Device& startDevice(uint32_t productId = 0x0001) {
        brisel::busdriver::DeviceOptions options;
        options.productId = productId;
        device_ = std::make_unique<brisel::busdriver::Device>(options);
        device_->start();
        return *device_;
    }

    // A strip of the kind as the main window builds it, appended to its list.
    ChannelStrip* make(Kind kind, int channel, ChannelStrip::Params params = {}) {
        params.fader_png = isBusKind(kind)       ? QStringLiteral("image/fader_3.png")
                           : kind == Kind::input ? QStringLiteral("image/fader_1.png")
                                                 : QStringLiteral("image/fader_2.png");
        params.isInput = kind == Kind::input;
        params.isWdmOut = kind == Kind::wdmOut;
        params.isAsioOut = kind == Kind::asioOut;
        params.isOutput = kind == Kind::output;
        params.isWdmIn = kind == Kind::wdmIn;
        params.isAsioLoopBackIn = kind == Kind::asioLoopBack;
        // "CH" counts as "no name given" and is replaced by the kind in capitals, such as WDMOUT_,
        // which leads to flags like WDMOUT_0. A name chosen by the caller is kept.
        if (params.basicName == QStringLiteral("CH")) {
            params.basicName = QString::fromUtf8(kindName(kind)).toUpper() + "_";
        }
        params.trackName = QStringLiteral("%1 %2").arg(kindName(kind)).arg(channel + 1);
        // The caller's index is a starting offset: 12 with channel 1 gives 13.
        params.index += channel;
        // Taken before the strip is appended, so it equals the strip's position in the list.
        // Strips must therefore be made in channel order.
        params.listIndex = static_cast<int>(listOf(kind).size());
        if (isBusKind(kind)) {
            params.height = G_HEIGHT_OF_OUT_MIXER_STRIP;
        }
        auto* strip = new ChannelStrip(params);
        // Adding it to the layout makes host_ its parent, which then owns and deletes it; the list
        // below just refers to it.
        hostLayout_->addWidget(strip);
        listOf(kind).push_back(strip);
        return strip;
    }

    // Waits until the sender ran everything and every strip heard of it.
    void settle() {
        // Two waits are needed: the worker may be done while its results are still queued for the
        // strips, and those queues empty only as events are processed here.
        ASSERT_TRUE(deviceSender().waitForIdle(10s));
        ASSERT_TRUE(waitUntil([] {
            for (const StripList* list :
                 {&G_IN_MIXER_STRIP_LIST, &G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
                  &G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
                  &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
                for (const ChannelStrip* strip : *list) {
                    if (!strip->ioControlThreadsList.empty()) {
                        return false;
                    }
                }
            }
            return true;
        }));
    }

    // The member pointer picks the matrix, so one helper reads the cells of all source kinds. The
    // indices are bus first, then source.
    static double cell(MixMatrix MIXER_MIX_DATA_STRUCT::*matrix, int bus, int source) {
        return G_FADER_DATA.read(
            [&](const MIXER_MIX_DATA_STRUCT& record) { return (record.*matrix)[bus][source]; });
    }
    static double entry(MixVector MIXER_MIX_DATA_STRUCT::*vector, int bus) {
        return G_FADER_DATA.read(
            [&](const MIXER_MIX_DATA_STRUCT& record) { return (record.*vector)[bus]; });
    }

    // The last mix record the device took; refused sends do not count.
    std::optional<MIXER_MIX_DATA_STRUCT> deviceMix() const {
        std::optional<MIXER_MIX_DATA_STRUCT> last;
        for (const auto& logged : device_->log()) {
            // The size is checked before the bytes are copied into the record. Later matches
            // overwrite earlier ones, and no match at all gives an empty optional.
            if (logged.code == IOCTL_SET_MIXER && logged.ok &&
                logged.input.size() == sizeof(MIXER_MIX_DATA_STRUCT)) {
                last.emplace();
                std::memcpy(&*last, logged.input.data(), sizeof(MIXER_MIX_DATA_STRUCT));
            }
        }
        return last;
    }

    // Mix sends that reached the device, answered or refused.
    std::size_t mixRequests() const {
        std::size_t count = 0;
        for (const auto& logged : device_->log()) {
            count += logged.code == IOCTL_SET_MIXER ? 1 : 0;
        }
        return count;
    }

    // Counts what was handed to the sender, not what arrived, so it works without a device and
    // needs no settle.
    int mixSends() const {
        int count = 0;
        for (const auto& s : submissions_) {
            count += s.mix ? 1 : 0;
        }
        return count;
    }

    fs::path userFile(const std::string& name) const {
        return dataHome_.path() / "Brisel Mixer" / "settings" / name;
    }
    // A file that was never written reads as empty text, which makes the parser throw and the test
    // fail.
    json userJson(const std::string& name) const { return json::parse(readBytes(userFile(name))); }

    // Starts a capture that captured() must end before another may begin. Whatever was printed
    // earlier is left out.
    static void startCapture() { ::testing::internal::CaptureStdout(); }
    static std::string captured() { return ::testing::internal::GetCapturedStdout(); }

    // Sets the fader by its inner slider, as the user's drag does.
    static void moveFader(ChannelStrip* strip, double db) {
        // Tenths of a dB, rounded because the cast cuts off decimals: a product just short of a
        // whole number would land one step away. -6.5 becomes -65.
        strip->slider->slider->setValue(static_cast<int>(std::lround(db * 10)));
    }

    std::vector<Submission> submissions_;
    brisel::testing::TempRuntime runtime_;
    // Members are destroyed in reverse order, so a device and a host widget still present go
    // before the data folder is removed.
    MemoryFolder dataHome_;
    std::unique_ptr<brisel::busdriver::Device> device_;
    std::unique_ptr<QWidget> host_;
    QHBoxLayout* hostLayout_ = nullptr;

private:
    void record(const DeviceWork& work) {
        Submission s;
        s.name = work.name();
        if (const auto* fader = dynamic_cast<const FaderIoControlThread*>(&work)) {
            // Keeps a copy of the mix as it was at submission, so later changes to the shared
            // record do not alter the log.
            s.mix = std::make_shared<MIXER_MIX_DATA_STRUCT>(fader->data());
        } else if (const auto* mic = dynamic_cast<const MicIoControlThread*>(&work)) {
            s.ch = mic->ch;
            s.value = mic->value;
        } else if (const auto* pad = dynamic_cast<const Mic20dbIoControlThread*>(&work)) {
            s.ch = pad->ch;
            s.value = pad->value;
        } else if (const auto* phantom = dynamic_cast<const Mic48vIoControlThread*>(&work)) {
            s.ch = phantom->ch;
            s.value = phantom->value;
        } else if (const auto* inst = dynamic_cast<const MicIntrIoControlThread*>(&work)) {
            s.ch = inst->ch;
            s.value = inst->value;
        }
        // Work of any other type is logged too, with its name alone.
        submissions_.push_back(std::move(s));
    }

    // Empty means the variable was not set before the test, so TearDown removes it instead of
    // setting it to an empty value.
    std::optional<std::string> savedDataHome_;
};

} // namespace strips_test
