#pragma once
// Waits on the driver-to-panel pipe and hands each status message of the ASIO driver to the
// GUI thread as its five values. Only well-formed messages go on: exactly 20 bytes whose
// status and open-panel flags are a pair the driver sends; anything else is dropped with a
// console line and the reader keeps listening.

#include "gui/uis/windows/main_window/Pipe_ASIO.h"
#include "gui/uis/windows/main_window/PollPause.h"

#include <QByteArray>
#include <QList>
#include <QThread>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class PipeThread : public QThread {
    Q_OBJECT

public:
    static constexpr int messageSize = 20;
    using Message = std::array<quint32, 5>; // usb buffer, asio buffer, rate, status, open panel

    explicit PipeThread(std::shared_ptr<Pipe_ASIO> ASIOpipe, QObject* parent = nullptr);
    // Stops (cancelling the wait) and waits: a running thread is never destroyed.
    ~PipeThread() override;

    // The five values of a well-formed message; otherwise no value and why in reason.
    static std::optional<Message> decode(const QByteArray& bytes, std::string* reason = nullptr);

    // Sets isQuit and cancels the wait for a client until run() has returned.
    void stopAndWait();

    std::atomic<bool> isQuit{false};
    // How long the latest pause after a failed read was asked to last.
    std::chrono::milliseconds lastPause() const { return pause_.lastPause(); }

signals:
    void pipe_signal(QList<quint32> data);

protected:
    void run() override;

private:
    void closePipe();

    std::shared_ptr<Pipe_ASIO> ASIOpipe;
    // The instance's handle as created, for cancelling from another thread (handle values
    // are never reused, so a closed one is merely refused).
    const HANDLE pipeHandle_;
    bool closed_ = false;
    PollPause pause_{isQuit};
};
