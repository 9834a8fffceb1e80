// The driver-to-panel pipe message: whatever a local client writes into the panel's
// message-mode pipe arrives as one message of at most the reader's buffer, the rest
// reported as more data, and only a message of exactly 20 bytes decodes as a status.
//
// Input: [u8 count] then messages of [u16 length][bytes], each written by its own client.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kReadSize = 1024; // the panel's read size
const char kPipeName[] = R"(\\.\pipe\BriselASIOToPannel)";

void prepareRuntime() {
    static const bool prepared = [] {
        char pattern[] = "/tmp/brisel-fuzz-pipe-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (dir == nullptr) {
            std::abort();
        }
        ::setenv("BRISEL_RUNTIME_DIR", dir, 1);
        return true;
    }();
    (void)prepared;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    prepareRuntime();
    if (size < 1) {
        return 0;
    }
    const std::size_t count = data[0] % 4 + 1;
    std::size_t offset = 1;
    for (std::size_t m = 0; m < count && offset + 2 <= size; ++m) {
        const std::size_t length =
            std::min<std::size_t>(data[offset] | (data[offset + 1] & 0x1F) << 8, size - offset - 2);
        offset += 2;
        // One instance per message, as the panel's reader makes one per connection.
        HANDLE server = CreateNamedPipeA(kPipeName, PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                         kReadSize, kReadSize, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE) {
            std::abort();
        }
        HANDLE client = CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "CreateFileA failed: %u\n", GetLastError());
            std::abort();
        }
        DWORD written = 0;
        const BOOL wrote =
            WriteFile(client, data + offset, static_cast<DWORD>(length), &written, nullptr);
        offset += length;
        if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
            GetLastError() != ERROR_NO_DATA) {
            std::abort();
        }
        std::vector<uint8_t> buffer(kReadSize);
        DWORD got = 0;
        const BOOL read = ReadFile(server, buffer.data(), kReadSize, &got, nullptr);
        const DWORD error = read ? ERROR_SUCCESS : GetLastError();
        if (wrote && written > 0) {
            // One message: all of it, or the first 1,024 bytes and ERROR_MORE_DATA.
            const DWORD expected = std::min<DWORD>(written, kReadSize);
            if (got != expected || std::memcmp(buffer.data(), data + offset - length, got) != 0 ||
                (written > kReadSize) != (error == ERROR_MORE_DATA)) {
                std::abort();
            }
        }
        if (read && got == 20) {
            uint32_t status[5];
            std::memcpy(status, buffer.data(), sizeof(status));
            (void)status;
        }
        DisconnectNamedPipe(server);
        CloseHandle(client);
        CloseHandle(server);
    }
    return 0;
}
