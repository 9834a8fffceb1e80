#pragma once
// Test hooks of the named pipes. They run on the server's thread; an empty function removes
// one. Set them before the server thread starts and remove them after it is done.

#include "brisel/wait_until.h"

#include <atomic>
#include <functional>

namespace brisel::testing {

// Runs right after an instance has taken its client and before it lets go of its listening
// socket, so a test can place a second client's connect exactly there.
void setPipeAcceptHook(std::function<void()> hook);

// Runs when a blocking ConnectNamedPipe has found no client and is about to wait for one,
// so a test can have its client arrive while the server waits.
void setPipeConnectWaitHook(std::function<void()> hook);

// Tells a test's client thread that the server's blocking connect waits for it. Lives
// while the server may connect; its hook is removed when it goes.
class ServerWaitsForClient {
public:
    ServerWaitsForClient() {
        setPipeConnectWaitHook([this] { waiting_ = true; });
    }
    ServerWaitsForClient(const ServerWaitsForClient&) = delete;
    ServerWaitsForClient& operator=(const ServerWaitsForClient&) = delete;
    ~ServerWaitsForClient() { setPipeConnectWaitHook({}); }

    // True once a server has waited since the last call; false after the deadline.
    [[nodiscard]] bool await() {
        return waitUntil([this] { return waiting_.exchange(false); });
    }

private:
    std::atomic<bool> waiting_{false};
};

} // namespace brisel::testing
