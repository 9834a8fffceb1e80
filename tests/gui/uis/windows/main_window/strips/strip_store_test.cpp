// Storing and recalling strip state: "channels.json", "buses.json" and "stereoSet.json",
// their exact bytes, the checks on what is read back, and the bus recall on selection.

#include "strips_fixture.h"

#include <QLabel>
#include <QTest>

#include <cmath>

namespace strips_test {
namespace {

using M = MIXER_MIX_DATA_STRUCT;

// json is nlohmann's ordered_json, so items() walks keys in insertion order and a comparison with
// a list checks order as well as presence. A null value, which is what a missing record reads as,
// gives an empty list.
std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// One expected layout: keys is the complete list for a strip of that kind, in stored order, so an
// added, dropped or moved key fails the case.
struct RecordCase {
    Kind kind;
    std::string file;
    std::vector<std::string> keys;
};

class RecordKeys : public StripsTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordKeys, eachKindStoresItsKeysInOrder) {
    const RecordCase c = GetParam();
    ChannelStrip* strip = make(c.kind, 0);
    strip->storeStripInfo();
    // The outer key is the device id that resetMixerState puts in G_DEVICE_PID. A missing key
    // reads as null and fails the comparison, but a missing file makes userJson throw.
    json stored = userJson(c.file)["0x0001"];
    // Bus kinds are filed as device, then strip. Sources sit one level deeper, as device, then
    // selected bus, then strip, and the fixture's null bus flag becomes the text key "null".
    if (!isBusKind(c.kind)) {
        stored = stored["null"]; // stored before any bus was selected
    }
    EXPECT_EQ(keysOf(stored[strip->stripFlag.toStdString()]), c.keys);
}

// The keys that end the record of all six kinds; what a kind adds of its own comes before them.
const std::vector<std::string> tail = {
    "soloMakeMuteStatus", "fader_value", "isStereo", "isMute", "isSolo", "index"};
// Takes head by value and extends that copy, so tail stays untouched between cases. For example,
// with({"pan_value"}) gives seven keys: pan_value first, then the six of tail, ending in index.
std::vector<std::string> with(std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Sources begin with pan_value, and inputs add talkStatus. Among the buses, output has four keys
// of its own, while wdmIn and asioLoopBack store the common tail alone.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, RecordKeys,
    ::testing::Values(RecordCase{Kind::input, "channels.json", with({"pan_value", "talkStatus"})},
                      RecordCase{Kind::wdmOut, "channels.json", with({"pan_value"})},
                      RecordCase{Kind::asioOut, "channels.json", with({"pan_value"})},
                      RecordCase{Kind::output, "buses.json",
                                 with({"monitorStatus", "monitorChoiced", "headphoneStatus",
                                       "cueStatus"})},
                      RecordCase{Kind::wdmIn, "buses.json", with({})},
                      RecordCase{Kind::asioLoopBack, "buses.json", with({})}),
    [](const auto& info) { return std::string(kindName(info.param.kind)); });

// Device 0x0002 stands before 0x0001 on purpose for a byte comparison: a writer that sorted keys,
// or dropped the device not in use, would change the text. The indentation, the ".0" on whole
// levels and the absent final newline count too.
const std::string busesFile = R"({
    "0x0002": {
        "OUTPUT_0": {
            "monitorStatus": true,
            "monitorChoiced": 3,
            "headphoneStatus": false,
            "cueStatus": false,
            "soloMakeMuteStatus": false,
            "fader_value": -80.0,
            "isStereo": false,
            "isMute": false,
            "isSolo": false,
            "index": 0
        }
    },
    "0x0001": {
        "OUTPUT_0": {
            "monitorStatus": false,
            "monitorChoiced": 2,
            "headphoneStatus": true,
            "cueStatus": false,
            "soloMakeMuteStatus": false,
            "fader_value": -12.3,
            "isStereo": false,
            "isMute": false,
            "isSolo": false,
            "index": 0
        },
        "WDMIN_0": {
            "soloMakeMuteStatus": true,
            "fader_value": 0.0,
            "isStereo": false,
            "isMute": true,
            "isSolo": false,
            "index": 0
        }
    }
})";

// Both sources are filed under OUTPUT_0, so they come into force when that bus is selected. Pans
// are whole numbers, levels are decimals in dB, and the muted WDMOUT_0 keeps its 6.0 dB.
const std::string channelsFile = R"({
    "0x0001": {
        "OUTPUT_0": {
            "INPUT_0": {
                "pan_value": 45,
                "talkStatus": false,
                "soloMakeMuteStatus": false,
                "fader_value": -6.5,
                "isStereo": false,
                "isMute": false,
                "isSolo": false,
                "index": 0
            },
            "WDMOUT_0": {
                "pan_value": -90,
                "soloMakeMuteStatus": false,
                "fader_value": 6.0,
                "isStereo": false,
                "isMute": true,
                "isSolo": false,
                "index": 0
            }
        }
    }
})";

