// The driver's messages reach the settings dialog: asio-host's start and release, and its
// control-panel request.

#include "panel_fixture.h"

#include "gui/widgets/py_combo_box/py_combo_box.h"

#include <QEvent>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using namespace e2e;

// Records every time the dialog is shown, with whether its options could be changed then.
class ShowRecorder : public QObject {
public:
    explicit ShowRecorder(AudioSetting& dialog) : dialog_(dialog) {
        dialog.installEventFilter(this);
    }
    ~ShowRecorder() override { dialog_.removeEventFilter(this); }
    std::vector<bool> shownWithOptionsEnabled;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &dialog_ && event->type() == QEvent::Show) {
            shownWithOptionsEnabled.push_back(dialog_.sampleRateSelect->isEnabled());
        }
        return false;
    }

private:
    AudioSetting& dialog_;
};

// The asio status and open-panel flag of every driver message the window's reader hands on,
// in order.
class MessageRecorder : public QObject {
public:
    explicit MessageRecorder(PipeThread& reader) {
        connect(&reader, &PipeThread::pipe_signal, this, [this](const QList<quint32>& data) {
            if (data.size() == 5) {
                messages.emplace_back(data[3], data[4]);
            }
        });
    }
    // A release message (status 0) has come after a control-panel request (1, 1).
    bool releasedAfterTheRequest() const {
        const auto request = std::find(messages.begin(), messages.end(), Flags{1, 1});
        return std::find(request, messages.end(), Flags{0, 0}) != messages.end();
    }
    using Flags = std::pair<quint32, quint32>;
    std::vector<Flags> messages;
};

TEST_F(PanelWithPrograms, theDialogFollowsTheHostsStartAndRelease) {
    MainWindow& w = connectedWindow();
    ASSERT_EQ(w.audio_set_windows->asioStatus, 0u);
    Program& host = streamingHost();

    // The driver's start message: the window and the dialog take the host as streaming.
    ASSERT_TRUE(waitFor([&] { return w.asioStatus == 1 && w.audio_set_windows->asioStatus == 1; }))
        << host.output();
    EXPECT_TRUE(host.waitForOutput("start: 0")) << host.output(); // printed once start returns
    EXPECT_FALSE(w.audio_set_windows->isVisible());               // a start message opens nothing

    // The driver's release message clears it again.
    ASSERT_TRUE(host.signalAndWait(SIGTERM)) << host.output();
    EXPECT_EQ(host.exitCode(), 0) << host.output();
    EXPECT_TRUE(waitFor([&] { return w.asioStatus == 0 && w.audio_set_windows->asioStatus == 0; }));
}

TEST_F(PanelWithPrograms, theHostsControlPanelRequestOpensTheDialogWithEveryOption) {
    MainWindow& w = connectedWindow();
    ShowRecorder shown(*w.audio_set_windows);
    ASSERT_TRUE(w.pipe_thread);
    MessageRecorder heard(*w.pipe_thread);
    registerDriver();
    Program& host = startHost(
        {QStringLiteral("--control-panel"), QStringLiteral("--seconds"), QStringLiteral("0")});
    // Each wait is for the message it checks, not for the host's own end.
    ASSERT_TRUE(waitFor([&] { return !shown.shownWithOptionsEnabled.empty(); })) << host.output();
    EXPECT_TRUE(host.waitForOutput("controlPanel: 0")) << host.output();
    // The host's start and release messages came after the request; the last one leaves the
    // driver idle and opens nothing more.
    ASSERT_TRUE(waitFor([&] { return heard.releasedAfterTheRequest(); })) << host.output();
    EXPECT_EQ(w.asioStatus, 0u);
    EXPECT_EQ(shown.shownWithOptionsEnabled, std::vector<bool>{true});
}

} // namespace
