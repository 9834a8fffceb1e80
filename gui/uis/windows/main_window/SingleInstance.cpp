#include "gui/uis/windows/main_window/SingleInstance.h"

#include "brisel/runtime.h"

#include <exception>

namespace {

// On Windows the names are session-wide. Here the session is the runtime folder that stands
// in for the machine's kernel objects, so the segment's key file lives there: one panel per
// runtime folder, and parallel tests with folders of their own never meet.
std::unique_ptr<QSharedMemory> makeSegment(const QString& name) {
    auto segment = std::make_unique<QSharedMemory>();
    try {
        segment->setNativeKey(
            QString::fromStdString((brisel::runtime::runtimeDir() / name.toStdString()).string()));
    } catch (const std::exception&) {
        segment->setKey(name); // no usable runtime folder: Qt's own place for the key
    }
    return segment;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& semaphoreName, const QString& memoryName)
    : semaphore(semaphoreName, 1, QSystemSemaphore::Open), memoryName_(memoryName) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    detach();
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire() {
    error_.clear();
    if (!semaphore.acquire()) {
        error_ = QStringLiteral("the semaphore: ") + semaphore.errorString();
        return Outcome::cannotBeMade;
    }
    const Outcome outcome = createSegment();
    semaphore.release();
    return outcome;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::createSegment() {
    {
        // A segment left by a panel that died stays with nobody attached; attaching and
        // detaching removes it then, while a live panel's segment survives the detach.
        const auto stale = makeSegment(memoryName_);
        if (stale->attach()) {
            stale->detach();
        }
    }
    shared_memory = makeSegment(memoryName_);
    if (shared_memory->attach()) {
        shared_memory->detach();
        shared_memory.reset();
        return Outcome::anotherRuns;
    }
    if (!shared_memory->create(1)) {
        error_ = QStringLiteral("the segment ") + shared_memory->nativeKey() +
                 QStringLiteral(": ") + shared_memory->errorString();
        shared_memory.reset();
        return Outcome::cannotBeMade;
    }
    return Outcome::acquired;
}

void SingleInstanceGuard::detach() {
    if (shared_memory) {
        if (shared_memory->isAttached()) {
            shared_memory->detach();
        }
        shared_memory.reset();
    }
}
