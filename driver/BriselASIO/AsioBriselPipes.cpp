#include "AsioBrisel.h"

#include "AsioBriselGlobals.h"
#include "asiologic.h"
#include "debugPrint.h"

#include <cstdio>
#include <memory>

using brisel::asio::debugPrint;
using brisel::asio::DiagnosticThread;
using brisel::asio::lastBufferSize;
using brisel::asio::pipeThreadDriver;

namespace {

constexpr DWORD kPipeWaitStepMs = 500;
// How often the thread looks again while a client keeps its end open.
constexpr DWORD kConnectedPaceMs = 50;

} // namespace

// ---------------------------------------------------------------------------------------
// Panel pipes

ASIOError AsioBrisel::sendPanelStatus(uint32_t asioStatus, uint32_t openPannel) {
    HANDLE pipe = CreateFileA(kPanelStatusPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    const bool fromControlPanel = openPannel != 0;
    if (pipe == INVALID_HANDLE_VALUE) {
        if (fromControlPanel) {
            debugPrint("Failed to connect to the pipe.\n");
            return ASE_InvalidParameter;
        }
        return ASE_OK; // no panel running: start goes on, the destructor says nothing
    }
    if (asioStatus == 0 || fromControlPanel) {
        debugPrint("Connected to the pipe.\n");
    }
    const PanelStatusMessage message{lastBufferSize, 1024, 44100, asioStatus, openPannel};
    unsigned char bytes[sizeof message];
    const uint32_t fields[5] = {message.usb_buffer, message.asio_buffer, message.sampleRate,
                                message.asioStatus, message.openPannel};
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            bytes[i * 4 + b] = static_cast<unsigned char>(fields[i] >> (8 * b));
        }
    }
    DWORD written = 0;
    if (!WriteFile(pipe, bytes, sizeof bytes, &written, nullptr) || written != sizeof bytes) {
        debugPrint("Failed to write to the pipe: %d\n", static_cast<int>(GetLastError()));
        CloseHandle(pipe);
        return ASE_InvalidParameter;
    }
    if (!CloseHandle(pipe)) {
        debugPrint("Failed to close the pipe: %d\n", static_cast<int>(GetLastError()));
        return ASE_InvalidParameter;
    }
    return ASE_OK;
}

ASIOError AsioBrisel::controlPanel() {
    debugPrint("controlPanel.\n");
    const ASIOError sent = sendPanelStatus(1, 1);
    if (sent != ASE_OK) {
        return ASE_InvalidParameter;
    }
    pipeReadTheadClose();
    pipeReadThreadStart();
    return ASE_OK;
}

