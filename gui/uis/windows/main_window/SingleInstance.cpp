#include "gui/uis/windows/main_window/SingleInstance.h"

#include "brisel/runtime.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

bool ownedByThisUser(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_uid == ::getuid();
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& fileName) : fileName_(fileName) {}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire() {
    error_.clear();
    detach();
    std::filesystem::path folder;
    try {
        // Only the folder the lock needs: the tree in it is the device's to make, and the
        // mode of a folder the panel did not make is not the panel's to change.
        folder = brisel::runtime::runtimeDirForOwnFile();
    } catch (const std::exception& failure) {
        error_ = QString::fromStdString(failure.what());
        return Outcome::cannotBeMade;
    }
    return lockFile(folder / fileName_.toStdString());
}

SingleInstanceGuard::Outcome SingleInstanceGuard::lockFile(const std::filesystem::path& file) {
    // Not followed through a link, and not handed to the programs the panel starts: a child
    // that kept the descriptor would hold the lock past the panel.
    brisel::wire::UniqueFd fd(
        ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (fd && !ownedByThisUser(fd.get())) {
        // Planted by another user in a folder open to others: its holder could keep every
        // panel of this user from starting.
        error_ = QStringLiteral("the lock file ") + QString::fromStdString(file.string()) +
                 QStringLiteral(": it is owned by another user");
        return Outcome::cannotBeMade;
    }
    int result = fd ? 0 : -1;
    while (fd && (result = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0) {
        lock_ = std::move(fd);
        return Outcome::acquired;
    }
    if (errno == EWOULDBLOCK) {
        return Outcome::anotherRuns;
    }
    error_ = QStringLiteral("the lock file ") + QString::fromStdString(file.string()) +
             QStringLiteral(": ") + systemError(errno);
    return Outcome::cannotBeMade;
}