class StoredState : public StripsTest {
protected:
    // Fills the three global maps from the test's own user folder. The fixture leaves them empty,
    // so a test writes its file first, calls this second and recalls last.
    void loadUserFiles() {
        Settings settings;
        for (auto [name, target] : {std::pair{"channels.json", &G_STORE_CHANNEL_TO_BUS_INFO},
                                    std::pair{"buses.json", &G_BUSES_INFO},
                                    std::pair{"stereoSet.json", &G_ALL_CHANNELS_STEREO_INFO}}) {
            // Content is taken over when the file exists in the private user folder; otherwise the
            // global keeps the empty object from the reset, whatever readFromJson returned for
            // that name.
            if (auto content = settings.readFromJson(name); content && fs::exists(userFile(name))) {
                *target = *content;
            }
        }
    }
};

TEST_F(StoredState, busRecordsRoundTripByteForByte) {
    writeBytes(userFile("buses.json"), busesFile);
    loadUserFiles();
    ChannelStrip* out0 = make(Kind::output, 0);
    ChannelStrip* rec0 = make(Kind::wdmIn, 0);
    // Called on one output, yet it restores the other bus strips as well: rec0 below gets its mute
    // from the same call. Both strips therefore have to exist before it.
    out0->restoreBusinfo();
    // The inner slider counts tenths of a dB, so the stored -12.3 becomes -123, while the label
    // shows the dB value itself.
    EXPECT_EQ(out0->slider->slider->value(), -123);
    EXPECT_EQ(out0->slider->lable->text(), "-12.3");
    EXPECT_EQ(out0->monitorButton->text(), "2"); // the stored number, though the button is off
    EXPECT_EQ(out0->monitorChoiced, 2);
    EXPECT_TRUE(out0->headphoneStatus);
    EXPECT_TRUE(rec0->isMute);
    EXPECT_TRUE(rec0->soloMakeMuteStatus);
    EXPECT_EQ(rec0->slider->lable->text(), "0.0");
    EXPECT_EQ(readBytes(userFile("buses.json")), busesFile); // recall stores nothing

    // Storing the unchanged state rewrites the records of 0x0001. The bytes match again only if
    // every value survived the recall and the entry of 0x0002 was carried along.
    out0->storeStripInfo();
    rec0->storeStripInfo();
    EXPECT_EQ(readBytes(userFile("buses.json")), busesFile);
}

TEST_F(StoredState, sourceRecordsAreRecalledForTheSelectedBusAndRoundTrip) {
    writeBytes(userFile("channels.json"), channelsFile);
    loadUserFiles();
    ChannelStrip* in0 = make(Kind::input, 0);
    ChannelStrip* wdm0 = make(Kind::wdmOut, 0);
    ChannelStrip* out0 = make(Kind::output, 0);
    // Selecting the bus is what recalls the sources: the maps are loaded already, but in0 and wdm0
    // take their records for OUTPUT_0 here, so they are built first.
    out0->selected();
    EXPECT_EQ(in0->pan->value, 45);
    EXPECT_EQ(in0->slider->slider->value(), -65);
    EXPECT_TRUE(wdm0->isMute);
    // A mute does not touch the fader: the slider shows the stored 6.0 dB as 60, while the strip's
    // cell in the mix, checked below, is 0.
    EXPECT_EQ(wdm0->slider->slider->value(), 60);
    EXPECT_EQ(readBytes(userFile("channels.json")), channelsFile);
    // Mono source on a mono bus: the stored level unpanned; the muted one silent.
    EXPECT_NEAR(cell(&M::OutFromIn, 0, 0), std::pow(10.0, -6.5 / 20.0), 1e-12);
    EXPECT_EQ(cell(&M::OutFromWdm, 0, 0), 0.0);

    // Writes the recalled state back under the bus selected above. Without that selection the
    // records would go under the key "null" and the file would differ.
    in0->storeStripInfo();
    wdm0->storeStripInfo();
    EXPECT_EQ(readBytes(userFile("channels.json")), channelsFile);
}