void AsioBrisel::pipeReadThreadStart() {
    pipeThreadDriver = this;
    debugPrint("ASIO waiting Pannel \n");
    if (pipeThread != nullptr) {
        debugPrint("pipeReadThreadHandle is not NULL!\n");
        pipeReadTheadClose();
    }
    auto run = std::make_unique<PipeThreadRun>();
    run->driver = this;
    // Lets a closing caller end the thread's wait at once instead of after its step.
    run->stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    run->pipeRun = true;
    DWORD threadId = 0;
    run->pipeReadThreadHandle = CreateThread(nullptr, 0, pipeReadThread, run.get(), 0, &threadId);
    if (run->pipeReadThreadHandle != nullptr) {
        run->threadId = threadId;
        debugPrint("pipeReadThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
        std::printf("Thread created successfully. Thread ID: %d\n", static_cast<int>(threadId));
        pipeThread = std::move(run);
    } else {
        std::printf("Failed to create thread. Error: %d\n", static_cast<int>(GetLastError()));
        if (run->stopEvent != nullptr) {
            CloseHandle(run->stopEvent);
        }
    }
}

namespace {

// Waits for a run's thread (it has been asked to end) and releases what the run holds.
void releasePipeRun(PipeThreadRun& run) {
    WaitForSingleObject(run.pipeReadThreadHandle, INFINITE);
    CloseHandle(run.pipeReadThreadHandle);
    run.pipeReadThreadHandle = nullptr;
    if (run.stopEvent != nullptr) {
        CloseHandle(run.stopEvent);
        run.stopEvent = nullptr;
    }
}

bool isCallingThread(const PipeThreadRun& run) {
    return run.threadId.load() == GetCurrentThreadId();
}

} // namespace

void AsioBrisel::reapEndingPipeRuns() {
    std::erase_if(endingPipeThreads, [](const std::unique_ptr<PipeThreadRun>& run) {
        if (isCallingThread(*run)) {
            return false; // still on its way out through this very call
        }
        releasePipeRun(*run);
        return true;
    });
}

void AsioBrisel::pipeReadTheadClose() {
    debugPrint("pipeReadTheadClose call!\n");
    if (pipeThread != nullptr) {
        pipeThread->pipeRun = false;
        if (pipeThread->stopEvent != nullptr) {
            SetEvent(pipeThread->stopEvent);
        }
        if (isCallingThread(*pipeThread)) {
            // Asked from the pipe thread itself (a host answering the reset request inline):
            // it ends once the callback returns; the next close on another thread releases it.
            endingPipeThreads.push_back(std::move(pipeThread));
        } else {
            debugPrint("Cancel IO call!\n");
            debugPrint("WaitForSingleObject call!\n");
            WaitForSingleObject(pipeThread->pipeReadThreadHandle, INFINITE);
            debugPrint("CloseHandle call!\n");
            releasePipeRun(*pipeThread);
            pipeThread.reset();
        }
    }
    reapEndingPipeRuns();
    debugPrint("pipeReadTheadClose call!\n");
}

// The end of a run, on its own thread: its flag only, never the run that replaced it.
void AsioBrisel::endPipeRun(PipeThreadRun& run) {
    debugPrint("pipeReadTheadClose call!\n");
    run.pipeRun = false;
    debugPrint("pipeReadTheadClose call!\n");
}

// The run's one connection is one reset request, however the connect reported it.
void AsioBrisel::takeConnection(PipeThreadRun& run, bool& connectionTaken) {
    if (connectionTaken) {
        return;
    }
    connectionTaken = true;
    ASIOCallbacks* callbacks = hostCallbacks;
    if (run.pipeRun && callbacks != nullptr && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
}

DWORD WINAPI AsioBrisel::pipeReadThread(LPVOID parameter) {
    brisel::asio::setDiagnosticThread(DiagnosticThread::pipe);
    // The run this thread serves; its driver waits for the run to end before it goes.
    auto& run = *static_cast<PipeThreadRun*>(parameter);
    AsioBrisel* driver = run.driver;
    run.threadId = GetCurrentThreadId(); // before any callback can close the run from here
    HANDLE connectEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (connectEvent == nullptr) {
        debugPrint("Failed to create event: %d\n", static_cast<int>(GetLastError()));
        run.pipeRun = false;
        return 0;
    }
    debugPrint("pipeReadThread start.\n");
    HANDLE pipe = CreateNamedPipeA(kResetRequestPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 1024, 1024, 1000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        debugPrint("Failed to create the pipe: %d\n", static_cast<int>(GetLastError()));
        CloseHandle(connectEvent);
        run.pipeRun = false;
        return static_cast<DWORD>(-998);
    }
    debugPrint("Pipe Created, Waiting for client connection...\n");

    const HANDLE waits[2] = {connectEvent, run.stopEvent};
    const DWORD waitCount = waits[1] != nullptr ? 2 : 1;
    OVERLAPPED overlapped{};
    bool pending = false;
    bool connectionTaken = false;
    while (run.pipeRun) {
        if (!pending) {
            overlapped = OVERLAPPED{};
            overlapped.hEvent = connectEvent;
            ResetEvent(connectEvent);
            if (ConnectNamedPipe(pipe, &overlapped)) {
                debugPrint("Client connected immediately.\n");
                driver->takeConnection(run, connectionTaken);
                continue;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_PIPE_CONNECTED) {
                debugPrint("Client already connected.\n");
                // A client that came before the first wait is a request all the same.
                driver->takeConnection(run, connectionTaken);
                // Paced so a client that keeps its end open costs nothing.
                if (waitCount == 2) {
                    WaitForSingleObject(waits[1], kConnectedPaceMs);
                } else {
                    Sleep(kConnectedPaceMs);
                }
                continue;
            }
            if (error != ERROR_IO_PENDING) {
                debugPrint("Failed to connect to the pipe: %d\n", static_cast<int>(error));
                break;
            }
            pending = true;
        }
        const DWORD result = WaitForMultipleObjects(waitCount, waits, FALSE, kPipeWaitStepMs);
        if (result == WAIT_TIMEOUT) {
            continue; // the pending connection stays pending
        }
        if (result == WAIT_OBJECT_0 + 1) {
            break; // asked to end; the pending connection is cancelled below
        }
        if (result != WAIT_OBJECT_0) {
            debugPrint("Wait failed: %d\n", static_cast<int>(GetLastError()));
            break;
        }
        pending = false;
        DWORD unused = 0;
        if (!GetOverlappedResult(pipe, &overlapped, &unused, FALSE)) {
            // A cancelled or failed connect is no request.
            debugPrint("Failed to connect to the pipe: %d\n", static_cast<int>(GetLastError()));
            break;
        }
        debugPrint("Client connected.\n");
        driver->takeConnection(run, connectionTaken);
    }
    if (pending) {
        CancelIoEx(pipe, &overlapped);
        DWORD unused = 0;
        GetOverlappedResult(pipe, &overlapped, &unused, TRUE);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    CloseHandle(connectEvent);
    driver->endPipeRun(run);
    debugPrint("pipeReadThead exit.\n");
    return 0;
}
