// The monitor section's handlers: monitor choice and format, the speaker, headphone and cue
// levels and mutes, DIM, LINK and talkback. They reach the output strips only through the
// strip's fader and makeMuteStatus, so the strips route, send and store as for a user.
#include "gui/uis/windows/main_window/setup_main_window.h"

#include "gui/core/Console.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/IoControl.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/widgets/py_knob/py_knob.h"
#include "gui/widgets/py_push_button/py_push_button.h"
#include "gui/widgets/py_slider/py_slider.h"
#include "main_window.h"

#include <QSlider>

#include <algorithm>
#include <exception>

namespace {

using json = nlohmann::ordered_json;

// A copy of the list, so a handler's walk never depends on what a strip does to the lists.
template <class Keep> StripList outputStrips(Keep keep) {
    StripList strips;
    std::copy_if(G_OUT_MIXER_STRIP_LIST.begin(), G_OUT_MIXER_STRIP_LIST.end(),
                 std::back_inserter(strips), keep);
    return strips;
}

StripList monitorStrips() {
    return outputStrips(
        [](const ChannelStrip* s) { return s->monitorChoiced == G_MONITOR_CHOICED; });
}

StripList headphoneStrips() {
    return outputStrips([](const ChannelStrip* s) { return s->headphoneStatus; });
}

StripList cueStrips() {
    return outputStrips([](const ChannelStrip* s) { return s->cueStatus; });
}

// The strips the MUTE button mutes: the monitored ones, up to the format's count.
StripList monitorMuteStrips() {
    StripList strips = monitorStrips();
    if (G_MONITOR_FORMART >= 0 && static_cast<std::size_t>(G_MONITOR_FORMART) < strips.size()) {
        strips.resize(static_cast<std::size_t>(G_MONITOR_FORMART));
    } else if (G_MONITOR_FORMART < 0) {
        strips.clear();
    }
    return strips;
}

void setFaders(const StripList& strips, int knobValue) {
    for (ChannelStrip* strip : strips) {
        strip->slider->slider->setValue(knobValue * 10);
    }
}

void setMutes(const StripList& strips, bool status) {
    for (ChannelStrip* strip : strips) {
        strip->makeMuteStatus(status);
    }
}

bool isLiveInputStrip(const ChannelStrip* strip) {
    return strip != nullptr && std::find(G_IN_MIXER_STRIP_LIST.begin(), G_IN_MIXER_STRIP_LIST.end(),
                                         strip) != G_IN_MIXER_STRIP_LIST.end();
}

bool isChannel(int index) {
    return index >= 0 && index < MAX_CHANNELS;
}

// The hardware output channel a bus reference names, or -1 for a reference of another kind
// or out of range: talkback routes only into hardware outputs.
int outputBusChannel(const json& reference) {
    const auto found =
        reference.is_object() ? reference.find(std::to_string(G_OUTPUT_FLAG)) : reference.end();
    if (!reference.is_object() || found == reference.end() || !found->is_number_integer()) {
        return -1;
    }
    const int channel = found->get<int>();
    return isChannel(channel) ? channel : -1;
}

// The level of entry `position` as it stands now, if it is still the entry that was read.
double currentTalkLevel(std::size_t position, const TalkEntry& read) {
    if (position < G_TALK_INFO.size() && G_TALK_INFO[position].strip == read.strip &&
        G_TALK_INFO[position].toBus == read.toBus && G_TALK_INFO[position].faderValue) {
        return *G_TALK_INFO[position].faderValue;
    }
    return read.faderValue.value_or(-125.0);
}

void sendMasterRequests(const std::function<void(BriselIoControl&)>& requests) {
    try {
        BriselIoControl io;
        io.createDevice();
        requests(io);
        io.close_handle();
    } catch (const std::exception& error) {
        brisel::consoleLine(std::string("Failed to open a device connection: ") + error.what());
    }
}

} // namespace

int SetupMainWindow::speakerKnobToMasterVolume(int value) {
    return std::min(value, 0) - 1;
}

void SetupMainWindow::monitorChoiceFunc(MainWindow& self, const QString& text) {
    const int chosen = text == QLatin1String("MON 1") ? 1 : text == QLatin1String("MON 2") ? 2 : 3;
    G_MONITOR_CHOICED = chosen;
    PyPushButton* const buttons[] = {self.speakr1_choice, self.speaker2_choice,
                                     self.speaker3_choice};
    for (int group = 1; group <= 3; ++group) {
        if (group != chosen) {
            buttons[group - 1]->set_value(0);
        }
    }
    for (ChannelStrip* strip : outputStrips([](const ChannelStrip*) { return true; })) {
        const int group = strip->monitorChoiced;
        if (group == chosen) {
            strip->makeMuteStatus(false);
        } else if (group >= 1 && group <= 3) {
            strip->makeMuteStatus(true);
        }
    }
    self.storePannelData();
}

void SetupMainWindow::formatChoiceFunc(MainWindow& self, const QString& text) {
    const bool counted =
        text == QLatin1String("ST") || text == QLatin1String("5.1") || text == QLatin1String("7.1");
    const int count = text == QLatin1String("ST")    ? 2
                      : text == QLatin1String("5.1") ? 6
                      : text == QLatin1String("7.1") ? 8
                                                     : 512;
    G_MONITOR_FORMART = count;
    self.StButton->set_value(count == 2 ? 1 : 0);
    self.Button_5_1->set_value(count == 6 ? 1 : 0);
    self.Button_7_1->set_value(count == 8 ? 1 : 0);
    self.Button_All->set_value(counted ? 0 : 1);
    int unmuted = 0;
    for (ChannelStrip* strip : monitorStrips()) {
        strip->makeMuteStatus(false);
        ++unmuted;
        if (counted && unmuted > count) {
            strip->makeMuteStatus(true);
        }
    }
    self.storePannelData();
}

