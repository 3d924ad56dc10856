#pragma once

#include "engine/RunScope.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

namespace tw {

class FolderWatcher;

// Turns what the watcher saw into runs, one at a time: changes seen while a
// run goes wait for it to end, a run that could not start (another run of the
// configuration was going) is tried again, and what a run writes itself is
// not taken for a change. The window and twsync watch share it.
class WatchedRuns : public QObject
{
    Q_OBJECT
public:
    // Starts a run (none: every pair whole, as on the schedule) and returns
    // once it is over; false when it could not start and must be tried again.
    using Runner = std::function<bool(const std::optional<RunScope>& scope)>;
    WatchedRuns(FolderWatcher& watcher, Runner runner, QObject* parent = nullptr);

    // The run in hand wrote (copied, deleted, made) this local file.
    void written(const QString& file);
    bool running() const { return m_running; }
    // Runs now, or as soon as the run in hand is over; for the schedule and
    // the start, which take every pair whole.
    void runWhole();
    void setRetryInterval(int ms);

    static void Merge(RunScope& into, const RunScope& more);

Q_SIGNALS:
    void changesSeen(const tw::RunScope& scope);

private:
    void changed(const RunScope& scope);
    void runPending();

    FolderWatcher& m_watcher;
    Runner m_runner;
    std::optional<RunScope> m_pending;
    bool m_havePending = false;
    bool m_running = false;
    QSet<QString> m_written;
    QTimer* m_retry = nullptr;
};

} // namespace tw
