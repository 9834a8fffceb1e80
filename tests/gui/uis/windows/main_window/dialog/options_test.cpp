// The dialog as built, and how its three linked lists and the latency label follow a choice.

#include "dialog_fixture.h"

#include "gui/widgets/py_title_bar/py_title_button.h"

#include <QLabel>
#include <gmock/gmock.h>

namespace {

using namespace dialog_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks a newly built AudioSetting and the handlers that run when one of its combos changes. A
// new sample rate rebuilds the ASIO list, the ASIO size then selected rebuilds the USB list, and
// rate, ASIO size and slow-USB mode together give the latency label. Because each rebuild selects
// an entry of its own, choices have to be made in that order: rate, ASIO size, then mode. The
// latency formula and the whole-number parser are also tested alone, without a dialog.
QStringList entries(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) {
        out << combo->itemText(i);
    }
    return out;
}

TEST_F(DialogTest, isBuiltHiddenWithItsFirstEntriesAndStoredTexts) {
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->parent(), nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Settings");
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog->minimumWidth(), 266);
    EXPECT_EQ(dialog->maximumWidth(), 266);
    EXPECT_EQ(dialog->maximumHeight(), 400);

    EXPECT_EQ(dialog->usbBufferSelect->currentText(), "8");
    EXPECT_EQ(dialog->asioBufferSelect->currentText(), "32");
    EXPECT_EQ(entries(dialog->asioBufferSelect).size(), 10) << "2048 until the first rate change";
    EXPECT_EQ(dialog->sampleRateSelect->currentText(), "44100");
    EXPECT_EQ(dialog->clockSelect->currentText(), "INTERNAL");
    EXPECT_EQ(dialog->safemodeselect->currentText(), "OFF");
    EXPECT_EQ(dialog->wdmSelect->currentText(), "1");
    // The starting label adds 4 instead of the 2.5 used after a change: twice 32 samples at 44100
    // Hz is 1.45 ms, plus 4 gives 5.45. Its capitals also differ from the label the handlers
    // write.
    EXPECT_EQ(dialog->asioLatencyLabel->text(), "TOTAL ASIO LATENCY: 5.45ms");
    EXPECT_DOUBLE_EQ(dialog->latency, 5.45);

    // Texts that match no combo entry until an opening or an apply reads the device.
    EXPECT_EQ(dialog->bufferSizeInit, "256");
    EXPECT_EQ(dialog->usbBufferSizeInit, "16");
    EXPECT_EQ(dialog->sampleRateInit, "48000");
    EXPECT_EQ(dialog->clockInit, "INTERNAL");
    EXPECT_EQ(dialog->safemodeInit, "ON");
    EXPECT_EQ(dialog->wdmNumbersInit, "1");
    // Stays without a value after construction, although the combo already shows OFF, because no
    // handler has run yet.
    EXPECT_FALSE(dialog->safemode.has_value());

    EXPECT_EQ(dialog->title->text(), "AUDIO SETTINGS");
    EXPECT_EQ(dialog->firmwareLabel->text(), "Firmware Version:");
    EXPECT_EQ(dialog->driverVersionLabel->text(), "Driver Version:");
    EXPECT_EQ(dialog->infoLabel->text(),
              "This software makes use of the ASIO technology by Steinberg Media Technologies "
              "GmbH.\n ASIO is a trademark of Steinberg Media Technologies GmbH.\n Use of the "
              "ASIO technology in this software has been licensed by Steinberg.");
    // The dialog is still hidden, so isVisible would be false for all three buttons; isVisibleTo
    // tells whether each would show along with the dialog.
    EXPECT_FALSE(dialog->title_bar->maximize_restore_button->isVisibleTo(dialog.get()));
    EXPECT_TRUE(dialog->title_bar->minimize_button->isVisibleTo(dialog.get()));
    EXPECT_TRUE(dialog->title_bar->close_button->isVisibleTo(dialog.get()));
}

TEST_F(DialogTest, withoutTheCustomTitleBarItKeepsTheSystemFrame) {
    // The same defaults with custom_title_bar off, in a current directory of their own.
    json defaults = json::parse(std::ifstream("settings/settings.json"));
    // Only this key changes; the other settings are kept, so any difference in the dialog comes
    // from it.
    defaults["custom_title_bar"] = false;
    const fs::path app = runtime.root() / "app";
    fs::create_directories(app / "settings");
    // The stream is a temporary that closes at the end of this statement, so the whole file is
    // written before the dialog reads it.
    std::ofstream(app / "settings" / "settings.json") << defaults.dump();
    const fs::path saved = fs::current_path();
    // The settings path is relative, so the current directory decides which file the constructor
    // finds. It is put back right after, as later tests share the process.
    fs::current_path(app);
    dialog = std::make_unique<AudioSetting>();
    fs::current_path(saved);

    EXPECT_FALSE(dialog->windowFlags() & Qt::FramelessWindowHint);
    dialog->show();
    EXPECT_FALSE(dialog->title_bar->minimize_button->isVisible());
    EXPECT_FALSE(dialog->title_bar->close_button->isVisible());
}