TEST_F(StoredState, stereoLinksAreRecreatedAndStoredAgainUnchanged) {
    // The literal's later lines start at column zero because their indentation is part of the
    // bytes compared at the end.
    const std::string stereo = R"({
    "0x0001": {
        "WDMOUT_0": true,
        "OUTPUT_0": false
    }
})";
    writeBytes(userFile("stereoSet.json"), stereo);
    loadUserFiles();
    ChannelStrip* wdm0 = make(Kind::wdmOut, 0);
    ChannelStrip* wdm1 = make(Kind::wdmOut, 1);
    ChannelStrip* out0 = make(Kind::output, 0);
    // Gives OUTPUT_0 a partner it could be linked with, so its staying unlinked comes from the
    // stored false and not from a lone strip.
    make(Kind::output, 1);
    out0->restoreBusinfo();
    // One true entry on the left strip marks both halves: the left one gets isStereo and its right
    // neighbour gets beLinkedStereo.
    EXPECT_TRUE(wdm0->isStereo);
    EXPECT_TRUE(wdm1->beLinkedStereo);
    EXPECT_FALSE(out0->isStereo);
    EXPECT_EQ(readBytes(userFile("stereoSet.json")), stereo);
}

TEST_F(StoredState, recallOrderLinksPlaybackFirstAndAStrayTrueEndsTheWalk) {
    // Three true values, of which the middle one names an odd strip. The one on ASIOOUT_0 is met
    // before it and takes effect; the one on INPUT_0 is met after it and does not.
    G_ALL_CHANNELS_STEREO_INFO =
        json::parse(R"({"0x0001": {"ASIOOUT_0": true, "WDMIN_1": true, "INPUT_0": true}})");
    ChannelStrip* asio0 = make(Kind::asioOut, 0);
    make(Kind::asioOut, 1);
    make(Kind::wdmIn, 0);
    make(Kind::wdmIn, 1); // odd index: no link button
    ChannelStrip* in0 = make(Kind::input, 0);
    make(Kind::input, 1);
    startCapture();
    // Any strip can start the walk: called on asio0, it goes through the lists of the other kinds
    // too.
    asio0->recallStereoInfo();
    const std::string lines = captured();
    EXPECT_TRUE(asio0->isStereo);
    EXPECT_NE(lines.find("WDMIN_1 has no link button"), std::string::npos);
    EXPECT_FALSE(in0->isStereo); // inputs come last, after the walk ended
}

TEST_F(StoredState, missingDeviceEntriesAreConsoleLinesAndChangeNothing) {
    // The maps below hold entries for 0x0001 alone, so with this id both lookups fail, although a
    // true link and a muted record for OUTPUT_0 are there under the other device.
    G_DEVICE_PID = "0x0002";
    G_ALL_CHANNELS_STEREO_INFO = json::parse(R"({"0x0001": {"OUTPUT_0": true}})");
    G_BUSES_INFO = json::parse(R"({"0x0001": {"OUTPUT_0": {"isMute": true, "index": 0}}})");
    ChannelStrip* in0 = make(Kind::input, 0);
    ChannelStrip* out0 = make(Kind::output, 0);
    make(Kind::output, 1);
    startCapture();
    out0->restoreBusinfo();
    out0->selected();
    const std::string lines = captured();
    // The two quoted ids must follow each other directly, which shows that the failed link lookup
    // did not keep the bus lookup from running.
    EXPECT_NE(lines.find("'0x0002'\n'0x0002'\n"), std::string::npos); // links, then buses
    EXPECT_NE(lines.find("Read  bus info error: "), std::string::npos);
    EXPECT_FALSE(out0->isStereo);
    EXPECT_FALSE(out0->isMute);
    EXPECT_EQ(in0->pan->value, -90);
    // The selection itself still goes through: the flag names the bus even though nothing was
    // stored for this device.
    EXPECT_EQ(G_STORE_BUS_FLAG["SELECTED_BUS_FLAG"], "OUTPUT_0");
}

// record is JSON text that is parsed inside the test; line is a fragment that has to occur
// somewhere in the console output, not the whole output.
struct BadValue {
    const char* record;
    const char* line;
};

class BadStoredValues : public StoredState, public ::testing::WithParamInterface<BadValue> {};

TEST_P(BadStoredValues, fallBackToTheDefaultWithALine) {
    ChannelStrip* in0 = make(Kind::input, 0);
    // Moves the fader off its lowest position first. The fader rows expect "using -20.0", so the
    // fallback is the level the strip had, which could not be told from a fixed -80.0 otherwise.
    moveFader(in0, -20.0);
    startCapture();
    in0->recallStripInfo(json::parse(GetParam().record));
    const std::string lines = captured();
    EXPECT_NE(lines.find(GetParam().line), std::string::npos) << lines;
    // The recall has to lower this flag again even when it met a bad value, so that it does not
    // outlast the call.
    EXPECT_FALSE(in0->recallByBus);
}

