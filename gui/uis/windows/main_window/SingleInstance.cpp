#include "gui/uis/windows/main_window/SingleInstance.h"

SingleInstanceGuard::SingleInstanceGuard(const QString& semaphoreName, const QString& memoryName)
    : semaphore(semaphoreName, 1, QSystemSemaphore::Open), memoryName_(memoryName) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    detach();
}

bool SingleInstanceGuard::acquire() {
    semaphore.acquire();
    {
        // A segment left by a panel that died stays with nobody attached; attaching and
        // detaching removes it then, while a live panel's segment survives the detach.
        QSharedMemory stale(memoryName_);
        if (stale.attach()) {
            stale.detach();
        }
    }
    shared_memory = std::make_unique<QSharedMemory>(memoryName_);
    if (shared_memory->attach()) {
        shared_memory->detach();
        shared_memory.reset();
        semaphore.release();
        return false;
    }
    shared_memory->create(1);
    semaphore.release();
    return true;
}

void SingleInstanceGuard::detach() {
    if (shared_memory) {
        if (shared_memory->isAttached()) {
            shared_memory->detach();
        }
        shared_memory.reset();
    }
}
