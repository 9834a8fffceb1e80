#pragma once
// One panel per user session: the panel holds an exclusive flock on a file in the user's
// own runtime folder. The kernel drops the lock with the process however it ends (a quit,
// a signal, SIGKILL, a crash), so nothing of the guard outlives a panel, and no other user,
// whose runtime folder is a different one, can hold or refuse it. A lock that cannot be
// taken for any reason but another holder is no proof that no panel runs: the start is
// refused then.

#include "brisel/wire.h"

#include <QString>

#include <filesystem>

class SingleInstanceGuard {
public:
    static inline const QString lockFileName = QStringLiteral("BriselMixer.lock");

    enum class Outcome {
        acquired,     // no other panel runs; the lock is this guard's
        anotherRuns,  // another panel holds the lock
        cannotBeMade, // the lock file could not be opened or locked; error() says why
    };

    explicit SingleInstanceGuard(const QString& fileName = lockFileName);
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // On `acquired` the lock is held until detach() or destruction.
    Outcome acquire();
    // Why the last acquire() gave `cannotBeMade`; empty otherwise.
    const QString& error() const { return error_; }

    // Lets go of the lock, so a new guard in this or another process can take it.
    void detach() { lock_.reset(); }

    bool holds() const { return static_cast<bool>(lock_); }

private:
    Outcome lockFile(const std::filesystem::path& file);

    QString fileName_;
    QString error_;
    brisel::wire::UniqueFd lock_; // closing it releases the lock
};