TEST_F(DialogTest, constructionRunsNoHandlerAndSendsNothing) {
    // Destroyed before the capture starts; otherwise the assignment below would destroy the old
    // dialog inside it and mix in whatever that prints.
    dialog.reset();
    const auto console = printed([&] { dialog = std::make_unique<AudioSetting>(); });
    // The streamed message is evaluated only when the check fails, which is when console has a
    // front element to show.
    EXPECT_TRUE(console.empty()) << console.front();
    EXPECT_TRUE(device.log().empty());
    EXPECT_FALSE(fs::exists(userFile()));
}

// The format is already set at construction, before any text from the device reaches the labels.
TEST_F(DialogTest, deviceTextsArePlainText) {
    EXPECT_EQ(dialog->firmwareLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog->driverVersionLabel->textFormat(), Qt::PlainText);
}

// The fixture's unique_ptr owns the dialog, so closing must not delete it; the second opening uses
// the same object.
TEST_F(DialogTest, theTitleBarsCloseOnlyHidesTheDialog) {
    dialog->show();
    QTest::mouseClick(dialog->title_bar->close_button, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    dialog->pannelCall();
    EXPECT_TRUE(dialog->isVisible()) << "the same dialog opens again";
}

TEST_F(DialogTest, aPressRecordsWhereADragStarts) {
    dialog->show();
    QTest::mousePress(dialog.get(), Qt::LeftButton, {}, QPoint(30, 200));
    // The position is kept in screen coordinates, not the dialog's own, so the expected point is
    // mapped before comparing.
    EXPECT_EQ(dialog->dragPos, dialog->mapToGlobal(QPoint(30, 200)));
}

// One row of choices and the lists they must lead to. A null asio keeps the size the rate change
// selected, and usbEntries must not be empty, since its last entry is the expected selection.
struct ListCase {
    const char* name;
    std::vector<const char*> rates; // selected in turn
    const char* asio;               // then this ASIO size, when set
    const char* safemode;           // then this slow-USB mode
    std::vector<const char*> asioEntries;
    const char* asioSelected;
    std::vector<const char*> usbEntries;
    const char* label;
};

// The 44100 and 48000 rows share the first list, 88200 and 96000 the second. All four lists must
// be defined before kListCases, which copies them while the globals are initialized in order of
// definition.
const std::vector<const char*> k441Asio{"32", "48", "64", "96", "128", "192", "256", "512", "1024"};
const std::vector<const char*> k96Asio{"64", "96", "128", "192", "256", "512", "1024", "2048"};
const std::vector<const char*> k192Asio{"192", "256", "512", "1024", "2048"};
const std::vector<const char*> kAllAsio{"32",  "48",  "64",  "96",   "128",
                                        "192", "256", "512", "1024", "2048"};

// Labels are twice the ASIO size over the rate, plus 2.5, plus 2 more with safemode ON: 512 at
// 96000 gives 10.67 + 2.5 = 13.17, and 1024 at 192000 gives the same. The rows that end at 44100
// pass through 48000 first, because selecting the rate already shown changes nothing and would run
// no handler.
const ListCase kListCases[] = {
    {"rate96000",
     {"96000"},
     nullptr,
     "OFF",
     k96Asio,
     "512",
     {"8", "16", "24"},
     "Total ASIO Latency: 13.17ms"},
    {"rate192000",
     {"192000"},
     nullptr,
     "OFF",
     k192Asio,
     "1024",
     {"8", "16", "24"},
     "Total ASIO Latency: 13.17ms"},
    {"backTo44100",
     {"48000", "44100"},
     nullptr,
     "OFF",
     k441Asio,
     "192",
     {"8", "16"},
     "Total ASIO Latency: 11.21ms"},
    {"backTo44100SlowUsb",
     {"48000", "44100"},
     nullptr,
     "ON",
     k441Asio,
     "192",
     {"8", "16"},
     "Total ASIO Latency: 13.21ms"},
    {"asio512At48000",
     {"48000"},
     "512",
     "OFF",
     k441Asio,
     "512",
     {"8", "16", "24"},
     "Total ASIO Latency: 23.83ms"},
    {"asio512At48000SlowUsb",
     {"48000"},
     "512",
     "ON",
     k441Asio,
     "512",
     {"8", "16", "24"},
     "Total ASIO Latency: 25.83ms"},
    {"asio32At48000SlowUsb",
     {"48000"},
     "32",
     "ON",
     k441Asio,
     "32",
     {"8"},
     "Total ASIO Latency: 5.83ms"},
    {"asio2048At88200",
     {"88200"},
     "2048",
     "OFF",
     k96Asio,
     "2048",
     {"8", "16", "24", "32"},
     "Total ASIO Latency: 48.94ms"},
    // Before any rate change the constructor's list still offers 2048 at 44.1 kHz.
    {"asio2048BeforeARateChange",
     {},
     "2048",
     "OFF",
     kAllAsio,
     "2048",
     {"8", "16", "24", "32"},
     "Total ASIO Latency: 95.38ms"},
    {"asio128BeforeARateChange",
     {},
     "128",
     "OFF",
     kAllAsio,
     "128",
     {"8", "16"},
     "Total ASIO Latency: 8.3ms"},
};

class OptionLists : public DialogTest, public ::testing::WithParamInterface<ListCase> {};

// Makes the choices as a user would, through the combos, so the lists and the label change only
// through the dialog's own handlers.
TEST_P(OptionLists, followTheRateAndTheAsioSize) {
    const ListCase& c = GetParam();
    printed([&] {
        for (const char* rate : c.rates) {
            dialog->sampleRateSelect->setCurrentText(rate);
        }
        // Must follow the rates, as a rate change rebuilds this list and would replace the size
        // chosen here.
        if (c.asio) {
            dialog->asioBufferSelect->setCurrentText(c.asio);
        }
        // In the rows with OFF this is already selected and nothing fires, so their label is the
        // one left by the rate or ASIO change.
        dialog->safemodeselect->setCurrentText(c.safemode);
    });
    EXPECT_THAT(entries(dialog->asioBufferSelect), ElementsAreArray(c.asioEntries));
    EXPECT_EQ(dialog->asioBufferSelect->currentText(), c.asioSelected);
    EXPECT_THAT(entries(dialog->usbBufferSelect), ElementsAreArray(c.usbEntries));
    EXPECT_EQ(dialog->usbBufferSelect->currentText(), c.usbEntries.back()) << "the last entry";
    EXPECT_EQ(dialog->asioLatencyLabel->text(), c.label);
    // The stored texts must follow the combos even when a rebuild, not the user, made the
    // selection.
    EXPECT_EQ(dialog->bufferSize, c.asioSelected);
    EXPECT_EQ(dialog->usbBufferSize, c.usbEntries.back());
}

INSTANTIATE_TEST_SUITE_P(Table, OptionLists, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, aRateChangeCascadesThroughTheAsioAndUsbLists) {
    const auto console = printed([&] { dialog->sampleRateSelect->setCurrentText("48000"); });
    // Three changes come from one rebuild: clearing the list gives an empty text, adding the first
    // entry selects 32, and the handler then picks 192.
    EXPECT_THAT(console, ElementsAre("bufferSize:  ", "bufferSize:  32", "bufferSize:  192"));
    EXPECT_EQ(dialog->sampleRate, "48000");
    EXPECT_EQ(dialog->bufferSize, "192");
    // Twice 192 samples at 48000 Hz is 8 ms, plus 2.5.
    EXPECT_EQ(dialog->asioLatencyLabel->text(), "Total ASIO Latency: 10.5ms");
}

// While the list is being rebuilt the ASIO handler sees an empty text. At 176400 it tries to read
// that as a number, reports it and goes on; the two sizes that follow must still get through, and
// the USB list must match the final 1024.
TEST_F(DialogTest, anEmptyAsioTextAtHighRatesIsReportedAndSkipped) {
    const auto console = printed([&] { dialog->sampleRateSelect->setCurrentText("176400"); });
    EXPECT_THAT(console, ElementsAre("bufferSize:  ", "bufferSize is not a whole number: \"\"",
                                     "bufferSize:  192", "bufferSize:  1024"));
    EXPECT_THAT(entries(dialog->usbBufferSelect), ElementsAre("8", "16", "24"));
}

TEST_F(DialogTest, slowUsbModeMovesTheLatencyByTwoAndNothingElse) {
    printed([&] { dialog->sampleRateSelect->setCurrentText("48000"); });
    const QStringList usbBefore = entries(dialog->usbBufferSelect);
    const double before = dialog->latency;
    dialog->safemodeselect->setCurrentText("ON");
    EXPECT_DOUBLE_EQ(dialog->latency, before + 2);
    // The mode is no input to the USB list, so the list must not be rebuilt, which would drop the
    // user's choice.
    EXPECT_EQ(entries(dialog->usbBufferSelect), usbBefore);
    dialog->safemodeselect->setCurrentText("OFF");
    // Returning to the exact starting value shows that the 2 does not pile up over repeated
    // switches.
    EXPECT_DOUBLE_EQ(dialog->latency, before);
}

TEST_F(DialogTest, usbSizeAndClockChangeNoLatency) {
    // After this the USB list is 8 and 16 with 16 selected, so choosing 8 below is a real change
    // that runs the handler.
    printed([&] { dialog->sampleRateSelect->setCurrentText("48000"); });
    const QString label = dialog->asioLatencyLabel->text();
    const auto console = printed([&] {
        dialog->usbBufferSelect->setCurrentText("8");
        dialog->clockSelect->setCurrentText("EXTERNAL");
    });
    EXPECT_TRUE(console.empty());
    EXPECT_EQ(dialog->usbBufferSize, "8");
    EXPECT_EQ(dialog->asioLatencyLabel->text(), label);
}

// Unlike the buffer sizes and the rate, which are compared as texts, this value is held as a
// number.
TEST_F(DialogTest, aWdmChoiceIsKeptAsANumber) {
    const auto console = printed([&] { dialog->wdmSelect->setCurrentText("3"); });
    EXPECT_THAT(console, ElementsAre("wdmNumbers:  3"));
    EXPECT_EQ(dialog->wdmNumbers, 3);
}

struct LatencyCase {
    long long asio;
    long long rate;
    // Added in milliseconds after the buffer time; the dialog's own labels match 4 when it is
    // built and 2.5 after a change.
    double offset;
    bool slowUsb;
    const char* text;
};

class LatencyFormula : public ::testing::TestWithParam<LatencyCase> {};

// Rounding comes first and the text second, so trailing zeros vanish, yet a whole result keeps one
// decimal.
TEST_P(LatencyFormula, roundsToTwoDecimalsAndShowsTheShortestText) {
    const LatencyCase& c = GetParam();
    EXPECT_EQ(
        audio_setting::latency_text(audio_setting::latency_ms(c.asio, c.rate, c.offset, c.slowUsb)),
        c.text);
}

// 128 at 44100 gives 5.805 + 2.5, which rounds to 8.30 and is shown as 8.3; 1000 at 1000 gives
// exactly 2000 and is shown as 2000.0.
INSTANTIATE_TEST_SUITE_P(Values, LatencyFormula,
                         ::testing::Values(LatencyCase{32, 44100, 4, false, "5.45"},
                                           LatencyCase{32, 48000, 2.5, false, "3.83"},
                                           LatencyCase{192, 48000, 2.5, false, "10.5"},
                                           LatencyCase{32, 48000, 2.5, true, "5.83"},
                                           LatencyCase{1024, 48000, 2.5, false, "45.17"},
                                           LatencyCase{2048, 192000, 2.5, false, "23.83"},
                                           LatencyCase{128, 44100, 2.5, false, "8.3"},
                                           LatencyCase{1000, 1000, 0, false, "2000.0"}));

// A value passes if it is a whole number from 0 to 4294967295, or a text made of digits alone in
// that range. A float such as 512.0 counts as whole.
TEST(WholeNumbers, areNumbersOrDigitTextsTheRequestCanCarry) {
    using audio_setting::whole_u32;
    EXPECT_EQ(whole_u32(json(48000)), 48000u);
    EXPECT_EQ(whole_u32(json("48000")), 48000u);
    EXPECT_EQ(whole_u32(json(512.0)), 512u);
    EXPECT_EQ(whole_u32(json("4294967295")), 4294967295u);
    // The rejected values sit close to accepted ones: one past the largest, a sign, a leading
    // space, a trailing letter, a fraction, and a whole float that is too large. True is not taken
    // as 1, nor is an array unwrapped to its only number.
    for (const json& bad :
         {json("4294967296"), json(-1), json("-1"), json(""), json(" 48"), json("48k"), json(1.5),
          json(1e12), json(nullptr), json(true), json::array({48}), json::object()}) {
        EXPECT_FALSE(whole_u32(bad).has_value()) << bad.dump();
    }
}

} // namespace