// Every row spoils one value and leaves the others valid, so the line can come from that value
// alone. Covered are a number out of range, a wrong type, a missing key and a 1 where a bool is
// needed. Values are printed as JSON: strings keep their quotes and 12.0 its decimal.
INSTANTIATE_TEST_SUITE_P(
    Values, BadStoredValues,
    ::testing::Values(
        BadValue{R"({"pan_value": 200, "fader_value": 0.0, "isMute": false,
                     "soloMakeMuteStatus": false, "index": 0})",
                 "Stored pan_value of INPUT_0 is not valid (200); using -90.0"},
        BadValue{R"({"pan_value": "left", "fader_value": 0.0, "isMute": false,
                     "soloMakeMuteStatus": false, "index": 0})",
                 "Stored pan_value of INPUT_0 is not valid (\"left\")"},
        BadValue{R"({"pan_value": 0, "fader_value": 12.0, "isMute": false,
                     "soloMakeMuteStatus": false, "index": 0})",
                 "Stored fader_value of INPUT_0 is not valid (12.0); using -20.0"},
        BadValue{R"({"pan_value": 0, "isMute": false, "soloMakeMuteStatus": false, "index": 0})",
                 "Stored fader_value of INPUT_0 is not valid (missing); using -20.0"},
        BadValue{R"({"pan_value": 0, "fader_value": 0.0, "isMute": 1,
                     "soloMakeMuteStatus": false, "index": 0})",
                 "Stored isMute of INPUT_0 is not valid (1); using false"},
        BadValue{R"({"pan_value": 0, "fader_value": 0.0, "isMute": false,
                     "soloMakeMuteStatus": "yes", "index": 0})",
                 "Stored soloMakeMuteStatus of INPUT_0 is not valid (\"yes\"); using false"}));

TEST_F(StoredState, recordWithoutIndexChangesNothing) {
    ChannelStrip* out0 = make(Kind::output, 0);
    // Both values are valid by themselves, but a record without index is dropped whole: the strip
    // stays unmuted and its slider stays at -800, which is -80.0 dB.
    out0->recallStripInfo(json::parse(R"({"fader_value": 0.0, "isMute": true})"));
    EXPECT_FALSE(out0->isMute);
    EXPECT_EQ(out0->slider->slider->value(), -800);
    EXPECT_FALSE(out0->recallByBus);
    // An ordinary move after the rejected recall must still be stored, so the early exit may not
    // leave the strip in a state that holds back its stores.
    moveFader(out0, -1.0);
    EXPECT_EQ(userJson("buses.json")["0x0001"]["OUTPUT_0"]["fader_value"], -1.0);
}

TEST_F(StoredState, recallSendsOnceFromTheMuteHandler) {
    ChannelStrip* out0 = make(Kind::output, 0);
    // Builds a minimal bus record at the lowest level. Just the mute differs between the calls, so
    // the differences in the send count below come from the mute handling.
    const auto record = [](bool mute) {
        return json{
            {"fader_value", -80.0}, {"isMute", mute}, {"soloMakeMuteStatus", false}, {"index", 0}};
    };
    // A fresh strip is unmuted and at -80.0 already, yet this recall sends once. The lowest level
    // reads "-oo" on the label, not "-80.0".
    out0->recallStripInfo(record(false));
    EXPECT_EQ(mixSends(), 1);
    EXPECT_EQ(out0->slider->lable->text(), "-oo");
    out0->recallStripInfo(record(false)); // unchanged: still one send
    EXPECT_EQ(mixSends(), 2);
    out0->recallStripInfo(record(true)); // muted onto unmuted: one send, then muted
    EXPECT_EQ(mixSends(), 3);
    EXPECT_TRUE(out0->isMute);
    out0->recallStripInfo(record(true)); // muted onto muted: nothing new to send
    EXPECT_EQ(mixSends(), 3);
    EXPECT_TRUE(out0->isMute);
    // Unless the bus held another state's gain: one send, at the lowest level again.
    G_FADER_DATA.write([](MIXER_MIX_DATA_STRUCT& mix) { mix.Out[0] = 1.0; });
    // The same record as before, but the mix now holds 1.0 for this bus, so it no longer matches a
    // muted strip: one send goes out and the entry returns to 0.0.
    out0->recallStripInfo(record(true));
    EXPECT_EQ(mixSends(), 4);
    EXPECT_TRUE(out0->isMute);
    EXPECT_EQ(entry(&MIXER_MIX_DATA_STRUCT::Out, 0), 0.0);
    // Five recalls have run by now and none of them wrote the file: recalling changes strips and
    // the mix, not the stored records.
    EXPECT_FALSE(fs::exists(userFile("buses.json")));
}

