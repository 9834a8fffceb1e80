// The strip builders of the three mixer sections, the device-section check that runs
// before any strip is torn down, the teardown and the meter refresh.
#include "gui/uis/windows/main_window/setup_main_window.h"

#include "gui/core/Console.h"
#include "gui/core/Settings.h"
#include "gui/core/Themes.h"
#include "gui/uis/windows/main_window/GLOBAL.h"
#include "gui/uis/windows/main_window/channelStrip.h"
#include "gui/uis/windows/main_window/mixer.h"
#include "main_window.h"

#include <QHBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <set>

namespace {

using json = nlohmann::ordered_json;

// What distinguishes the six builders.
struct StripKind {
    // Names the kind's object in the device section and also opens the problem text that
    // checkDeviceSection returns.
    const char* section;
    StripList* list;
    // A pointer to member, because the constants below exist before any window does; build()
    // applies it to the window it is given.
    Mixer* MainWindow::*mixer;
    const char* fader_png;
    // The one Params member that build() sets to true to tell the strip its kind.
    bool ChannelStrip::Params::*flag;
    MeterDbLevels MIXER_METER_DB_DATA_STRUCT::*meter;
    int height;
};

// Kinds are told apart by address (&kind == &inputKind), so pass these objects by reference; a
// copy would skip the MIC handling here and the START_NUM handling of loopKind.
const StripKind inputKind{"INPUT",
                          &G_IN_MIXER_STRIP_LIST,
                          &MainWindow::mixer_input,
                          "image/fader_1.png",
                          &ChannelStrip::Params::isInput,
                          &MIXER_METER_DB_DATA_STRUCT::INPUT_METER,
                          G_HEIGHT_OF_IN_MIXER_STRIP};
const StripKind wdmOutKind{"WDM_OUT",
                           &G_WDM_OUT_MIXER_STRIP_LIST,
                           &MainWindow::mixer_playback,
                           "image/fader_2.png",
                           &ChannelStrip::Params::isWdmOut,
                           &MIXER_METER_DB_DATA_STRUCT::WDM_OUT_METER,
                           G_HEIGHT_OF_PLAYBACK_MIXER_STRIP};
// Shares mixer_playback with wdmOutKind, so both add to one layout and the order of the builder
// calls decides which strips come first. The same holds for the three kinds in mixer_output.
const StripKind asioOutKind{"ASIO_OUT",
                            &G_ASIO_OUT_MIXER_STRIP_LIST,
                            &MainWindow::mixer_playback,
                            "image/fader_2.png",
                            &ChannelStrip::Params::isAsioOut,
                            &MIXER_METER_DB_DATA_STRUCT::ASIO_OUT_METER,
                            G_HEIGHT_OF_PLAYBACK_MIXER_STRIP};
const StripKind outputKind{"OUTPUT",
                           &G_OUT_MIXER_STRIP_LIST,
                           &MainWindow::mixer_output,
                           "image/fader_3.png",
                           &ChannelStrip::Params::isOutput,
                           &MIXER_METER_DB_DATA_STRUCT::OUTPUT_METER,
                           G_HEIGHT_OF_OUT_MIXER_STRIP};
const StripKind wdmInKind{"WDM_IN",
                          &G_WDM_IN_MIXER_STRIP_LIST,
                          &MainWindow::mixer_output,
                          "image/fader_3.png",
                          &ChannelStrip::Params::isWdmIn,
                          &MIXER_METER_DB_DATA_STRUCT::WDM_IN_METER,
                          G_HEIGHT_OF_OUT_MIXER_STRIP};
const StripKind loopKind{"ASIO_LOOPBACK",
                         &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST,
                         &MainWindow::mixer_output,
                         "image/fader_3.png",
                         &ChannelStrip::Params::isAsioLoopBackIn,
                         &MIXER_METER_DB_DATA_STRUCT::ASIO_LOOP_IN_METER,
                         G_HEIGHT_OF_OUT_MIXER_STRIP};

// The builders' order, which is also the order of the mixer sections' rows.
const std::array<const StripKind*, 6> buildOrder{&inputKind,  &wdmOutKind, &asioOutKind,
                                                 &outputKind, &wdmInKind,  &loopKind};

// The highest channel index a strip may have: its meter also reads the entry after it.
constexpr int lastChannel = MAX_CHANNELS - 2;

// A JSON integer of 0 or more at its full width: parsed text holds it unsigned, a value set
// in code may hold it signed.
std::optional<std::uint64_t> nonNegative(const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    // The caller has made sure of an integer. It is read signed so that -1 is seen as negative;
    // read as unsigned it would turn into a huge number.
    const auto number = value.get<std::int64_t>();
    return number < 0 ? std::nullopt : std::optional<std::uint64_t>(std::uint64_t(number));
}

// A whole number of 0 or more as JSON holds it, at its full width: an integer, a real
// without fraction, or the decimal text of one. No value for anything else.
std::optional<std::uint64_t> wholeNumber(const json& value) {
    if (value.is_number_integer()) {
        return nonNegative(value);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 5.0 gives 5, while 5.5, -1.0 and 1000000.0 give no value. The upper bound also keeps the
        // cast defined, which it isn't for a double outside the target's range.
        if (std::isfinite(number) && number == std::floor(number) && number >= 0 && number < 1e6) {
            return static_cast<std::uint64_t>(number);
        }
        return std::nullopt;
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // At most six digits and nothing else, so std::stoull can neither throw nor overflow.
        // "007" gives 7; "+7", " 7" and "" are refused.
        if (text.empty() || text.size() > 6 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        return std::stoull(text);
    }
    return std::nullopt;
}

// Only called on sections the check passed, where START_NUM is a small whole number.
int startNumber(const StripKind& kind, const json& data) {
    // Only loopback strips are shifted: with START_NUM 8 the strip at position 2 gets channel 10.
    // The other kinds count from 0.
    return &kind == &loopKind ? static_cast<int>(wholeNumber(data.at("START_NUM")).value()) : 0;
}

// The channel that the last strip of a kind would get, saturated where the sum of two wide
// numbers from the file would wrap.
std::uint64_t lastChannelOf(std::uint64_t first, std::uint64_t count) {
    // count must be at least 1, since count - 1 would wrap for 0; checkKind returns before the
    // call in that case. First 8 and count 4 give 11.
    constexpr std::uint64_t widest = std::numeric_limits<std::uint64_t>::max();
    return first > widest - (count - 1) ? widest : first + (count - 1);
}

// Appends one strip per position to the kind's list and layout without clearing either. It reads
// with at() and get(), which throw on a missing member or a wrong type, so the data should have
// passed checkDeviceSection first.
void build(MainWindow& self, const StripKind& kind, const json& data) {
    // Both locals are handed to the strips by address, so those pointers are valid only until this
    // function returns.
    const json themes = Themes().items;
    const Settings settings;
    // With a TOTAL of 0 the loop doesn't run, and NAME, TRACKS and MIC are never read; checkKind
    // lets them be missing in that case.
    const int total = data.at("TOTAL").get<int>();
    for (int position = 0; position < total; ++position) {
        const std::string key = std::to_string(position);
        // index is the channel number and listIndex the place in the kind's list. They differ only
        // for loopback strips with a START_NUM above 0.
        ChannelStrip::Params params{
            .fader_png = QString::fromLatin1(kind.fader_png),
            .height = kind.height,
            .trackName = QString::fromStdString(data.at("TRACKS").at(key).get<std::string>()),
            .basicName = QString::fromStdString(data.at("NAME").get<std::string>()),
            .index = position + startNumber(kind, data),
            .listIndex = position,
            .meterData = &(G_METER_DATA.*kind.meter),
            .parent = (self.*kind.mixer)->scroll_area_layout->parentWidget(),
            .themes = &themes,
            .settings = &settings,
        };
        params.*kind.flag = true;
        if (&kind == &inputKind) {
            params.isMic = data.at("MIC").at(key).get<bool>();
        }
        // The strip is listed only once its constructor has returned. If a later one throws, those
        // already built are in the list, where deleteAllChannels finds them.
        kind.list->push_back(new ChannelStrip(params));
        (self.*kind.mixer)->scroll_area_layout->addWidget(kind.list->back());
    }
}

// Returns the first problem found, without the section's name, or no value when build() can use
// the data. stripKeys collects the keys of all kinds checked so far.
std::optional<std::string> checkKind(const StripKind& kind, const json& data,
                                     std::set<std::string>& stripKeys) {
    if (!data.is_object()) {
        return "is not an object";
    }
    const auto total = data.find("TOTAL");
    // Read at the width the file gives it: a narrower read would wrap 2^32 + 2 to 2.
    const std::optional<std::uint64_t> counted =
        total != data.end() && total->is_number_integer() ? nonNegative(*total) : std::nullopt;
    // TOTAL is held to a stricter form than START_NUM: 2.0 or "2" is refused here, though
    // wholeNumber() would accept either.
    if (!counted) {
        return "TOTAL is not a whole number of 0 or more";
    }
    const std::uint64_t count = *counted;
    // An empty kind needs no other member. Leaving here also keeps count - 1 below from wrapping.
    if (count == 0) {
        return std::nullopt;
    }
    const auto name = data.find("NAME");
    if (name == data.end() || !name->is_string()) {
        return "NAME is not a text";
    }
    std::uint64_t first = 0;
    // The other kinds ignore a START_NUM in the file, as startNumber() does when the strips are
    // built.
    if (&kind == &loopKind) {
        const auto start = data.find("START_NUM");
        const std::optional<std::uint64_t> number =
            start == data.end() ? std::nullopt : wholeNumber(*start);
        if (!number) {
            return "START_NUM is not a whole number of 0 or more";
        }
        first = *number;
    }
    // Checked before the loop, so that a huge TOTAL can't start a long run and the casts to int
    // below hold. With lastChannel at 30, START_NUM 28 and TOTAL 4 give channel 31 and are
    // refused.
    if (const std::uint64_t last = lastChannelOf(first, count); last > std::uint64_t(lastChannel)) {
        return "channel " + std::to_string(last) + " is past " + std::to_string(lastChannel) +
               ", the last one the meters hold";
    }
    // Either may be the end iterator; the loop tests for that before it looks inside.
    const auto tracks = data.find("TRACKS");
    const auto mics = data.find("MIC");
    // count is at most 31 here.
    for (int position = 0; position < static_cast<int>(count); ++position) {
        const std::string key = std::to_string(position);
        if (tracks == data.end() || !tracks->is_object() || !tracks->contains(key) ||
            !tracks->at(key).is_string()) {
            return "TRACKS has no text for " + key;
        }
        if (&kind == &inputKind && (mics == data.end() || !mics->is_object() ||
                                    !mics->contains(key) || !mics->at(key).is_boolean())) {
            return "MIC has no true or false for " + key;
        }
        // The key is NAME followed by the channel number, so different names can still collide:
        // "A1" with channel 2 and "A" with channel 12 both give "A12".
        const std::string stripKey =
            name->get<std::string>() + std::to_string(first + static_cast<std::uint64_t>(position));
        // insert() reports false when the key is already there, be it from this kind or one
        // checked earlier.
        if (!stripKeys.insert(stripKey).second) {
            return "strip key " + stripKey + " is used twice";
        }
    }
    return std::nullopt;
}

// Entries without a strip stay. Only pointers are compared, so no strip is dereferenced.
void dropTalkEntriesOf(const StripList& strips) {
    std::erase_if(G_TALK_INFO, [&strips](const TalkEntry& entry) {
        return entry.strip != nullptr &&
               std::find(strips.begin(), strips.end(), entry.strip) != strips.end();
    });
}

} // namespace

// This and the five builders below do no checking and don't empty the list first; rebuildChannels
// does both before it calls them.
void SetupMainWindow::add_channels_2_input_mixer(MainWindow& self, const json& input_data) {
    build(self, inputKind, input_data);
}

void SetupMainWindow::add_channels_2_asio_out_mixer(MainWindow& self, const json& data) {
    build(self, asioOutKind, data);
}

void SetupMainWindow::add_channels_2_wdm_out_mixer(MainWindow& self, const json& data) {
    build(self, wdmOutKind, data);
}

void SetupMainWindow::add_channels_2_output_mixer(MainWindow& self, const json& input_data) {
    build(self, outputKind, input_data);
}

void SetupMainWindow::add_channels_2_wdm_in_mixer(MainWindow& self, const json& data) {
    build(self, wdmInKind, data);
}

void SetupMainWindow::add_channels_2_asio_loop_in_mixer(MainWindow& self, const json& data) {
    build(self, loopKind, data);
}

void SetupMainWindow::deleteAllChannels(MainWindow& /*self*/) {
    // A muting window ends with its strips; the files may be a newer load's already.
    ChannelStrip::releaseMutingWindow();
    StripList* const lists[] = {
        &G_IN_MIXER_STRIP_LIST,       &G_OUT_MIXER_STRIP_LIST,
        &G_ASIO_OUT_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST,
        &G_WDM_IN_MIXER_STRIP_LIST,   &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST};
    for (StripList* list : lists) {
        // Talk entries must not outlive their strips.
        dropTalkEntriesOf(*list);
        // deleteLater() leaves the strips alive until the event loop runs, so code still on the
        // call stack may finish with them. The lists are cleared at once, so no later refresh
        // reaches a strip that is about to go.
        for (ChannelStrip* strip : *list) {
            strip->deleteLater();
        }
    }
    for (StripList* list : lists) {
        list->clear();
    }
}

void SetupMainWindow::meterFresh(MainWindow& /*self*/) {
    // The meter thread writes the record under this lock, so one refresh sees one poll.
    const std::lock_guard lock(G_METER_DATA_LOCK);
    // The lock is held until the last strip of all six lists is updated, so the meter thread waits
    // that long for its next write.
    for (const StripList* list :
         {&G_IN_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST,
          &G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
          &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        for (ChannelStrip* strip : *list) {
            strip->updateMeter();
        }
    }
}

// Reads only and changes nothing, and stops at the first problem. All six kinds must be present;
// one without strips is written with a TOTAL of 0.
std::optional<std::string> SetupMainWindow::checkDeviceSection(const json& section) {
    if (!section.is_object()) {
        return "the device section is not an object";
    }
    // One set for all six kinds, so that a key used by two different kinds is found as well.
    std::set<std::string> stripKeys;
    for (const StripKind* kind : buildOrder) {
        const auto data = section.find(kind->section);
        if (data == section.end()) {
            return std::string(kind->section) + " is missing";
        }
        if (auto problem = checkKind(*kind, *data, stripKeys)) {
            return std::string(kind->section) + ": " + *problem;
        }
    }
    return std::nullopt;
}

// False covers two outcomes: a refused section leaves the old strips in place, while an exception
// during building leaves the old ones gone and the new ones incomplete.
bool SetupMainWindow::rebuildChannels(MainWindow& self, const json& section) {
    // Must come before deleteAllChannels, as there is no way back to the old strips after it.
    if (const auto problem = checkDeviceSection(section)) {
        brisel::consoleLine("settings.json device section refused, the mixer keeps its strips: " +
                            *problem);
        return false;
    }
    deleteAllChannels(self);
    try {
        // Same sequence as buildOrder. Kinds that share a mixer are added to its layout in this
        // order, so swapping calls would move their rows.
        add_channels_2_input_mixer(self, section.at("INPUT"));
        add_channels_2_wdm_out_mixer(self, section.at("WDM_OUT"));
        add_channels_2_asio_out_mixer(self, section.at("ASIO_OUT"));
        add_channels_2_output_mixer(self, section.at("OUTPUT"));
        add_channels_2_wdm_in_mixer(self, section.at("WDM_IN"));
        add_channels_2_asio_loop_in_mixer(self, section.at("ASIO_LOOPBACK"));
    } catch (const std::exception& error) {
        // The strips built before the exception stay listed and shown; the next rebuild removes
        // them through deleteAllChannels.
        brisel::consoleLine(std::string("Building the channel strips failed: ") + error.what());
        return false;
    }
    return true;
}

// Reaches only the strips listed at the time of the call; those built afterwards start with their
// own default and need another call.
void SetupMainWindow::holdStripRecords(bool held) {
    for (const StripList* list :
         {&G_IN_MIXER_STRIP_LIST, &G_WDM_OUT_MIXER_STRIP_LIST, &G_ASIO_OUT_MIXER_STRIP_LIST,
          &G_OUT_MIXER_STRIP_LIST, &G_WDM_IN_MIXER_STRIP_LIST,
          &G_ASIO_LOOP_BACK_IN_MIXER_STRIP_LIST}) {
        for (ChannelStrip* strip : *list) {
            strip->recordsHeld = held;
        }
    }
}
