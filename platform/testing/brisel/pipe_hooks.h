#pragma once
// Test hook of the named pipes: runs on the server's thread right after an instance has
// taken its client and before it lets go of its listening socket, so a test can place a
// second client's connect exactly there. An empty function removes it.

#include <functional>

namespace brisel::testing {

void setPipeAcceptHook(std::function<void()> hook);

} // namespace brisel::testing