TEST_F(StoredState, hiddenHalfGetsOnlyItsMuteStatesAndThePartnerItsSlider) {
    ChannelStrip* in0 = make(Kind::input, 0);
    ChannelStrip* in1 = make(Kind::input, 1);
    // Linking makes in1 the hidden right half. From here on its pan is not taken from its own
    // record.
    in0->link_button->set_value(1);
    const json record = {{"pan_value", 30},
                         {"fader_value", -3.0},
                         {"isMute", true},
                         {"soloMakeMuteStatus", true},
                         {"index", 1}};
    // The record asks for pan 30 and both mute states. The pan stays at 0, and the two mute states
    // are taken over.
    in1->recallStripInfo(record);
    EXPECT_EQ(in1->pan->value, 0);
    EXPECT_TRUE(in1->isMute);
    EXPECT_TRUE(in1->soloMakeMuteStatus);

    // Read before the left half is recalled, because the point below is that the partner's slider
    // moves to -30 while its label keeps this text.
    const QString partnerLabel = in1->slider->lable->text();
    json left = record;
    left["isMute"] = false;
    in0->recallStripInfo(left);
    EXPECT_EQ(in0->pan->value, 30);
    EXPECT_EQ(in1->slider->slider->value(), -30);
    EXPECT_EQ(in1->slider->lable->text(), partnerLabel);
}

TEST_F(StoredState, firstSelectionOfABusResetsEverySourceAndStoresItUnderThatBus) {
    // Sets up two forms of "nothing stored": OUTPUT_0 has no entry at all, and OUTPUT_1 has an
    // empty one. Both must lead to a reset.
    G_STORE_CHANNEL_TO_BUS_INFO = json::parse(R"({"0x0001": {"OUTPUT_1": {}}})");
    ChannelStrip* in0 = make(Kind::input, 0);
    ChannelStrip* in1 = make(Kind::input, 1);
    ChannelStrip* in2 = make(Kind::input, 2);
    ChannelStrip* wdm0 = make(Kind::wdmOut, 0);
    make(Kind::wdmOut, 1);
    ChannelStrip* out0 = make(Kind::output, 0);
    ChannelStrip* out1 = make(Kind::output, 1);
    wdm0->link_button->set_value(1);
    // Moves pan, fader, mute and talk away from their defaults, so the checks after the selection
    // see a real reset and not values that were never changed.
    for (ChannelStrip* s : {in0, in1, in2}) {
        s->pan->value = 10;
        moveFader(s, 0.0);
        s->muteButton->set_value(1);
        s->talkButton->set_value(1);
    }
    out0->selected();
    // The default pan depends on the strip's place: even sources go to -90, odd ones to 90, and
    // the left half of a linked pair to 0.
    EXPECT_EQ(in0->pan->value, -90);
    EXPECT_EQ(in1->pan->value, 90);
    EXPECT_EQ(in2->pan->value, -90);
    EXPECT_EQ(wdm0->pan->value, 0);
    EXPECT_EQ(in1->slider->slider->value(), -800);
    EXPECT_FALSE(in1->isMute);
    EXPECT_FALSE(in1->talkStatus);
    // The reset is stored at once under the newly selected bus. Every source appears, the hidden
    // half WDMOUT_1 included, with the inputs ahead of the playback strips.
    const json bus = userJson("channels.json")["0x0001"]["OUTPUT_0"];
    EXPECT_EQ(keysOf(bus),
              (std::vector<std::string>{"INPUT_0", "INPUT_1", "INPUT_2", "WDMOUT_0", "WDMOUT_1"}));

    // An empty bus map resets too.
    moveFader(in0, -1.0);
    // The -1.0 dB was stored under OUTPUT_0, which was still selected at the time. Selecting
    // OUTPUT_1 resets the slider to -800, and going back to OUTPUT_0 brings -10.
    out1->selected();
    EXPECT_EQ(in0->slider->slider->value(), -800);
    // Now stored: the next selection of OUTPUT_0 takes the stored path.
    out0->selected();
    EXPECT_EQ(in0->slider->slider->value(), -10);
}

TEST_F(StoredState, failedStoreIsALineAndTheChangeStillReachesTheDevice) {
    startDevice();
    // userFile("") ends in a separator, so its parent path is the settings folder itself. A plain
    // file in that place means no state file can be created below it.
    writeBytes(userFile("").parent_path(), "a file where the folder should be");
    ChannelStrip* out0 = make(Kind::output, 0);
    startCapture();
    moveFader(out0, 0.0);
    settle();
    const std::string lines = captured();
    EXPECT_NE(lines.find("Failed to store buses.json: "), std::string::npos) << lines;
    const auto sent = deviceMix();
    ASSERT_TRUE(sent);
    // 0 dB is a gain of exactly 1.0. It reached the device although the store failed, so the send
    // does not depend on the store.
    EXPECT_EQ(sent->Out[0], 1.0);
}

