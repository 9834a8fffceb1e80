#pragma once
// Write-behind of the user state files. A control change stores its whole state file, and a
// start-up recall makes tens of thousands of such stores: writing and syncing each one froze
// the panel for minutes. While a writer lives, a store only replaces what is pending for its
// file, and the file is written once the burst of stores ends: at most `quietTime` after the
// last store and at most `longestDelay` after the first while stores keep coming. Reads of a
// pending file see the pending value.
//
// The panel makes one writer after its application object and lets it go before; without a
// writer every store is written at once. Everything here runs on the GUI thread.

#include <QString>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class StateFileWriter {
public:
    static constexpr std::chrono::milliseconds quietTime{250};
    static constexpr std::chrono::milliseconds longestDelay{1000};
    // After a failed write the file stays pending; the next tries back off up to retryCap.
    // A store made while a retry waits is still written at its own time, and a failure
    // then backs off further.
    static constexpr std::chrono::milliseconds firstRetry{1000};
    static constexpr std::chrono::milliseconds retryCap{30000};

    // Stores go through this writer while it lives; one writer at a time.
    StateFileWriter();
    // Writes what is still pending.
    ~StateFileWriter();
    StateFileWriter(const StateFileWriter&) = delete;
    StateFileWriter& operator=(const StateFileWriter&) = delete;

    // The writer of the process, or none.
    static StateFileWriter* active();
    // Writes value to path at once, making its folder first; throws on any failure and
    // leaves an existing file as it was.
    static void writeNow(const QString& path, const nlohmann::ordered_json& value);

    // `name` is what the failure line calls the file at `path`.
    void put(const QString& path, const QString& name, nlohmann::ordered_json value);
    // For a map that lives to the end of the process and is changed in place: it is copied
    // when the GUI thread is back in its event loop (or at the next write), so the many
    // stores one event makes copy it once.
    void putLive(const QString& path, const QString& name, const nlohmann::ordered_json& map);

    std::optional<nlohmann::ordered_json> pendingValue(const QString& path);
    bool pending() const { return !files_.empty(); }
    // The paths of the files pending now.
    std::vector<QString> pendingPaths() const;
    // Forgets what is pending for path (its file was replaced by other means).
    void drop(const QString& path);

    // Writes every pending file now. A file that fails stays pending and gets the line
    // "Failed to store <name>: <reason>"; false when any failed.
    bool writeAll();

    // The wait before the next try after a failed one: firstRetry, then doubling up to
    // retryCap. `previous` is the wait that led to the failed try, none after a success.
    static std::chrono::milliseconds retryAfter(std::optional<std::chrono::milliseconds> previous);
    // The wait armed after failed writes, none while writes succeed.
    std::optional<std::chrono::milliseconds> retryDelay() const { return retryDelay_; }

    // Test hooks: after each file written whole, after each write that failed, and each
    // time the writer's timer is started, with the wait it was started with.
    std::function<void(const QString& path)> written = [](const QString&) {};
    std::function<void(const QString& path)> failed = [](const QString&) {};
    std::function<void(std::chrono::milliseconds wait)> armed = [](std::chrono::milliseconds) {};

private:
    struct File {
        QString name;
        std::optional<nlohmann::ordered_json> value;
        const nlohmann::ordered_json* live = nullptr; // copied into value at the next turn
    };
    using Clock = std::chrono::steady_clock;

    void noteStore();
    void copyLiveMaps();
    void onFlushTimer();
    // When the next write is due: the end of the burst of stores or the retry, the earlier.
    std::optional<Clock::time_point> nextWrite() const;
    void arm(std::chrono::milliseconds wait);

    std::map<QString, File> files_;
    QTimer flushTimer_;
    QTimer copyTimer_;
    std::optional<Clock::time_point> burstStart_;
    Clock::time_point lastStore_{};
    std::optional<std::chrono::milliseconds> retryDelay_; // set while writes fail
    std::optional<Clock::time_point> retryAt_;            // when the retry is due
};
