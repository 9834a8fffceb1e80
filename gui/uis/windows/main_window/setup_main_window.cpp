/*
 * Assembles the main window in one pass: frame and title bar, the three mixer sections on the
 * first page, then the monitor section in the right column. Controls are first created and given
 * their hooks, and only afterwards placed into layouts, which is also when they get a parent. The
 * results are stored in members of the main window, through which the monitor handlers later reach
 * the buttons and knobs. Colours come from the window's theme copy, so that copy has to be loaded
 * before the first monitor control is made.
 */
#include "gui/uis/windows/main_window/setup_main_window.h"

#include "gui/core/Settings.h"
#include "gui/core/Themes.h"
#include "gui/uis/columns/ui_right_column.h"
#include "gui/uis/pages/ui_main_pages.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/functions_main_window.h"
#include "gui/uis/windows/main_window/mixer.h"
#include "gui/uis/windows/main_window/ui_main.h"
#include "gui/widgets/py_blank/py_blank.h"
#include "gui/widgets/py_grips/py_grips.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_left_column/py_left_column.h"
#include "gui/widgets/py_left_menu/py_left_menu.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "main_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

using json = nlohmann::ordered_json;

// Throws when the key is missing or its value is not text, and also when the window's themes have
// not been loaded yet.
QString appColor(const MainWindow& self, const char* key) {
    return QString::fromStdString(self.themes.at("app_color").at(key).get<std::string>());
}

