#pragma once
// The one way the panel writes a file: through a temporary file that is synced, then renamed
// over the old one, so a file is written whole or not at all. Every write is checked: a
// buffered QSaveFile makes a small file's only real write in the flush inside commit(),
// and this Qt renames even when that flush failed.

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

class QSaveFile;

namespace brisel {

// Why a write failed, with the reason apart so callers can word their own line.
class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const QString& path, const QString& reason);
    QString reason;
};

enum class FileMode { binary, text };

// Replaces path with bytes. Throws FileWriteError and leaves an existing file as it was,
// with no temporary file behind, on any failure.
void writeWholeFile(const QString& path, std::string_view bytes, FileMode mode = FileMode::binary);

// The two last steps of every write, which a test cannot make fail through a file system:
// the sync of the written data and the commit (the rename over the old file). Each gives
// the reason of a failure, or none. Tests swap them and put the real ones back.
struct WholeFileSteps {
    std::function<std::optional<QString>(const QString& path, int fd)> sync;
    std::function<std::optional<QString>(const QString& path, QSaveFile& file)> commit;

    static WholeFileSteps real();
};
WholeFileSteps& wholeFileSteps();

} // namespace brisel
