#pragma once
// The main window's setup: the frame, the three mixer sections, the monitor section and its
// handlers, the strip builders, teardown and meter refresh, and the panel state record. A
// class used as a namespace: every function takes the main window first.

#include "gui/widgets/py_title_bar/py_title_bar.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string>
#include <vector>

class MainWindow;
class QPushButton;

class SetupMainWindow {
public:
    SetupMainWindow() = delete;

    using json = nlohmann::ordered_json;

    static const std::vector<py_title_bar::MenuEntry> add_title_bar_menus;

    // The button whose signal the title bar, else the left menu, else the left column is
    // handling; none outside such a signal.
    static QPushButton* setup_btns(MainWindow& self);

    // ---- strips ------------------------------------------------------------------------
    static void add_channels_2_input_mixer(MainWindow& self, const json& input_data);
    static void add_channels_2_asio_out_mixer(MainWindow& self, const json& data);
    static void add_channels_2_wdm_out_mixer(MainWindow& self, const json& data);
    static void add_channels_2_output_mixer(MainWindow& self, const json& input_data);
    static void add_channels_2_wdm_in_mixer(MainWindow& self, const json& data);
    static void add_channels_2_asio_loop_in_mixer(MainWindow& self, const json& data);
    static void deleteAllChannels(MainWindow& self);
    static void meterFresh(MainWindow& self);

    // What is wrong with a device section of settings.json, or no value when the builders
    // can build it whole: six kinds, counts, names, track names, microphone flags, START_NUM,
    // channel indices within the meter arrays, distinct strip keys.
    static std::optional<std::string> checkDeviceSection(const json& section);
    // Checks the section, then tears the strips down and builds all six kinds. A bad section
    // prints a line and leaves the strips as they are; returns whether it rebuilt.
    static bool rebuildChannels(MainWindow& self, const json& section);
    // Holds the stores of every listed strip's bus and stereo records (from a connection's
    // rebuild to the recall that loads them), or lets them go.
    static void holdStripRecords(bool held);

    // ---- window ------------------------------------------------------------------------
    static void setup_gui(MainWindow& self);
    static void resize_grips(MainWindow& self);
    // The window size and monitor section as the widgets hold them, in the file's order.
    static json pannelRecord(const MainWindow& self);
    static void storePannelData(MainWindow& self);
    static void restorePannelData(MainWindow& self, const json& info);

    // ---- monitor section handlers (installed in the widgets' hooks by setup_gui) --------
    static void monitorChoiceFunc(MainWindow& self, const QString& text);
    static void formatChoiceFunc(MainWindow& self, const QString& text);
    static void speakerVollumChangeed(MainWindow& self, int value);
    static void speakerVolume2Driver(int value);
    static void monitorLinkButtonClicked(MainWindow& self, bool status);
    static void muteButtonClicked(MainWindow& self, bool status);
    // Begins or ends the settings sequence's hold on the monitor mute (see AudioSetting).
    static void holdMonitorMute(MainWindow& self, bool hold);
    // Ends that hold: MUTE shows the user's state again, and every strip held takes back
    // the mute state it had when the hold began.
    static void endMonitorHold(MainWindow& self, int userMute);
    static void mutesend2Driver(int value);
    static void DIMSet(MainWindow& self, bool status);
    static void headphoneVollumChangeed(MainWindow& self, int value);
    static void headphoneMuteSet(MainWindow& self, bool status);
    static void cueVollumChangeed(MainWindow& self, int value);
    static void talkSet(MainWindow& self, bool status);

    // The master volume the device gets for a speaker knob value: the value minus 1, with
    // values above 0 taken as 0, so the mapping never falls as the knob rises.
    static int speakerKnobToMasterVolume(int value);
};