void SetupMainWindow::speakerVollumChangeed(MainWindow& self, int value) {
    setFaders(monitorStrips(), value);
    self.storePannelData();
}

void SetupMainWindow::speakerVolume2Driver(int value) {
    sendMasterRequests([value](BriselIoControl& io) {
        io.io_set_master_volume(speakerKnobToMasterVolume(value));
        io.io_set_out_volume(1, 100);
        io.io_set_out_volume(2, 100);
    });
}

void SetupMainWindow::monitorLinkButtonClicked(MainWindow& self, bool /*status*/) {
    self.storePannelData();
}

void SetupMainWindow::muteButtonClicked(MainWindow& self, bool status) {
    if (!self.heldMonitorStrips) {
        self.muteStatus = status;
    }
    for (ChannelStrip* strip : monitorMuteStrips()) {
        strip->makeMuteStatus(status);
    }
    self.storePannelData();
}

void SetupMainWindow::holdMonitorMute(MainWindow& self, bool hold) {
    if (hold == self.heldMonitorStrips.has_value()) {
        return;
    }
    if (!hold) {
        for (const QPointer<ChannelStrip>& strip : *self.heldMonitorStrips) {
            if (strip) {
                strip->heldUserMute.reset();
            }
        }
        self.heldMonitorStrips.reset();
        return;
    }
    std::vector<QPointer<ChannelStrip>> held;
    for (ChannelStrip* strip : monitorMuteStrips()) {
        strip->heldUserMute = strip->isMute;
        held.emplace_back(strip);
    }
    self.heldMonitorStrips = std::move(held);
}

void SetupMainWindow::endMonitorHold(MainWindow& self, int userMute) {
    if (!self.heldMonitorStrips) {
        // Nothing is held: MUTE's own handler gives the strips the user's state.
        self.mute_button->set_value(userMute);
        return;
    }
    std::vector<std::pair<QPointer<ChannelStrip>, bool>> held;
    for (const QPointer<ChannelStrip>& strip : *self.heldMonitorStrips) {
        if (strip && strip->heldUserMute) {
            held.emplace_back(strip, *strip->heldUserMute);
        }
    }
    holdMonitorMute(self, false);
    // Each strip the sequence muted takes back the state it had: MUTE's handler would give
    // them all one state, and unmute a strip the user had muted.
    self.mute_button->show_value(userMute);
    self.muteStatus = userMute != 0;
    for (const auto& [strip, muted] : held) {
        if (strip && (strip->isMute != muted || strip->muteButton->value != (muted ? 1 : 0))) {
            strip->makeMuteStatus(muted);
        }
    }
    self.storePannelData();
}

void SetupMainWindow::mutesend2Driver(int value) {
    sendMasterRequests([value](BriselIoControl& io) { io.io_set_master_mute(value != 0 ? 1 : 0); });
}

void SetupMainWindow::DIMSet(MainWindow& self, bool status) {
    PyKnob& knob = *self.speaker_knob;
    if (status) {
        // The knob stops at its minimum, so what DIM took is measured, not assumed.
        const int before = knob.value;
        knob.set_value(before - 20);
        self.dimLowered += before - knob.value;
    } else {
        const int raise = self.dimLowered;
        self.dimLowered = 0;
        knob.set_value(knob.value + raise);
    }
    self.storePannelData();
}

void SetupMainWindow::headphoneVollumChangeed(MainWindow& self, int value) {
    setFaders(headphoneStrips(), value);
    self.storePannelData();
}

void SetupMainWindow::headphoneMuteSet(MainWindow& self, bool status) {
    self.headphoneMuteStatus = status;
    setMutes(headphoneStrips(), status);
    self.storePannelData();
}

void SetupMainWindow::cueVollumChangeed(MainWindow& self, int value) {
    setFaders(cueStrips(), value);
    self.storePannelData();
}

void SetupMainWindow::talkSet(MainWindow& /*self*/, bool status) {
    MixerMixDataForSendProcessor processor;
    if (!G_TALK_INFO.empty() && G_TALK_INFO.front().isPlaceholder()) {
        G_TALK_INFO.erase(G_TALK_INFO.begin());
    }
    // The strips' bookkeeping may append entries during the pass: the length is read anew.
    for (std::size_t position = 0; position < G_TALK_INFO.size(); ++position) {
        const TalkEntry entry = G_TALK_INFO[position];
        ChannelStrip* strip = entry.strip;
        if (!isLiveInputStrip(strip) || !isChannel(strip->index)) {
            continue;
        }
        strip->muteButton->set_value(status ? 0 : 1);
        const double level = status ? currentTalkLevel(position, entry) : -125.0;
        const std::size_t references = entry.toBus.is_array() ? entry.toBus.size() : 0;
        for (std::size_t r = 0; r < references; ++r) {
            const int bus = outputBusChannel(entry.toBus[r]);
            if (bus >= 0) {
                processor.set_OutFromIn(bus, strip->index, level);
            }
        }
        strip->sendValueToDriver();
    }
}
