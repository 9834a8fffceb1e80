#pragma once
// The settings dialog beside a simulated bus device, a private per-user data folder and a
// monitor MUTE button whose handler reaches the device as the main window's does. The
// dialog's waits, and the timers of its deferred steps, are recorded in the device's request
// timeline instead of slept. The device's answers are waited for without the product's time
// limit: these tests are about what reaches the device, not how fast a busy machine runs it.

#include "brisel/busdriver/codes.h"
#include "brisel/busdriver/device.h"
#include "brisel/device_hooks.h"
#include "brisel/test_runtime.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceStall.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/widgets/py_combo_box/py_combo_box.h"
#include "gui/widgets/py_push_button/py_push_button.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace dialog_test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

inline uint32_t u32At(const std::vector<std::byte>& bytes) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
}

// "IOCTL_SET_BUFFER_SIZE 512", "USB_CONTROL_WRITE 94" (the frame's command byte), ...
inline std::string describe(const brisel::busdriver::LogEntry& entry) {
    std::string name(brisel::busdriver::requestName(entry.code).value_or("?"));
    const bool valueRequest = entry.code == IOCTL_SET_BUFFER_SIZE ||
                              entry.code == IOCTL_SET_USB_BUFFER_SIZE ||
                              entry.code == IOCTL_SET_SAMPLERATE || entry.code == SET_UDE_NUM ||
                              entry.code == SET_CLOCK_SOURCE;
    if (valueRequest && entry.input.size() == 4) {
        return name + " " + std::to_string(u32At(entry.input));
    }
    if (entry.code == IOCTL_SET_MASTER_MUTE && entry.input.size() == 1) {
        return name + " " + std::to_string(static_cast<int>(entry.input[0]));
    }
    if ((entry.code == USB_CONTROL_WRITE || entry.code == USB_CONTROL_READ) &&
        entry.input.size() > 1) {
        return name + " " + std::to_string(static_cast<int>(entry.input[1]));
    }
    return name;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

inline bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// ---- the apply's requests as the device sees them ------------------------------------------

using Timeline = std::vector<std::string>;

inline const Timeline kReads = {"IOCTL_ASIO_BUFFER_SIZE", "IOCTL_GET_USB_BUFFER_SIZE",
                                "IOCTL_ASIO_GET_SAMPLERATE", "GET_UDE_NUM"};
inline const Timeline kMuteAndStop = {"IOCTL_SET_MASTER_MUTE 1", "STOP_ALL_AUDIO", "wait 800 ms"};
// The OTG chip off, on 100 ms later, and the unmute a second after the apply.
inline const Timeline kDeferred = {"timer 200 ms",  "USB_CONTROL_WRITE 94",
                                   "timer 100 ms",  "USB_CONTROL_WRITE 95",
                                   "timer 1000 ms", "IOCTL_SET_MASTER_MUTE 0"};

inline Timeline join(std::initializer_list<Timeline> parts) {
    Timeline out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The dialog's six choices, as the combos show them.
struct Choices {
    const char* rate;
    const char* asio;
    const char* usb;
    const char* clock;
    const char* safemode;
    const char* wdm;
};

inline const char* const kMatchingFile = R"({"clock": "INTERNAL", "safemode": "ON"})";
inline const Choices kAsTheDevice{"48000", "512", "24", "INTERNAL", "ON", "1"};

// "deviceSetting.json" as an OK with these choices stores it.
inline json texts(const char* rate, const char* asio, const char* usb, const char* clock,
                  const char* safemode, const char* wdm) {
    return {{"usb_buffer", usb}, {"audio_buffer", asio}, {"sampleRate", rate},
            {"clock", clock},    {"safemode", safemode}, {"wdmNumbers", wdm}};
}
inline json texts(const Choices& c) {
    return texts(c.rate, c.asio, c.usb, c.clock, c.safemode, c.wdm);
}

inline void choose(AudioSetting& dialog, const Choices& choices) {
    // The refresh order; each selection runs its list handlers.
    dialog.sampleRateSelect->setCurrentText(choices.rate);
    dialog.asioBufferSelect->setCurrentText(choices.asio);
    dialog.usbBufferSelect->setCurrentText(choices.usb);
    dialog.clockSelect->setCurrentText(choices.clock);
    dialog.safemodeselect->setCurrentText(choices.safemode);
    dialog.wdmSelect->setCurrentText(choices.wdm);
}

class DialogTest : public ::testing::Test {
protected:
    // The device on \\.\BriselAudioBus<bus>; the dialog opens the first bus device there is.
    explicit DialogTest(unsigned bus = 0) : device(brisel::busdriver::DeviceOptions{.bus = bus}) {}

    void SetUp() override {
        if (const char* value = std::getenv("XDG_DATA_HOME")) {
            savedDataHome_ = value;
        }
        fs::create_directories(dataHome());
        ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
        resetShared();
        brisel::shell::clearRecord();
        device.start();

        muteButton = std::make_unique<PyPushButton>();
        // Like the main window's MUTE handler: the state goes to the device.
        muteButton->pressed = [](bool status) {
            BriselIoControl connection;
            connection.createDevice();
            connection.io_set_master_mute(status ? 1 : 0);
            connection.close_handle();
        };
        G_MONITOR_MUTE_BUTTON[0] = muteButton.get();

        dialog = std::make_unique<AudioSetting>();
        dialog->wait = [this](std::chrono::milliseconds duration) {
            waits_.push_back({device.log(since_).size(), duration});
        };
    }

    void TearDown() override {
        dialog.reset();
        resetShared();
        brisel::shell::clearRecord();
        if (savedDataHome_) {
            ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    static void resetShared() {
        // What the process said about the device paths (an earlier test's device gone) and
        // its note of a time-out off the GUI thread.
        BriselIoControl::forgetReportedPaths();
        DeviceStall().noteAnswered();
        G_DEVICE_SET_INFO = audio_setting::initial_device_settings();
        G_MONITOR_MUTE_BUTTON = {0, 1, 2};
        G_FIRMWARE_VERSION.clear();
        G_DRIVER_VERSION.clear();
    }

    fs::path dataHome() const { return runtime.root() / "data"; }
    fs::path userFile() const {
        return dataHome() / "Brisel Mixer" / "settings" / "deviceSetting.json";
    }
    void writeUserFile(const std::string& text) {
        fs::create_directories(userFile().parent_path());
        std::ofstream(userFile(), std::ios::binary | std::ios::trunc) << text;
    }
    std::string readUserFile() const {
        std::ifstream in(userFile(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The device as the dialog's lists can show it: 48 kHz, ASIO 512, USB 24, one WDM pair.
    void deviceAt(uint32_t rate, uint32_t buffer, uint32_t usb, uint32_t wdm = 1) {
        device.updateState([&](brisel::busdriver::DeviceState& state) {
            state.sampleRate = rate;
            state.bufferSize = buffer;
            state.usbBufferSize = usb;
            state.wdmCount = wdm;
        });
    }

    // The requests the device received with the dialog's waits in between, oldest first.
    std::vector<std::string> timeline() const {
        std::vector<std::string> out;
        const auto log = device.log(since_);
        std::size_t nextWait = 0;
        for (std::size_t i = 0; i <= log.size(); ++i) {
            while (nextWait < waits_.size() && waits_[nextWait].logSize == i) {
                const Wait& wait = waits_[nextWait];
                out.push_back(std::string(wait.kind) + " " + std::to_string(wait.duration.count()) +
                              " ms");
                ++nextWait;
            }
            if (i < log.size()) {
                out.push_back(describe(log[i]));
            }
        }
        return out;
    }

    void clearTimeline() {
        const auto log = device.log(since_);
        if (!log.empty()) {
            since_ = log.back().seq;
        }
        waits_.clear();
    }

    // Runs the apply's deferred steps (OTG power cycle, reset request, unmute) at once, in
    // the order their timers fall due, each timer's interval recorded in the timeline as
    // "timer N ms". False if a step keeps rearming. The order follows the intervals on a clock
    // of the steps' own, which starts with the timers running now and moves to each timer as
    // it fires: a step that runs slow on a busy machine does not let a timer due later fire
    // before the one that step starts.
    bool settle() {
        std::map<QTimer*, std::chrono::milliseconds> due;
        std::chrono::milliseconds now{0};
        for (int fired = 0; fired < 16; ++fired) {
            QTimer* next = nullptr;
            for (QTimer* timer :
                 {dialog->otg_turn_off_timer.data(), dialog->otg_turn_on_timer.data(),
                  dialog->muteCleanTimer.data()}) {
                if (timer == nullptr || !timer->isActive()) {
                    continue;
                }
                due.try_emplace(timer, now + std::chrono::milliseconds(timer->interval()));
                if (next == nullptr || due.at(timer) < due.at(next)) {
                    next = timer;
                }
            }
            if (next == nullptr) {
                return true;
            }
            now = due.at(next);
            due.erase(next); // started again, it falls due an interval after now
            waits_.push_back(
                {device.log(since_).size(), std::chrono::milliseconds(next->interval()), "timer"});
            next->stop();
            QMetaObject::invokeMethod(next, "timeout", Qt::DirectConnection);
        }
        return false;
    }

    // Runs f with standard output captured and returns the lines printed.
    template <class F> std::vector<std::string> printed(F&& f) {
        ::testing::internal::CaptureStdout();
        f();
        return lines(::testing::internal::GetCapturedStdout());
    }

    struct Wait {
        std::size_t logSize;
        std::chrono::milliseconds duration;
        const char* kind = "wait";
    };

    const brisel::testing::DeviceAnswerLimit patience; // generous: no answer turns into a time-out
    brisel::testing::TempRuntime runtime;
    brisel::busdriver::Device device;
    std::unique_ptr<PyPushButton> muteButton;
    std::unique_ptr<AudioSetting> dialog;
    std::vector<Wait> waits_;
    uint64_t since_ = 0;
    std::optional<std::string> savedDataHome_;
};

} // namespace dialog_test
