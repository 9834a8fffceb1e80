// Socket addresses of files in folders too deep for a socket address: reached through the
// folder, whose descriptor the address holds only while it lives.

#include "brisel/socket_address.h"
#include "brisel/test_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace brisel::wire {
namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class DeepSocket : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder);
        ASSERT_GT(path.native().size(), kMaxSocketAddressPath);
        const auto address = SocketAddress::of(path);
        ASSERT_TRUE(address);
        ASSERT_TRUE(listener);
        ASSERT_EQ(::bind(listener.get(), address->get(), address->size()), 0) << errno;
        ASSERT_EQ(::listen(listener.get(), 128), 0);
    }

    brisel::testing::TempRuntime runtime;
    const std::filesystem::path folder = runtime.root() / std::string(100, 'f');
    const std::filesystem::path path = folder / "socket";
    UniqueFd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
};

// Each address held its folder open for good: a client connecting again and again ran out
// of descriptors.
TEST_F(DeepSocket, connectsLeaveNoDescriptorOpen) {
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        const auto address = SocketAddress::of(path);
        ASSERT_TRUE(address);
        const UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(client.get(), address->get(), address->size()), 0) << errno;
        const UniqueFd served(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(served);
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
} // namespace brisel::wire
