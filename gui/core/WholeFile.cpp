#include "gui/core/WholeFile.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace brisel {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QString> syncData(const QString&, int fd) {
#ifdef _WIN32
    const bool synced = ::_commit(fd) == 0;
#else
    const bool synced = ::fdatasync(fd) == 0;
#endif
    return synced ? std::nullopt : std::optional<QString>(systemError(errno));
}

std::optional<QString> commitFile(const QString&, QSaveFile& file) {
    return file.commit() ? std::nullopt : std::optional<QString>(file.errorString());
}

// Writes every byte; the reason of the write that failed, or none.
std::optional<QString> writeAll(QSaveFile& file, std::string_view bytes) {
#ifdef _WIN32
    // Qt's text mode gives the CR LF line ends there.
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(bytes.data(), size) != size) {
        return file.errorString();
    }
#else
    // Unbuffered, the file's descriptor is all there is; Qt would report the short write a
    // full disk makes as "Unknown error".
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.handle(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return systemError(n < 0 ? errno : EIO);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
#endif
    return std::nullopt;
}

} // namespace

FileWriteError::FileWriteError(const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, reason).toStdString()),
      reason(reason) {}

void writeWholeFile(const QString& path, std::string_view bytes, FileMode mode) {
    QIODevice::OpenMode openMode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (mode == FileMode::text) {
        openMode |= QIODevice::Text;
    }
    QSaveFile file(path);
    if (!file.open(openMode)) {
        throw FileWriteError(path, file.errorString());
    }
    if (const std::optional<QString> reason = writeAll(file, bytes)) {
        file.cancelWriting();
        throw FileWriteError(path, *reason);
    }
    const WholeFileSteps& steps = wholeFileSteps();
    // QSaveFile's own sync ignores its errors.
    if (const std::optional<QString> reason = steps.sync(path, file.handle())) {
        file.cancelWriting();
        throw FileWriteError(path, *reason);
    }
    if (const std::optional<QString> reason = steps.commit(path, file)) {
        throw FileWriteError(path, *reason);
    }
}

WholeFileSteps WholeFileSteps::real() {
    return {syncData, commitFile};
}

WholeFileSteps& wholeFileSteps() {
    static WholeFileSteps steps = WholeFileSteps::real();
    return steps;
}

} // namespace brisel