TEST_F(StoredState, anEmptyRecordForTheBusResetsTheSourceAsAMissingOneDoes) {
    ChannelStrip* in0 = make(Kind::input, 0);
    ChannelStrip* out0 = make(Kind::output, 0);
    moveFader(in0, -20.0);
    in0->pan->set_value(30);
    in0->muteButton->set_value(1);
    // Set after the moves above, which store the strip's changes themselves, and before the
    // selection that reads it. The record exists but is empty, unlike the missing entries of the
    // test before last.
    G_STORE_CHANNEL_TO_BUS_INFO = json::parse(R"({"0x0001": {"OUTPUT_0": {"INPUT_0": {}}}})");
    out0->selected();
    EXPECT_EQ(in0->pan->value, -90);
    EXPECT_EQ(in0->slider->slider->value(), -800);
    EXPECT_FALSE(in0->isMute);
    // The fallbacks passed to value() differ from what is expected (-1 against 0, 0 against -90,
    // true against false), so a key missing from the stored record fails the check.
    const json stored = userJson("channels.json")["0x0001"]["OUTPUT_0"]["INPUT_0"];
    EXPECT_EQ(stored.value("index", -1), 0);
    EXPECT_EQ(stored.value("pan_value", 0), -90);
    EXPECT_EQ(stored.value("isMute", true), false);
}

// A muted record recalled onto a muted strip while the strip's cell for the selected bus
// still holds a quiet gain of another state (a preset loaded over it, strips built again):
// the recall sends once, and the device hears nothing of the strip. Where the cell was
// silent already it sends nothing. Either way the strip's next unmute is sent by it. No
// other strip sends meanwhile, so only this strip's own sends are counted.
struct QuietCell {
    // kind picks the strip and its cell in the mix; heldByAnotherState says whether a gain is
    // planted there before the recall.
    Kind kind;
    bool heldByAnotherState;
};

class RecalledMuteOntoAMutedStrip : public StoredState,
                                    public ::testing::WithParamInterface<QuietCell> {
protected:
    // The strip's gain on OUT 0, in a record of the panel or of the device.
    static double gainIn(const M& record, Kind kind) {
        switch (kind) {
        case Kind::input:
            return record.OutFromIn[0][0];
        case Kind::wdmOut:
            return record.OutFromWdm[0][0];
        case Kind::asioOut:
            return record.OutFromAsio[0][0];
        default:
            return record.Out[0];
        }
    }
    // Writes the cell straight into the shared mix record, past the strip's handlers, so nothing
    // is sent or stored and the strip still takes itself for muted.
    static void holdGain(Kind kind, double gain) {
        G_FADER_DATA.write([&](M& record) {
            switch (kind) {
            case Kind::input:
                record.OutFromIn[0][0] = gain;
                break;
            case Kind::wdmOut:
                record.OutFromWdm[0][0] = gain;
                break;
            case Kind::asioOut:
                record.OutFromAsio[0][0] = gain;
                break;
            default:
                record.Out[0] = gain;
            }
        });
    }
};

TEST_P(RecalledMuteOntoAMutedStrip, sendsOnlyWhereTheCellHeldAGainAndTheNextUnmuteIsSent) {
    const auto [kind, held] = GetParam();
    startDevice();
    ChannelStrip* out0 = make(Kind::output, 0);
    // An output under test is the selected bus itself, so out0 is used again; another make would
    // append a second strip for the same channel. Sources need out0 beside them, as their cell
    // belongs to a bus.
    ChannelStrip* strip = kind == Kind::output ? out0 : make(kind, 0);
    out0->selected();
    moveFader(strip, -20.0);
    strip->muteButton->set_value(1);
    // The mute must have reached the device before a gain is planted, so that the sends counted
    // later belong to the recall and the unmute.
    settle();
    // -70 dB: below any rounding a change test might allow, and still heard.
    const double quiet = std::pow(10.0, -70.0 / 20.0);
    if (held) {
        holdGain(kind, quiet);
    }
    json record = {{"pan_value", -90},
                   {"fader_value", -20.0},
                   {"isMute", true},
                   {"soloMakeMuteStatus", false},
                   {"index", 0}};
    // Outputs have no pan, and their record carries four keys of their own, so the common record
    // is turned into the form that RecordKeys expects of them.
    if (kind == Kind::output) {
        record.erase("pan_value");
        record.update({{"monitorStatus", false},
                       {"monitorChoiced", 1},
                       {"headphoneStatus", false},
                       {"cueStatus", false}});
    }
    // Counts from here on, because the selection, the fader move and the mute have sent already.
    const int sendsBefore = mixSends();
    strip->recallStripInfo(record);
    settle();
    EXPECT_TRUE(strip->isMute);
    EXPECT_EQ(mixSends() - sendsBefore, held ? 1 : 0);
    EXPECT_EQ(gainIn(G_FADER_DATA.snapshot(), kind), 0.0);
    ASSERT_TRUE(deviceMix().has_value());
    // Without a planted gain there is no new send, and this reads the record that the earlier mute
    // sent. With one, it reads the record that the recall sent.
    EXPECT_EQ(gainIn(*deviceMix(), kind), 0.0) << "the device still hears the other state";

    QTest::mouseClick(strip->muteButton, Qt::LeftButton);
    settle();
    EXPECT_FALSE(strip->isMute);
    // One send for the unmute, plus the recall's own send where a gain was held. The gain is then
    // that of -20 dB, which is 0.1.
    EXPECT_EQ(mixSends() - sendsBefore, held ? 2 : 1) << "the unmute was not sent";
    EXPECT_NEAR(gainIn(*deviceMix(), kind), std::pow(10.0, -20.0 / 20.0), 1e-12);
}

