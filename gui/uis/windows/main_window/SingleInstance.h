#pragma once
// One panel per user session: a system semaphore guards a one-byte shared memory segment
// whose presence means "a panel runs". A segment that a crashed panel left behind (nobody
// attached any more) is cleared inside the semaphore first, so it never blocks a start.
// A segment that cannot be made is no proof that no panel runs: the start is refused then.

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

#include <memory>

class SingleInstanceGuard {
public:
    static inline const QString semaphoreKey = QStringLiteral("BriselMixerSemaphore");
    static inline const QString memoryKey = QStringLiteral("BriselMixer");

    enum class Outcome {
        acquired,     // no other panel runs; the segment is this guard's
        anotherRuns,  // another panel holds the segment
        cannotBeMade, // the semaphore or the segment failed; error() says why
    };

    explicit SingleInstanceGuard(const QString& semaphoreName = semaphoreKey,
                                 const QString& memoryName = memoryKey);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // On `acquired` the segment is created and stays attached until detach() or
    // destruction.
    Outcome acquire();
    // Why the last acquire() gave `cannotBeMade`; empty otherwise.
    const QString& error() const { return error_; }

    // Lets go of the segment, so a new guard in this or another process can take it.
    void detach();

    bool holds() const { return shared_memory && shared_memory->isAttached(); }

    QSystemSemaphore semaphore;
    std::unique_ptr<QSharedMemory> shared_memory;

private:
    Outcome createSegment();

    QString memoryName_;
    QString error_;
};
