#pragma once
// The driver's process-wide values, one set per loaded library and shared by every driver
// object of the process, and the small helpers its parts share.

#include <windows.h>

#include "asiotypes.h"

#include <atomic>
#include <cstdint>

class AsioBrisel;

namespace brisel::asio {

// The buffer size of the last createBuffers that obtained the shared areas.
inline std::atomic<uint32_t> lastBufferSize{0};
// The audio thread: its handle, stop flag and the driver object it serves.
inline std::atomic<HANDLE> ASIOThreadHandle{nullptr};
inline std::atomic<bool> audioThreadStop{false};
inline std::atomic<AsioBrisel*> audioThreadDriver{nullptr};
// The audio thread's id: a stop or start on that thread (from inside a host callback)
// neither waits for it nor starts another.
inline std::atomic<DWORD> audioThreadId{0};
// The driver object that the reset-request pipe thread serves.
inline std::atomic<AsioBrisel*> pipeThreadDriver{nullptr};

inline bool isOpenHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace brisel::asio
