#pragma once
// The panel's main window. This is the part that the window assembly needs: the widget tree,
// the window setup's attributes, the button slots, the panel store and the resize and drag
// hooks. The application shell adds the single-instance guard, the tray, the settings
// dialog, the device connection and the worker threads.

#include "gui/widgets/py_title_bar/py_title_bar.h"

#include <nlohmann/json.hpp>

#include <QMainWindow>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QParallelAnimationGroup;
class QPropertyAnimation;
class QVBoxLayout;
class Mixer;
class PyBlank;
class PyGrips;
class PyKnob;
class PyPushButton;
class UI_MainWindow;

class MainWindow : public QMainWindow, public py_title_bar::Host {
    Q_OBJECT
public:
    // Builds the widget tree and runs the window setup; nothing connects to the device.
    MainWindow();
    ~MainWindow() override;

    // Copies the window and monitor state into G_PANEL_INFO and writes "pannel.json".
    void storePannelData();

    // Hides the window: the title bar's close button and the program's own callers.
    void close() override;
    std::optional<py_title_bar::FrameUi> frame_ui() const override;

    std::unique_ptr<UI_MainWindow> ui;
    nlohmann::ordered_json settings;
    nlohmann::ordered_json themes;
    std::optional<nlohmann::ordered_json> pannelSettings;
    bool hide_grips = true;

    // Made by the window setup.
    PyGrips* left_grip = nullptr;
    PyGrips* right_grip = nullptr;
    PyGrips* top_grip = nullptr;
    PyGrips* bottom_grip = nullptr;
    PyGrips* top_left_grip = nullptr;
    PyGrips* top_right_grip = nullptr;
    PyGrips* bottom_left_grip = nullptr;
    PyGrips* bottom_right_grip = nullptr;

    Mixer* mixer_input = nullptr;
    Mixer* mixer_playback = nullptr;
    Mixer* mixer_output = nullptr;

    QLabel* format_label = nullptr;
    QLabel* monitor_label = nullptr;
    QLabel* monitor_choice_label = nullptr;
    QLabel* headphoneLabel = nullptr;
    QLabel* cueLabel = nullptr;
    QLabel* usb_error_label = nullptr;
    PyBlank* blank_speaker = nullptr;

    QHBoxLayout* spkearkerChoiceLayout = nullptr;
    QHBoxLayout* formatLayout = nullptr;
    QHBoxLayout* speakerLayout = nullptr;
    QVBoxLayout* monitorLinkLayout = nullptr;
    QHBoxLayout* mute_DIM_layout = nullptr;
    QHBoxLayout* headphoneAndCueLayout = nullptr;
    QVBoxLayout* headphoneLayout = nullptr;
    QVBoxLayout* cueLayout = nullptr;

    PyPushButton* speakr1_choice = nullptr;
    PyPushButton* speaker2_choice = nullptr;
    PyPushButton* speaker3_choice = nullptr;
    PyPushButton* StButton = nullptr;
    PyPushButton* Button_5_1 = nullptr;
    PyPushButton* Button_7_1 = nullptr;
    PyPushButton* Button_All = nullptr;
    PyKnob* speaker_knob = nullptr;
    PyPushButton* monitorLinkButton = nullptr;
    PyPushButton* mute_button = nullptr;
    PyPushButton* DIM_button = nullptr;
    PyKnob* hp_knob = nullptr;
    PyPushButton* headphoneMuteButton = nullptr;
    PyKnob* cue_knob = nullptr;
    PyPushButton* cueButton = nullptr;

    bool muteStatus = false;
    bool headphoneMuteStatus = false;
    // How far the last DIM on lowered the speaker knob, so DIM off raises it by as much.
    int dimLowered = 0;

    // The latest column animation; the group owns both animations.
    std::unique_ptr<QParallelAnimationGroup> group;
    QPropertyAnimation* left_box = nullptr;
    QPropertyAnimation* right_box = nullptr;

public slots:
    void btn_clicked();
    void btn_released();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
