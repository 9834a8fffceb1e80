#include "gui/uis/windows/main_window/PipeThread.h"

#include "gui/core/Console.h"

#include <QtEndian>

#include <chrono>
#include <exception>

namespace {

// After a failed read, before waiting for the next client, so a broken pipe cannot spin.
constexpr std::chrono::milliseconds retryPause{100};

} // namespace

PipeThread::PipeThread(std::shared_ptr<Pipe_ASIO> pipe, QObject* parent)
    : QThread(parent), ASIOpipe(std::move(pipe)),
      pipeHandle_(ASIOpipe ? ASIOpipe->pipe : INVALID_HANDLE_VALUE) {}

PipeThread::~PipeThread() {
    stopAndWait();
}

std::optional<PipeThread::Message> PipeThread::decode(const QByteArray& bytes,
                                                      std::string* reason) {
    const auto refuse = [reason](std::string why) -> std::optional<Message> {
        if (reason) {
            *reason = std::move(why);
        }
        return std::nullopt;
    };
    if (bytes.size() != messageSize) {
        return refuse("a message of " + std::to_string(bytes.size()) + " bytes, not 20");
    }
    Message values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = qFromLittleEndian<quint32>(bytes.constData() + 4 * i);
    }
    const quint32 status = values[3];
    const quint32 open = values[4];
    // The driver sends (1, 0) at start, (1, 1) for the control panel and (0, 0) on release.
    if (status > 1 || open > 1 || (open == 1 && status == 0)) {
        return refuse("asio status " + std::to_string(status) + " with open panel " +
                      std::to_string(open));
    }
    return values;
}

void PipeThread::run() {
    if (!ASIOpipe) {
        return;
    }
    while (!isQuit) {
        const auto message = ASIOpipe->read();
        if (!message) {
            if (!pause_.wait(retryPause)) {
                break;
            }
            continue;
        }
        std::string reason;
        const auto values = decode(message->second, &reason);
        if (!values) {
            brisel::consoleLine("Dropped driver message: " + reason);
            continue;
        }
        emit pipe_signal(QList<quint32>(values->begin(), values->end()));
    }
    closePipe();
}

void PipeThread::closePipe() {
    if (!ASIOpipe || closed_) {
        return;
    }
    closed_ = true;
    try {
        ASIOpipe->close();
    } catch (const std::exception& error) {
        brisel::consoleLine(std::string("Pipe close failed: ") + error.what());
    }
}

void PipeThread::stopAndWait() {
    pause_.stop();
    // The wait for a client blocks inside the pipe: cancel it until the thread has seen the
    // flag. A cancel that comes before the thread blocks finds nothing, hence the repeat.
    while (!wait(20)) {
        if (pipeHandle_ != INVALID_HANDLE_VALUE) {
            CancelIoEx(pipeHandle_, nullptr);
        }
    }
}
