#include "gui/uis/windows/main_window/QuitSignals.h"

#include "main_window.h"

#include <QApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::array kQuitSignals = {SIGINT, SIGTERM, SIGHUP};

int quitSignalPipe[2] = {-1, -1};
std::array<struct sigaction, kQuitSignals.size()> previousActions{};

void onQuitSignal(int) {
    const char byte = 1;
    (void)!::write(quitSignalPipe[1], &byte, 1);
}

// A retry due in the same turn of the event loop as the quit would otherwise open the
// device once more before the loop ends, and a device that does not answer holds it.
void stopReconnecting() {
    for (MainWindow* panel : panelWindows()) {
        panel->timerForFreshDevice.stop();
    }
}

} // namespace

QuitSignals::QuitSignals(QApplication& app) {
    if (quitSignalPipe[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalPipe) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(quitSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        (void)!::read(quitSignalPipe[0], &byte, 1);
        stopReconnecting();
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t at = 0; at < kQuitSignals.size(); ++at) {
        ::sigaction(kQuitSignals[at], nullptr, &previousActions[at]);
        // A panel started under nohup was asked to outlive its terminal.
        if (kQuitSignals[at] == SIGHUP && previousActions[at].sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(kQuitSignals[at], &action, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    if (!notifier_) {
        return;
    }
    for (std::size_t at = 0; at < kQuitSignals.size(); ++at) {
        ::sigaction(kQuitSignals[at], &previousActions[at], nullptr);
    }
    notifier_.reset();
    for (int& fd : quitSignalPipe) {
        ::close(fd);
        fd = -1;
    }
}

bool waitForQuitSignal(std::chrono::milliseconds pause) {
    if (quitSignalPipe[0] < 0) {
        std::this_thread::sleep_for(pause);
        return false;
    }
    // Only looks: the byte is left for the notifier, which ends the loop.
    pollfd readEnd{quitSignalPipe[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready =
            ::poll(&readEnd, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
        if (ready > 0) {
            return (readEnd.revents & POLLIN) != 0;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}