// The four kinds are crossed with both cell states. The suffix keeps the test names distinct, as
// in inputHeldAQuietGain and inputWasSilent.
INSTANTIATE_TEST_SUITE_P(
    KindsAndCells, RecalledMuteOntoAMutedStrip,
    ::testing::Values(QuietCell{Kind::input, true}, QuietCell{Kind::wdmOut, true},
                      QuietCell{Kind::asioOut, true}, QuietCell{Kind::output, true},
                      QuietCell{Kind::input, false}, QuietCell{Kind::wdmOut, false},
                      QuietCell{Kind::asioOut, false}, QuietCell{Kind::output, false}),
    [](const auto& info) {
        return std::string(kindName(info.param.kind)) +
               (info.param.heldByAnotherState ? "HeldAQuietGain" : "WasSilent");
    });

// A source soloed on one bus and without a record on the next: its defaults end the solo,
// and the strips it had muted keep their own records for the next bus, on file and on the
// device, whether the walk comes to them before or after the soloed one.
TEST_F(StoredState, aSoloThatTheDefaultsEndLeavesTheOtherStripsToTheirRecords) {
    startDevice();
    ChannelStrip* in0 = make(Kind::input, 0);
    ChannelStrip* in1 = make(Kind::input, 1);
    ChannelStrip* in2 = make(Kind::input, 2);
    ChannelStrip* out0 = make(Kind::output, 0);
    ChannelStrip* out1 = make(Kind::output, 1);
    const auto record = [](int index, double db) {
        return json{{"pan_value", -90},
                    {"talkStatus", false},
                    {"fader_value", db},
                    {"isStereo", false},
                    {"isMute", false},
                    {"isSolo", false},
                    {"soloMakeMuteStatus", false},
                    {"index", index}};
    };
    // OUT 1 holds records for IN 0 and IN 2 only: IN 1, soloed on OUT 0, is reset there.
    G_STORE_CHANNEL_TO_BUS_INFO = {
        {"0x0001",
         {{"OUTPUT_0",
           {{"INPUT_0", record(0, -12.0)},
            {"INPUT_1", record(1, -6.0)},
            {"INPUT_2", record(2, -12.0)}}},
          {"OUTPUT_1", {{"INPUT_0", record(0, -30.0)}, {"INPUT_2", record(2, -40.0)}}}}}};
    out0->selected();
    // A real click runs the solo as a user would. The two asserts after it make sure that in0 and
    // in2 are muted by the solo, since the rest would prove nothing otherwise.
    QTest::mouseClick(in1->soloButton, Qt::LeftButton);
    ASSERT_TRUE(in0->isMute);
    ASSERT_TRUE(in2->isMute);
    // The walk meets in0 before the soloed in1 and in2 after it. Ending the solo unmutes both, and
    // neither may be stored with its level from the previous bus.
    out1->selected();
    settle();
    EXPECT_FALSE(in0->isMute);
    EXPECT_FALSE(in2->isMute);
    const json stored = userJson("channels.json")["0x0001"]["OUTPUT_1"];
    EXPECT_EQ(stored["INPUT_0"], record(0, -30.0));
    EXPECT_EQ(stored["INPUT_2"], record(2, -40.0));
    EXPECT_EQ(stored["INPUT_1"]["isMute"], false); // its own defaults
    // The cells are indexed by bus first, then source: OUT 1 gets about 0.0316 from IN 0 (-30 dB)
    // and 0.01 from IN 2 (-40 dB).
    EXPECT_NEAR(cell(&M::OutFromIn, 1, 0), std::pow(10.0, -30.0 / 20.0), 1e-12);
    EXPECT_NEAR(cell(&M::OutFromIn, 1, 2), std::pow(10.0, -40.0 / 20.0), 1e-12);
    ASSERT_TRUE(deviceMix().has_value());
    EXPECT_NEAR(deviceMix()->OutFromIn[1][2], std::pow(10.0, -40.0 / 20.0), 1e-12);
}

