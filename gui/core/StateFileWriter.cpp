/*
 * Keeps one entry per path in files_ and writes the entries from timer callbacks. put and putLive
 * fill an entry, then noteStore opens a burst and arms flushTimer_ where needed; onFlushTimer
 * checks the clock against nextWrite and either waits on or calls writeAll. An entry whose write
 * failed stays in the map, which is what the retry works from.
 */
#include "gui/core/StateFileWriter.h"

#include "gui/core/Console.h"
#include "gui/core/JsonFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

StateFileWriter* activeWriter = nullptr;

void failureLine(const QString& name, const char* reason) {
    brisel::consoleLine(
        QStringLiteral("Failed to store %1: %2").arg(name, QString::fromUtf8(reason)));
}

} // namespace

StateFileWriter::StateFileWriter() {
    if (activeWriter) {
        throw std::logic_error("a state file writer is already active");
    }
    // Set only after the check, so a second constructor that throws leaves the first writer
    // registered.
    activeWriter = this;
    flushTimer_.setSingleShot(true);
    QObject::connect(&flushTimer_, &QTimer::timeout, [this] { onFlushTimer(); });
    copyTimer_.setSingleShot(true);
    copyTimer_.setInterval(0);
    QObject::connect(&copyTimer_, &QTimer::timeout, [this] { copyLiveMaps(); });
}

StateFileWriter::~StateFileWriter() {
    writeAll();
    activeWriter = nullptr;
}

void StateFileWriter::writeNow(const QString& path, const nlohmann::ordered_json& value) {
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error(
            QStringLiteral("Cannot create folder %1").arg(folder).toStdString());
    }
    brisel::json::writeFile(path, value);
}

StateFileWriter* StateFileWriter::active() {
    return activeWriter;
}

void StateFileWriter::put(const QString& path, const QString& name, nlohmann::ordered_json value) {
    File& file = files_[path];
    file.name = name;
    file.value = std::move(value);
    // A leftover pointer from putLive would win over the new value in pendingValue and
    // copyLiveMaps.
    file.live = nullptr;
    noteStore();
}

void StateFileWriter::putLive(const QString& path, const QString& name,
                              const nlohmann::ordered_json& map) {
    File& file = files_[path];
    file.name = name;
    // Only the address is kept; until copyLiveMaps runs, value may be unset or hold an older
    // store.
    file.live = &map;
    if (!copyTimer_.isActive()) {
        copyTimer_.start();
    }
    noteStore();
}

std::optional<nlohmann::ordered_json> StateFileWriter::pendingValue(const QString& path) {
    const auto it = files_.find(path);
    if (it == files_.end()) {
        return std::nullopt;
    }
    return it->second.live ? *it->second.live : it->second.value;
}

std::vector<QString> StateFileWriter::pendingPaths() const {
    std::vector<QString> paths;
    for (const auto& entry : files_) {
        paths.push_back(entry.first);
    }
    return paths;
}

void StateFileWriter::drop(const QString& path) {
    files_.erase(path);
}

void StateFileWriter::copyLiveMaps() {
    copyTimer_.stop();
    for (auto& [path, file] : files_) {
        if (file.live) {
            file.value = *file.live;
            file.live = nullptr;
        }
    }
}

void StateFileWriter::noteStore() {
    lastStore_ = Clock::now();
    if (burstStart_) {
        return; // restarting the timer at every store would cost more than the stores
    }
    burstStart_ = lastStore_;
    // A retry that waits longer must not hold a new change back: it is written at its own
    // time, and the retry goes with it.
    if (!flushTimer_.isActive() || !retryAt_ || *retryAt_ > lastStore_ + quietTime) {
        // With a retry due in 5 s the timer is restarted at 250 ms; with one due in 100 ms it is
        // left running, and that earlier wake-up decides what is due.
        arm(quietTime);
    }
}

std::optional<StateFileWriter::Clock::time_point> StateFileWriter::nextWrite() const {
    if (!burstStart_) {
        return retryAt_;
    }
    // For stores from 0 to 900 ms, the quiet end is 1150 ms but the limit is 1000 ms, so the write
    // is due at 1000.
    const Clock::time_point burstEnd =
        std::min(lastStore_ + quietTime, *burstStart_ + longestDelay);
    return retryAt_ ? std::min(*retryAt_, burstEnd) : burstEnd;
}

void StateFileWriter::arm(std::chrono::milliseconds wait) {
    flushTimer_.start(wait);
    armed(flushTimer_.intervalAsDuration());
}

void StateFileWriter::onFlushTimer() {
    const std::optional<Clock::time_point> due = nextWrite();
    // Later stores move lastStore_ without touching the timer, so it can fire early: stores at 0
    // and 200 ms wake it at 250, due is 450, and it waits another 200. Rounding up avoids waking
    // just before the due time.
    if (const Clock::time_point now = Clock::now(); due && now < *due) {
        arm(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
        return;
    }
    // Cleared before writing because a failed writeAll leaves it set, and noteStore would then
    // take the next store for part of the old burst.
    burstStart_.reset();
    if (writeAll()) {
        return;
    }
    // A failure after a store made while a retry waited goes on from the wait it had.
    retryDelay_ = retryAfter(retryDelay_);
    retryAt_ = Clock::now() + *retryDelay_;
    arm(*retryDelay_);
}

std::chrono::milliseconds
StateFileWriter::retryAfter(std::optional<std::chrono::milliseconds> previous) {
    // Successive failures wait 1000, 2000, 4000, 8000, 16000 and then 30000 ms, where doubling is
    // cut off.
    return previous ? std::min(*previous * 2, retryCap) : firstRetry;
}

bool StateFileWriter::writeAll() {
    // An entry made by putLive alone has no value yet, and the loop dereferences value.
    copyLiveMaps();
    bool allWritten = true;
    for (auto it = files_.begin(); it != files_.end();) {
        // Copied because erase destroys the key before written receives the path.
        const QString path = it->first;
        try {
            writeNow(path, *it->second.value);
        } catch (const nlohmann::ordered_json::type_error& error) {
            // Text that is not UTF-8 can never be written: the old file stays.
            failureLine(it->second.name, error.what());
            // allWritten stays true here, so a value that cannot be encoded starts no retry.
            it = files_.erase(it);
            continue;
        } catch (const std::exception& error) {
            failureLine(it->second.name, error.what());
            allWritten = false;
            failed(path);
            ++it;
            continue;
        }
        it = files_.erase(it);
        written(path);
    }
    // Retry and burst state is cleared only when nothing failed; otherwise one good file would
    // cancel the retry of another.
    if (allWritten) {
        flushTimer_.stop();
        burstStart_.reset();
        retryDelay_.reset();
        retryAt_.reset();
    }
    return allWritten;
}
