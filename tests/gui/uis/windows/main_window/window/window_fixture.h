#pragma once
// A main window built offscreen on a private per-user data folder, with the process-wide
// mixer state reset around each test, and optionally a simulated device in-process.

#include "brisel/busdriver/device.h"
#include "brisel/test_runtime.h"
#include "gui/core/Settings.h"
#include "gui/uis/windows/main_window/AudioSetting.h"
#include "gui/uis/windows/main_window/DeviceSender.h"
#include "gui/uis/windows/main_window/DeviceStall.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/setup_main_window.h"
#include "main_window.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace window_test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

inline void resetMixerState() {
    BriselIoControl::forgetReportedPaths();
    DeviceStall().noteAnswered(); // a stall an earlier test's stopped device left behind
    for (StripList* list : {&G_IN_MIXER_STRIP_LIST, &G_OUT_MIXER_STRIP_LIST,
                            &G_WDM_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST,
                            &G_ASIO_OUT_MIXER_STRIP_LIST, &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        list->clear();
    }
    G_BUS_SELECTED = json::array();
    G_MONITOR_CHOICED = 1;
    G_MONITOR_FORMART = 2;
    G_MONITOR_MUTE_BUTTON = {0, 1, 2};
    G_PANEL_INFO = json::object();
    G_TALK_INFO = {TalkEntry{}};
    G_STORE_BUS_FLAG = {{"SELECTED_BUS_FLAG", nullptr}};
    G_STORE_CHANNEL_TO_BUS_INFO = json::object();
    G_BUSES_INFO = json::object();
    G_ALL_CHANNELS_STEREO_INFO = json::object();
    G_MIC_INFO = json::object();
    G_DEVICE_PID = 0;
    G_FADER_DATA.write([](MIXER_MIX_DATA_STRUCT& record) { record = MIXER_MIX_DATA_STRUCT{}; });
    G_METER_DATA = MIXER_METER_DB_DATA_STRUCT{};
}

inline void runDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Text written to standard output while it lives. Only the outermost of nested captures
// collects; the inner ones keep quiet.
class StdoutCapture {
public:
    StdoutCapture() : outer_(depth()++ == 0) {
        if (outer_) {
            ::testing::internal::CaptureStdout();
        }
    }
    ~StdoutCapture() {
        --depth();
        if (outer_ && !taken_) {
            ::testing::internal::GetCapturedStdout();
        }
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() {
        if (!outer_ || taken_) {
            return {};
        }
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    static int& depth() {
        static int value = 0;
        return value;
    }
    bool outer_;
    bool taken_ = false;
};

// The sender's thread reads the process environment for every connection it makes, and a
// change of the environment while another thread reads it is undefined: the fixture changes
// it only once every strip send has run.
inline constexpr std::chrono::seconds kSenderPatience{60};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCwd_ = fs::current_path();
        if (const char* value = std::getenv("XDG_DATA_HOME")) {
            savedDataHome_ = value;
        }
        fs::create_directories(dataHome());
        ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
        resetMixerState();
    }

    void TearDown() override {
        if (window_) {
            SetupMainWindow::deleteAllChannels(*window_);
        }
        window_.reset();
        runDeferredDeletes();
        resetMixerState();
        EXPECT_TRUE(deviceSender().waitForIdle(kSenderPatience)) << "strip sends still running";
        fs::current_path(savedCwd_);
        if (savedDataHome_) {
            ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    MainWindow& window() {
        if (!window_) {
            StdoutCapture quiet;
            window_ = std::make_unique<MainWindow>();
            // The start-up recall applies the stored device settings through the dialog,
            // whose waits for the device would hold the event loop for 1.5 s each time.
            window_->audio_set_windows->wait = [](std::chrono::milliseconds) {};
        }
        return *window_;
    }

    // A fresh window in place of the current one, as a reload makes it.
    MainWindow& rebuildWindow() {
        if (window_) {
            SetupMainWindow::deleteAllChannels(*window_);
        }
        window_.reset();
        runDeferredDeletes();
        return window();
    }

    // Runs the panel from a private application folder whose settings.json is the shipped
    // one changed by `change`; resources are linked from the build's folder.
    void useSettings(const std::function<void(json&)>& change) {
        const fs::path app = runtime_.root() / "app";
        fs::create_directories(app / "settings");
        json settings = json::parse(std::ifstream(savedCwd_ / "settings" / "settings.json"));
        change(settings);
        std::ofstream(app / "settings" / "settings.json") << settings.dump(4);
        for (const char* linked : {"gui", "image", "icon.png"}) {
            if (!fs::exists(app / linked)) {
                fs::create_directory_symlink(savedCwd_ / linked, app / linked);
            }
        }
        fs::current_path(app);
    }

    fs::path dataHome() const { return runtime_.root() / "data"; }
    fs::path userSettings() const { return dataHome() / "Brisel Mixer" / "settings"; }

    void writeUserFile(const std::string& name, const std::string& text) {
        fs::create_directories(userSettings());
        std::ofstream(userSettings() / name) << text;
    }

    std::optional<json> userFile(const std::string& name) const {
        std::ifstream in(userSettings() / name);
        if (!in) {
            return std::nullopt;
        }
        return json::parse(in);
    }

    // What the files hold of the user's mutes: a bus strip's of product 0x0001, and MUTE's.
    std::optional<bool> storedBusMute(const char* flag) const {
        const auto buses = userFile("buses.json");
        if (!buses || !buses->contains("0x0001") || !(*buses)["0x0001"].contains(flag)) {
            return std::nullopt;
        }
        return (*buses)["0x0001"][flag].value("isMute", false);
    }

    std::optional<bool> storedMuteStatus() const {
        const auto panel = userFile("pannel.json");
        if (!panel || !panel->contains("muteStatus")) {
            return std::nullopt;
        }
        return (*panel)["muteStatus"].get<bool>();
    }

    // The shipped device section of a product id.
    static json deviceSection(const std::string& pid) { return Settings().items.at(pid); }

    brisel::testing::TempRuntime runtime_;
    std::unique_ptr<MainWindow> window_;

private:
    fs::path savedCwd_;
    std::optional<std::string> savedDataHome_;
};

// A WindowTest with a simulated device on bus 0 and its request log.
class WindowWithDeviceTest : public WindowTest {
protected:
    void startDevice(uint32_t productId = 0x0001) {
        brisel::busdriver::DeviceOptions options;
        options.productId = productId;
        device_ = std::make_unique<brisel::busdriver::Device>(options);
        device_->start();
    }

    std::vector<brisel::busdriver::LogEntry> log() const { return device_->log(); }

    void TearDown() override {
        WindowTest::TearDown();
        device_.reset();
    }

    std::unique_ptr<brisel::busdriver::Device> device_;
};

} // namespace window_test
