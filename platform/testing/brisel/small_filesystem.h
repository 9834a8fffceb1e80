#pragma once
// A small file system of a test's own, to fill for real: a tmpfs mounted in a mount namespace
// that no other process shares, so nothing outside the test ever sees it. Mounting takes the
// privilege to mount; where a test has none, it skips.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace brisel::testing {

// Moves this process into a mount namespace of its own and mounts a tmpfs with `options`
// (such as "size=1m") on `folder`, which must be there. Only a process of one thread can
// move (a child right after its fork); uses system calls alone, so such a child may call it.
inline bool mountSmallFilesystem(const char* folder, const char* options) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder, "tmpfs", 0, options) == 0;
}

// A small file system on `folder` while it lives, for the whole (threaded) test process: a
// child holds the namespace it is mounted in, and the test reaches it through the child's
// view of the tree (/proc/<child>/root), which any call that takes a path follows.
class SmallFilesystem {
public:
    SmallFilesystem(const std::filesystem::path& folder, const char* options) {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        const std::string mountPoint = folder.string();
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const char made = mountSmallFilesystem(mountPoint.c_str(), options) ? 'y' : 'n';
            (void)!::write(ready[1], &made, 1);
            char end = 0;
            // Until the test lets go (or ends, however it ends).
            while (::read(hold[0], &end, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char made = 'n';
        while (child_ > 0 && ::read(ready[0], &made, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        if (made == 'y') {
            path_ = std::filesystem::path("/proc") / std::to_string(child_) / "root" /
                    folder.relative_path();
        }
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    ~SmallFilesystem() {
        ::close(hold_);
        if (child_ > 0) {
            int status = 0;
            while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    bool mounted() const { return !path_.empty(); }
    // The mounted folder, as this process reaches it.
    const std::filesystem::path& path() const { return path_; }

    // Fills the file system up with a file of `name`; true once a write found no room left.
    bool fill(const std::string& name) const {
        const int fd =
            ::open((path_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        static const char block[4096] = {};
        ssize_t written = 0;
        while ((written = ::write(fd, block, sizeof(block))) > 0 ||
               (written < 0 && errno == EINTR)) {
        }
        const bool full = written < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    pid_t child_ = -1;
    int hold_ = -1;
    std::filesystem::path path_;
};

} // namespace brisel::testing
