#pragma once
// One panel per user session: a system semaphore guards a one-byte shared memory segment
// whose presence means "a panel runs". A segment that a crashed panel left behind (nobody
// attached any more) is cleared inside the semaphore first, so it never blocks a start.

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

#include <memory>

class SingleInstanceGuard {
public:
    static inline const QString semaphoreKey = QStringLiteral("BriselMixerSemaphore");
    static inline const QString memoryKey = QStringLiteral("BriselMixer");

    explicit SingleInstanceGuard(const QString& semaphoreName = semaphoreKey,
                                 const QString& memoryName = memoryKey);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when no other panel runs; the segment is then created and stays attached until
    // detach() or destruction. False when another panel holds it.
    bool acquire();

    // Lets go of the segment, so a new guard in this or another process can take it.
    void detach();

    bool holds() const { return shared_memory && shared_memory->isAttached(); }

    QSystemSemaphore semaphore;
    std::unique_ptr<QSharedMemory> shared_memory;

private:
    QString memoryName_;
};
