// The panel state record ("pannel.json"): store, restore and the grips that every resize
// places before it stores.
#include "gui/uis/windows/main_window/setup_main_window.h"

#include "gui/core/Console.h"
#include "gui/core/JsonFile.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/widgets/py_grips/py_grips.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "main_window.h"

namespace {

using json = nlohmann::ordered_json;

// An integer past int is refused, not wrapped to a small one.
bool isWholeNumber(const json& value) {
    // The optional from intValue is only tested here; member() reads the number itself afterwards.
    return brisel::json::intValue(value).has_value();
}

// A member of the stored record, or the state a window starts with when the member is missing
// or of the wrong type; a line names what was replaced.
template <class T, class Accept>
T member(const json& info, const char* key, T fallback, Accept accepts) {
    // A record that is not an object, such as null or an array, has no named members, so each
    // lookup in it ends in the fallback.
    const auto found = info.is_object() ? info.find(key) : info.end();
    // The type is checked before get<T>(), which would throw on a value it can't convert.
    if (info.is_object() && found != info.end() && accepts(*found)) {
        return found->template get<T>();
    }
    brisel::consoleLine(
        QStringLiteral("pannel.json: %1 is missing or of the wrong type, "
                       "using %2")
            .arg(QLatin1String(key), QString::fromStdString(json(fallback).dump())));
    return fallback;
}

int wholeMember(const json& info, const char* key, int fallback) {
    return member<int>(info, key, fallback, isWholeNumber);
}

// Only a JSON true or false counts: a stored 1 or "true" prints the line and gives false.
bool truthMember(const json& info, const char* key) {
    return member<bool>(info, key, false, [](const json& value) { return value.is_boolean(); });
}

// Each button of a group gets its state, so lighting one also puts out the one that was lit
// before.
void light(std::initializer_list<std::pair<PyPushButton*, bool>> buttons) {
    for (const auto& [button, on] : buttons) {
        button->set_value(on ? 1 : 0);
    }
}

} // namespace

// The keys must match those restorePannelData reads. The two window sizes are not restored there;
// ui_main::startupWindowSize reads them when the window is set up.
json SetupMainWindow::pannelRecord(const MainWindow& self) {
    return {{"WindowWidth", self.width()},
            {"WindowHeight", self.height()},
            {"monitorChoiced", G_MONITOR_CHOICED},
            {"monitorFormart", G_MONITOR_FORMART},
            {"speakerValue", self.speaker_knob->value},
            {"headphoneValue", self.hp_knob->value},
            {"cueValue", self.cue_knob->value},
            {"muteStatus", self.muteStatus},
            {"headphoneMuteStatus", self.headphoneMuteStatus},
            {"monitorLinkButton", self.monitorLinkButton->value}};
}

// Assigns key by key rather than replacing G_PANEL_INFO, so other members it holds stay. No file
// is written here.
void SetupMainWindow::storePannelData(MainWindow& self) {
    const json record = pannelRecord(self);
    for (const auto& [key, value] : record.items()) {
        G_PANEL_INFO[key] = value;
    }
}

// Takes the record apart in the reverse direction: globals and flags first, then the widgets that
// show them. A bad member costs only itself, as each has its own fallback.
void SetupMainWindow::restorePannelData(MainWindow& self, const json& info) {
    G_MONITOR_CHOICED = wholeMember(info, "monitorChoiced", 1);
    G_MONITOR_FORMART = wholeMember(info, "monitorFormart", 2);
    // Unusual numbers are kept in the cells; they light MON 3 and ALL.
    light({{self.speakr1_choice, G_MONITOR_CHOICED == 1},
           {self.speaker2_choice, G_MONITOR_CHOICED == 2},
           {self.speaker3_choice, G_MONITOR_CHOICED != 1 && G_MONITOR_CHOICED != 2}});
    // A stored 4, for example, stays 4 in G_MONITOR_FORMART, matches none of 2, 6 and 8, and
    // lights Button_All.
    const int format = G_MONITOR_FORMART;
    light({{self.StButton, format == 2},
           {self.Button_5_1, format == 6},
           {self.Button_7_1, format == 8},
           {self.Button_All, format != 2 && format != 6 && format != 8}});

    self.muteStatus = truthMember(info, "muteStatus");
    self.headphoneMuteStatus = truthMember(info, "headphoneMuteStatus");
    // Read once into a local, because a second read of a bad member would print its line twice.
    const int speaker = wholeMember(info, "speakerValue", -80);
    self.speaker_knob->set_value(speaker);
    brisel::consoleLine(QStringLiteral("Speaker Value %1").arg(speaker));
    self.hp_knob->set_value(wholeMember(info, "headphoneValue", -80));
    self.cue_knob->set_value(wholeMember(info, "cueValue", -80));
    self.monitorLinkButton->set_value(wholeMember(info, "monitorLinkButton", 0));
    self.mute_button->set_value(self.muteStatus ? 1 : 0);
    self.headphoneMuteButton->set_value(self.headphoneMuteStatus ? 1 : 0);
}

void SetupMainWindow::resize_grips(MainWindow& self) {
    // left_grip stands for all the grips: the others are used without a test, so they must be
    // created together with it.
    if (self.settings.value("custom_title_bar", false) && self.left_grip != nullptr) {
        const int w = self.width();
        const int h = self.height();
        self.left_grip->setGeometry(5, 10, 10, h);
        // The grips keep 5 pixels from the edge: at a width of 1000 this one covers x 985 to 995,
        // mirroring the left one at 5 to 15.
        self.right_grip->setGeometry(w - 15, 10, 10, h);
        self.top_grip->setGeometry(5, 5, w - 10, 10);
        self.bottom_grip->setGeometry(5, h - 15, w - 10, 10);
        self.top_right_grip->setGeometry(w - 20, 5, 15, 15);
        self.bottom_left_grip->setGeometry(5, h - 20, 15, 15);
        self.bottom_right_grip->setGeometry(w - 20, h - 20, 15, 15);
    }
    // Outside the condition, so the new size is stored for a window without grips too.
    self.storePannelData();
}