// The settings value as the title shows it: a text as it is, anything else as JSON text.
QString titleText(const json& value) {
    // Dumping a text would keep its JSON quotation marks, so texts are taken out directly, while a
    // number such as 5 becomes "5" through dump().
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

QLabel* caption(const QString& text, const QString& styleSheet) {
    auto* label = new QLabel(text);
    label->setStyleSheet(styleSheet);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The layout starts without a parent. It and the widgets put in it are owned by the window's
// widget tree only once the caller adds it to an installed layout.
template <class Layout> Layout* centredBox() {
    auto* layout = new Layout();
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    return layout;
}

// Makes a new line on each call, because a widget can sit in one layout position only. Equal
// minimum and maximum heights fix it at 2 pixels.
PyBlank* separator(const MainWindow& self) {
    auto* blank = new PyBlank({.background_color = appColor(self, "dark_four"),
                               .shadow_color = QColor("white"),
                               .border_radius = 1});
    blank->add_shadow(true);
    blank->setMinimumHeight(2);
    blank->setMaximumHeight(2);
    return blank;
}

// The monitor section's buttons: lit text and shadow in colour `set`, one background.
PyPushButton* monitorButton(const MainWindow& self, const QString& text, int radius,
                            const char* set) {
    // The button has no parent and no hooks yet: the caller sets the hooks, and the layout it ends
    // up in takes ownership.
    return new PyPushButton({.text = text,
                             .radius = radius,
                             .font_color_enable = appColor(self, set),
                             .font_color_disable = appColor(self, "text_foreground"),
                             .shadow_color = appColor(self, set),
                             .bg_color_enable = appColor(self, "dark_one"),
                             .bg_color_disable = appColor(self, "dark_one"),
                             .bg_color_hover = appColor(self, "dark_three")});
}

// All three monitor knobs share the range -80 to 6. The handlers multiply a knob value by 10 for
// the strip faders, so -20 on a knob sets a fader slider to -200; a change of range here changes
// what the faders receive.
PyKnob* monitorKnob(const MainWindow& self, const char* progress, int fontSize) {
    return new PyKnob({.max_value = 6,
                       .min_value = -80,
                       .progress_color = appColor(self, progress),
                       .font_size = fontSize,
                       .text_color = appColor(self, "text_title"),
                       .bg_color = appColor(self, "dark_four")});
}

// Runs only for the custom title bar, where the frameless window has no system border. Without it
// the eight grip members are not set here.
void makeGrips(MainWindow& self) {
    const auto grip = [&self](const char* position) {
        return new PyGrips(&self, QString::fromLatin1(position), self.hide_grips);
    };
    self.left_grip = grip("left");
    self.right_grip = grip("right");
    self.top_grip = grip("top");
    self.bottom_grip = grip("bottom");
    self.top_left_grip = grip("top_left");
    self.top_right_grip = grip("top_right");
    self.bottom_left_grip = grip("bottom_left");
    self.bottom_right_grip = grip("bottom_right");
}

// Reads the settings the window already holds, since setup_gui reloads them only afterwards. The
// keys custom_title_bar and, for a custom bar, app_name must therefore be present before setup
// starts, or at() throws.
void setupFrame(MainWindow& self) {
    self.setWindowTitle(QStringLiteral("Brisel "));
    const bool custom = self.settings.at("custom_title_bar").get<bool>();
    if (custom) {
        // Changing window flags hides a window that is already visible, so this belongs before the
        // first show. On Windows the translucent background set next works only together with the
        // frameless flag.
        self.setWindowFlag(Qt::FramelessWindowHint);
        self.setAttribute(Qt::WA_TranslucentBackground);
        makeGrips(self);
    }
    self.ui->title_bar->add_menus(SetupMainWindow::add_title_bar_menus);
    // The title bar and the left column report to the same two slots, so those slots cannot tell
    // from the connection alone which of them was used.
    QObject::connect(self.ui->title_bar, &PyTitleBar::clicked, &self, &MainWindow::btn_clicked);
    QObject::connect(self.ui->title_bar, &PyTitleBar::released, &self, &MainWindow::btn_released);
    // With a custom bar and an app_name of "Studio" the bar reads "Brisel Studio"; with the system
    // bar the setting is not read at all.
    self.ui->title_bar->set_title(custom ? QStringLiteral("Brisel ") +
                                               titleText(self.settings.at("app_name"))
                                         : QStringLiteral("Brisel "));
    QObject::connect(self.ui->left_column, &PyLeftColumn::clicked, &self, &MainWindow::btn_clicked);
    QObject::connect(self.ui->left_column, &PyLeftColumn::released, &self,
                     &MainWindow::btn_released);
    MainFunctions::set_page(self, self.ui->load_pages->page_1);
    MainFunctions::set_right_column_menu(self, self.ui->right_column->menu_1);
}

// Adding the sections to the page layout gives them their parent, and the order of the calls is
// their order from top to bottom. The closing stretch takes the spare height, so the fixed-height
// sections stay together at the top.
void setupMixers(MainWindow& self) {
    QVBoxLayout* page = self.ui->load_pages->page_1_layout;
    // The line holding a single space separates the two words, so this title fills eight lines of
    // the narrow label.
    self.mixer_input = new Mixer(
        {.title = QStringLiteral("H\nW\n \nI\nN\nP\nU\nT"), .height = G_HEIGHT_OF_IN_MIXER_FRAME});
    page->addWidget(self.mixer_input);
    self.mixer_playback = new Mixer({.title = QStringLiteral("P\nL\nA\nY\nB\nA\nC\nK"),
                                     .height = G_HEIGHT_OF_PLAYBACK_MIXER_FRAME});
    page->addWidget(self.mixer_playback);
    self.mixer_output = new Mixer({.title = QStringLiteral("H\nW\n \nO\nU\nT\nP\nU\nT"),
                                   .height = G_HEIGHT_OF_OUT_MIXER_FRAME});
    page->addWidget(self.mixer_output);
    page->addStretch();
}

// Creates the monitor widgets and their hooks but places nothing; layOutMonitorSection needs every
// one of them to exist. Hooks are assigned after construction, so building a widget cannot trigger
// a handler through them.
void makeMonitorControls(MainWindow& self) {
    self.speakr1_choice = monitorButton(self, QStringLiteral("MON 1"), 2, "speaker_knob");
    self.speaker2_choice = monitorButton(self, QStringLiteral("MON 2"), 2, "speaker_knob");
    self.speaker3_choice = monitorButton(self, QStringLiteral("MON 3"), 2, "speaker_knob");
    for (PyPushButton* button : {self.speakr1_choice, self.speaker2_choice, self.speaker3_choice}) {
        button->setMinimumHeight(20);
        button->setMinimumWidth(60);
        // Capturing the reference binds to the window itself and not to this function's parameter,
        // so the hook stays valid after the return for as long as the window lives. The handler
        // identifies the button by its text: "MON 1" and "MON 2" give groups 1 and 2, and any
        // other text gives 3, so a renamed button would select the wrong group.
        button->selected = [&self](const QString& text) {
            SetupMainWindow::monitorChoiceFunc(self, text);
        };
    }
    self.StButton = monitorButton(self, QStringLiteral("ST"), 2, "speaker_knob");
    self.Button_5_1 = monitorButton(self, QStringLiteral("5.1"), 2, "speaker_knob");
    self.Button_7_1 = monitorButton(self, QStringLiteral("7.1"), 2, "speaker_knob");
    self.Button_All = monitorButton(self, QStringLiteral("ALL"), 2, "speaker_knob");
    for (PyPushButton* button :
         {self.StButton, self.Button_5_1, self.Button_7_1, self.Button_All}) {
        button->setMinimumHeight(20);
        button->setMinimumWidth(40);
        // Here too the text is the key: "ST" stands for 2 strips, "5.1" for 6 and "7.1" for 8,
        // while any other text, such as "ALL", sets 512. A new label needs a matching case in
        // formatChoiceFunc.
        button->selected = [&self](const QString& text) {
            SetupMainWindow::formatChoiceFunc(self, text);
        };
    }

    self.speaker_knob = monitorKnob(self, "speaker_knob", 20);
    self.speaker_knob->setFixedSize(150, 150);
    // Moves the faders of the strips in the chosen monitor group and then stores the panel state.
    self.speaker_knob->valueChanged = [&self](int value) {
        SetupMainWindow::speakerVollumChangeed(self, value);
    };
    // The second path of the same knob sets the device's master volume and needs no window, so a
    // plain function is enough. A knob value of 6 or 0 sends -1, and -80 sends -81.
    self.speaker_knob->set_value_2_driver = &SetupMainWindow::speakerVolume2Driver;

    self.monitorLinkButton = new PyPushButton({.text = QStringLiteral("LINK"),
                                               .font_size = 10,
                                               .radius = 1,
                                               .font_color_enable = QStringLiteral("white"),
                                               .font_color_disable = QStringLiteral("red"),
                                               .shadow_color = QStringLiteral("red"),
                                               .bg_color_enable = QStringLiteral("red"),
                                               .bg_color_disable = appColor(self, "dark_one")});
    // The width of 32 is repeated by the spacer in layOutMonitorSection; change both together or
    // the speaker knob moves off centre.
    self.monitorLinkButton->setFixedSize(32, 16);
    self.monitorLinkButton->pressed = [&self](bool status) {
        SetupMainWindow::monitorLinkButtonClicked(self, status);
    };

    // Holds the user's own mute choice: muteButtonClicked leaves it alone while the monitor strips
    // are held, so a temporary mute does not overwrite it.
    self.muteStatus = false;
    self.mute_button = monitorButton(self, QStringLiteral("MUTE"), 4, "speaker_knob");
    self.mute_button->setMinimumHeight(40);
    self.mute_button->pressed = [&self](bool status) {
        SetupMainWindow::muteButtonClicked(self, status);
    };
    // The pressed hook mutes the strips, whereas this one sets the device's master mute, sending 1
    // for any value other than 0.
    self.mute_button->send_mute_2_driver = &SetupMainWindow::mutesend2Driver;
    // Slot 0 is the speaker mute and slot 1, filled below, the headphone mute. The array holds
    // plain pointers, so it must be refilled if a button is ever replaced.
    G_MONITOR_MUTE_BUTTON[0] = self.mute_button;

    self.DIM_button = monitorButton(self, QStringLiteral("DIM"), 4, "speaker_knob");
    self.DIM_button->setMinimumHeight(40);
    // DIM works through the speaker knob, lowering it by 20 and remembering the amount really
    // taken. From -70 the knob stops at -80, so 10 is remembered and releasing DIM returns it to
    // -70.
    self.DIM_button->pressed = [&self](bool status) { SetupMainWindow::DIMSet(self, status); };

    self.hp_knob = monitorKnob(self, "headphone_knob", 12);
    self.hp_knob->add_shadow(true, 0.01);
    self.hp_knob->setFixedSize(80, 80);
    // Reaches the output strips whose headphoneStatus is set. This knob gets no driver hook here,
    // so it acts through their faders alone.
    self.hp_knob->valueChanged = [&self](int value) {
        SetupMainWindow::headphoneVollumChangeed(self, value);
    };

    self.headphoneMuteStatus = false;
    self.headphoneMuteButton = monitorButton(self, QStringLiteral("MUTE"), 4, "headphone_knob");
    self.headphoneMuteButton->setMinimumHeight(40);
    self.headphoneMuteButton->pressed = [&self](bool status) {
        SetupMainWindow::headphoneMuteSet(self, status);
    };
    G_MONITOR_MUTE_BUTTON[1] = self.headphoneMuteButton;

    self.cue_knob = monitorKnob(self, "cue_knob", 12);
    self.cue_knob->add_shadow(true, 0.01);
    self.cue_knob->setFixedSize(80, 80);
    // Works as the headphone knob does, but on the strips whose cueStatus is set.
    self.cue_knob->valueChanged = [&self](int value) {
        SetupMainWindow::cueVollumChangeed(self, value);
    };

    self.cueButton = monitorButton(self, QStringLiteral("TALK"), 4, "cue_knob");
    self.cueButton->setMinimumHeight(40);
    // While on, the input strips listed in G_TALK_INFO are unmuted and sent to their hardware
    // outputs at the listed level; switching off mutes them and sends -125 instead.
    self.cueButton->pressed = [&self](bool status) { SetupMainWindow::talkSet(self, status); };
}

// Fills the right column from top to bottom in the order of the calls, so moving a block moves it
// on screen. Run it after makeMonitorControls, which creates the buttons and knobs placed here.
void layOutMonitorSection(MainWindow& self) {
    const QString heading = QStringLiteral("color: white; font-size: 10px; font-weight: bold;");
    const QString groupHeading =
        QStringLiteral("color: white; font-size: 12px; font-weight: bold;");
    QVBoxLayout* vl = self.ui->right_column->verticalLayout;
    vl->setAlignment(Qt::AlignCenter);

    self.format_label =
        caption(QStringLiteral("MONITOR"), QStringLiteral("color: gray; font-size: 10px;"));
    self.ui->right_column->btn_1_layout->addWidget(self.format_label);
    self.monitor_label =
        caption(QStringLiteral("MAIN SPEAKER"),
                QStringLiteral("color: white; font-size: 16px; font-weight: bold;"));
    vl->addWidget(self.monitor_label);
    // The member is assigned again for each separator and finally names the last one; the earlier
    // lines live on as children of the column's widget.
    vl->addWidget(self.blank_speaker = separator(self));
    vl->addSpacing(2);
    self.monitor_choice_label = caption(QStringLiteral("MONITOR CHOICE"), heading);
    vl->addWidget(self.monitor_choice_label);

    self.spkearkerChoiceLayout = centredBox<QHBoxLayout>();
    self.spkearkerChoiceLayout->addWidget(self.speakr1_choice);
    self.spkearkerChoiceLayout->addSpacing(4);
    self.spkearkerChoiceLayout->addWidget(self.speaker2_choice);
    self.spkearkerChoiceLayout->addSpacing(4);
    self.spkearkerChoiceLayout->addWidget(self.speaker3_choice);
    vl->addLayout(self.spkearkerChoiceLayout);
    vl->addWidget(self.blank_speaker = separator(self));

    // From here on format_label names this caption, while the MONITOR label created above stays in
    // btn_1_layout.
    self.format_label = caption(QStringLiteral("FORMAT"), heading);
    vl->addWidget(self.format_label);
    self.formatLayout = centredBox<QHBoxLayout>();
    self.formatLayout->addWidget(self.StButton);
    self.formatLayout->addSpacing(6);
    self.formatLayout->addWidget(self.Button_5_1);
    self.formatLayout->addSpacing(6);
    self.formatLayout->addWidget(self.Button_7_1);
    self.formatLayout->addSpacing(6);
    self.formatLayout->addWidget(self.Button_All);
    vl->addLayout(self.formatLayout);
    vl->addWidget(self.blank_speaker = separator(self));
    vl->addSpacing(4);

    // A spacer column as wide as the LINK column keeps the knob centred.
    self.speakerLayout = centredBox<QHBoxLayout>();
    self.monitorLinkLayout = centredBox<QVBoxLayout>();
    self.monitorLinkLayout->addItem(
        new QSpacerItem(32, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    self.speakerLayout->addLayout(self.monitorLinkLayout);
    self.speakerLayout->addWidget(self.speaker_knob);
    // The member now moves on to the right-hand column; the left one already belongs to
    // speakerLayout. The stretch above LINK pushes the button down to the lower edge of the knob's
    // row.
    self.monitorLinkLayout = centredBox<QVBoxLayout>();
    self.monitorLinkLayout->addStretch();
    self.monitorLinkLayout->addWidget(self.monitorLinkButton);
    self.speakerLayout->addLayout(self.monitorLinkLayout);
    vl->addLayout(self.speakerLayout);

    // Unlike the rows from centredBox, this one keeps the style's default spacing and margins,
    // which separate the two buttons.
    self.mute_DIM_layout = new QHBoxLayout();
    self.mute_DIM_layout->addWidget(self.mute_button);
    self.mute_DIM_layout->addWidget(self.DIM_button);
    vl->addLayout(self.mute_DIM_layout);
    vl->addWidget(self.blank_speaker = separator(self));
    vl->addSpacing(6);

    // Two columns side by side, 20 pixels apart, each with a caption, a knob and a button.
    self.headphoneAndCueLayout = centredBox<QHBoxLayout>();
    self.headphoneLayout = centredBox<QVBoxLayout>();
    self.cueLayout = centredBox<QVBoxLayout>();
    self.headphoneAndCueLayout->addLayout(self.headphoneLayout);
    self.headphoneAndCueLayout->addSpacing(20);
    self.headphoneAndCueLayout->addLayout(self.cueLayout);
    vl->addLayout(self.headphoneAndCueLayout);

    self.headphoneLabel = caption(QStringLiteral("HEADPHONE"), groupHeading);
    self.headphoneLayout->addWidget(self.headphoneLabel);
    self.headphoneLayout->addSpacing(6);
    self.headphoneLayout->addWidget(self.hp_knob);
    self.headphoneLayout->addSpacing(6);
    self.headphoneLayout->addWidget(self.headphoneMuteButton);

    self.cueLabel = caption(QStringLiteral("CUE"), groupHeading);
    self.cueLayout->addWidget(self.cueLabel);
    self.cueLayout->addSpacing(6);
    self.cueLayout->addWidget(self.cue_knob);
    self.cueLayout->addSpacing(6);
    self.cueLayout->addWidget(self.cueButton);

    vl->addWidget(self.blank_speaker = separator(self));
    vl->addSpacing(6);
    self.usb_error_label = new QLabel(QStringLiteral("Usb Errors Count:  0"));
    self.usb_error_label->setStyleSheet(QStringLiteral("color: gray; font-size: 12px;"));
    self.usb_error_label->setAlignment(Qt::AlignLeft);
    vl->addWidget(self.usb_error_label);
    // Takes up the height left over, so the rows above are not spread apart in a tall window.
    vl->addStretch();
}

} // namespace

// Initialised during program start-up, so a main window must not be built from another file's
// static initialiser, where this list could still be empty.
const std::vector<py_title_bar::MenuEntry> SetupMainWindow::add_title_bar_menus{
    {.btn_icon = QStringLiteral("icon_settings.svg"),
     .btn_id = QStringLiteral("btn_top_settings"),
     .btn_tooltip = QStringLiteral("Top settings"),
     .is_active = false},
};

QPushButton* SetupMainWindow::setup_btns(MainWindow& self) {
    // Qt reports a sender only while the object is running a slot called by a signal, so outside
    // one all three are null.
    for (QObject* sender : {self.ui->title_bar->sender(), self.ui->left_menu->sender(),
                            self.ui->left_column->sender()}) {
        if (sender != nullptr) {
            // The first sender found decides: if it is not a push button the cast gives null, and
            // the remaining widgets are not tried.
            return qobject_cast<QPushButton*>(sender);
        }
    }
    return nullptr;
}

// Call it once for each window, since every run creates new widgets and adds the signal
// connections again.
void SetupMainWindow::setup_gui(MainWindow& self) {
    setupFrame(self);
    self.settings = Settings().items;
    // Has to come before makeMonitorControls, which looks up its colours here; the mixers do not
    // depend on it, as each loads its own theme.
    self.themes = Themes().items;
    setupMixers(self);
    makeMonitorControls(self);
    layOutMonitorSection(self);
}