// What a recalled stereo output gives its hidden partner, and a link the recall makes, are
// not stored over the partner's own record: it is applied after them.
TEST_F(StoredState, theRecallStoresNoPartnerRecordBeforeThePartnersOwn) {
    ChannelStrip* out0 = make(Kind::output, 0);
    make(Kind::output, 1);
    make(Kind::output, 2);
    // Just index 0 is marked stereo. The mute and level differ between the three outputs, so a
    // left half's state written over its partner's record would show in the final comparison.
    const auto record = [](int index, bool mute, double db) {
        return json{{"monitorStatus", true},
                    {"monitorChoiced", 2},
                    {"headphoneStatus", true},
                    {"cueStatus", true},
                    {"soloMakeMuteStatus", false},
                    {"fader_value", db},
                    {"isStereo", index == 0},
                    {"isMute", mute},
                    {"isSolo", false},
                    {"index", index}};
    };
    const json buses = {{"0x0001",
                         {{"OUTPUT_0", record(0, false, -10.0)},
                          {"OUTPUT_1", record(1, true, -33.0)},
                          {"OUTPUT_2", record(2, false, -5.0)}}}};
    G_BUSES_INFO = buses;
    // The link is read from this separate map, so the recall has to make it while the bus records
    // are waiting to be applied.
    G_ALL_CHANNELS_STEREO_INFO = {{"0x0001", {{"OUTPUT_0", true}}}};
    out0->restoreBusinfo();
    ChannelStrip* out1 = G_OUT_MIXER_STRIP_LIST[1];
    EXPECT_TRUE(out1->beLinkedStereo);
    EXPECT_TRUE(out1->headphoneStatus); // given by its left half
    EXPECT_TRUE(out1->isMute);          // its own record's
    // The whole map is compared. An early store for OUTPUT_1 would have replaced its mute or its
    // -33.0 dB, and the recall would then have read the replaced values.
    EXPECT_EQ(G_BUSES_INFO, buses);
    EXPECT_FALSE(fs::exists(userFile("buses.json")));
}

// The stored links are made list by list: a true value on a strip without a link button
// ends the walk, so the lists linked are exactly those walked before the stray one.
class StereoRecallOrder : public StoredState, public ::testing::WithParamInterface<Kind> {};

TEST_P(StereoRecallOrder, linksEveryListBeforeAStrayValueAndNoneAfterIt) {
    const Kind stray = GetParam();
    // The expected order of the walk. The loop at the end relies on it to decide which lists were
    // reached, so it must follow the order used by recallStereoInfo.
    const Kind order[] = {Kind::wdmOut, Kind::asioOut,      Kind::output,
                          Kind::wdmIn,  Kind::asioLoopBack, Kind::input};
    json links = json::object();
    std::vector<ChannelStrip*> leftHalves;
    for (const Kind kind : order) {
        // make adds the channel to the given index, so the loopback pair gets indices 12 and 13
        // and the other pairs get 0 and 1.
        const int start = kind == Kind::asioLoopBack ? 12 : 0;
        ChannelStrip* even = make(kind, 0, {.index = start});
        ChannelStrip* odd = make(kind, 1, {.index = start});
        // Every list gets one true value. It sits on the even strip, which can be linked, except
        // in the stray list, where it sits on the odd one.
        links[(kind == stray ? odd : even)->stripFlag.toStdString()] = true;
        leftHalves.push_back(even);
    }
    G_ALL_CHANNELS_STEREO_INFO = {{"0x0001", links}};
    startCapture();
    leftHalves.front()->recallStereoInfo();
    const std::string lines = captured();
    EXPECT_NE(lines.find("has no link button"), std::string::npos) << lines;
    bool walked = true;
    for (std::size_t i = 0; i < leftHalves.size(); ++i) {
        // Turns false at the stray list and stays false. With output as the stray kind, wdmOut and
        // asioOut must be linked, and output, wdmIn, asioLoopBack and input must not.
        walked = walked && order[i] != stray;
        EXPECT_EQ(leftHalves[i]->isStereo, walked) << kindName(order[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(StrayIn, StereoRecallOrder,
                         ::testing::Values(Kind::wdmOut, Kind::asioOut, Kind::output, Kind::wdmIn,
                                           Kind::asioLoopBack, Kind::input),
                         [](const auto& info) { return std::string(kindName(info.param)); });

} // namespace
} // namespace strips_test
