#include "AsioBrisel.h"

#include "AsioBriselGlobals.h"
#include "asiologic.h"
#include "debugPrint.h"

#include <cstdio>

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
    if (pipeReadThreadHandle != nullptr) {
        debugPrint("pipeReadThreadHandle is not NULL!\n");
        pipeReadTheadClose();
    }
    // Lets a closing caller end the thread's wait at once instead of after its step.
    pipeStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    pipeRun = true;
    DWORD threadId = 0;
    pipeReadThreadHandle = CreateThread(nullptr, 0, pipeReadThread, this, 0, &threadId);
    if (pipeReadThreadHandle != nullptr) {
        debugPrint("pipeReadThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
        std::printf("Thread created successfully. Thread ID: %d\n", static_cast<int>(threadId));
    } else {
        std::printf("Failed to create thread. Error: %d\n", static_cast<int>(GetLastError()));
        pipeRun = false;
        if (pipeStopEvent != nullptr) {
            CloseHandle(pipeStopEvent);
            pipeStopEvent = nullptr;
        }
    }
}

void AsioBrisel::pipeReadTheadClose() {
    debugPrint("pipeReadTheadClose call!\n");
    pipeRun = false;
    if (brisel::asio::diagnosticThread() == DiagnosticThread::pipe) {
        // On the pipe thread itself: it is ending; the host's thread releases its handle.
        debugPrint("pipeReadTheadClose call!\n");
        return;
    }
    if (pipeReadThreadHandle != nullptr) {
        debugPrint("Cancel IO call!\n");
        if (pipeStopEvent != nullptr) {
            SetEvent(pipeStopEvent);
        }
        debugPrint("WaitForSingleObject call!\n");
        WaitForSingleObject(pipeReadThreadHandle, INFINITE);
        debugPrint("CloseHandle call!\n");
        CloseHandle(pipeReadThreadHandle);
        pipeReadThreadHandle = nullptr;
    }
    if (pipeStopEvent != nullptr) {
        CloseHandle(pipeStopEvent);
        pipeStopEvent = nullptr;
    }
    debugPrint("pipeReadTheadClose call!\n");
}

// The run's one connection is one reset request, however the connect reported it.
void AsioBrisel::takeConnection(bool& connectionTaken) {
    if (connectionTaken) {
        return;
    }
    connectionTaken = true;
    ASIOCallbacks* callbacks = hostCallbacks;
    if (pipeRun && callbacks != nullptr && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
}

DWORD WINAPI AsioBrisel::pipeReadThread(LPVOID parameter) {
    brisel::asio::setDiagnosticThread(DiagnosticThread::pipe);
    // The driver that started this run; it waits for the run to end before it goes.
    auto* driver = static_cast<AsioBrisel*>(parameter);
    HANDLE connectEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (connectEvent == nullptr) {
        debugPrint("Failed to create event: %d\n", static_cast<int>(GetLastError()));
        driver->pipeRun = false;
        return 0;
    }
    debugPrint("pipeReadThread start.\n");
    HANDLE pipe = CreateNamedPipeA(kResetRequestPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 1024, 1024, 1000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        debugPrint("Failed to create the pipe: %d\n", static_cast<int>(GetLastError()));
        CloseHandle(connectEvent);
        driver->pipeRun = false;
        return static_cast<DWORD>(-998);
    }
    debugPrint("Pipe Created, Waiting for client connection...\n");

    const HANDLE waits[2] = {connectEvent, driver->pipeStopEvent};
    const DWORD waitCount = waits[1] != nullptr ? 2 : 1;
    OVERLAPPED overlapped{};
    bool pending = false;
    bool connectionTaken = false;
    while (driver->pipeRun) {
        if (!pending) {
            overlapped = OVERLAPPED{};
            overlapped.hEvent = connectEvent;
            ResetEvent(connectEvent);
            if (ConnectNamedPipe(pipe, &overlapped)) {
                debugPrint("Client connected immediately.\n");
                driver->takeConnection(connectionTaken);
                continue;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_PIPE_CONNECTED) {
                debugPrint("Client already connected.\n");
                // A client that came before the first wait is a request all the same.
                driver->takeConnection(connectionTaken);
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
        driver->takeConnection(connectionTaken);
    }
    if (pending) {
        CancelIoEx(pipe, &overlapped);
        DWORD unused = 0;
        GetOverlappedResult(pipe, &overlapped, &unused, TRUE);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    CloseHandle(connectEvent);
    driver->pipeReadTheadClose();
    debugPrint("pipeReadThead exit.\n");
    return 0;
}
