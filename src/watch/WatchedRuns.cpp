/*
 * Runs the scopes that the watcher reports, one at a time. Scopes are merged into one pending
 * scope, which the runner runs while the watcher is in own-changes mode. The files the run reports
 * through written() go to endOwnChanges, so they call for no further run. A pending flag set with
 * an empty optional means a whole run. A run the runner refuses is kept, merged with whatever came
 * meanwhile, and tried again on a single-shot timer.
 */
#include "watch/WatchedRuns.h"

#include "watch/FolderWatcher.h"

#include <QTimer>

namespace tw {

WatchedRuns::WatchedRuns(FolderWatcher& watcher, Runner runner, QObject* parent)
    : QObject(parent), m_watcher(watcher), m_runner(std::move(runner))
{
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(5000);
    connect(m_retry, &QTimer::timeout, this, &WatchedRuns::runPending);
    connect(&m_watcher, &FolderWatcher::runDue, this, &WatchedRuns::changed);
}

void WatchedRuns::setRetryInterval(int ms)
{
    m_retry->setInterval(qMax(10, ms));
}

// A whole pair in more makes the same pair in into whole; otherwise more's folders are added to
// into's.
void WatchedRuns::Merge(RunScope& into, const RunScope& more)
{
    for (auto it = more.pairs.constBegin(); it != more.pairs.constEnd(); ++it) {
        PairScope& pair = into.pairs[it.key()];
        if (it->whole) {
            pair.whole = true;
            pair.folders.clear();
            continue;
        }
        for (const ScopeFolder& folder : it->folders)
            pair.add(folder);
    }
}

void WatchedRuns::written(const QString& file)
{
    if (m_running && !file.isEmpty())
        m_written.insert(file);
}

void WatchedRuns::changed(const RunScope& scope)
{
    if (scope.pairs.isEmpty())
        return;
    Q_EMIT changesSeen(scope);
    if (!m_havePending) {
        m_pending = scope;
        m_havePending = true;
    } else if (m_pending) {
        Merge(*m_pending, scope);
    } // a whole run already waits: it covers these
    // When the pending run is whole, the new scope is shown but not merged.
    runPending();
}

void WatchedRuns::runWhole()
{
    m_pending.reset();
    m_havePending = true;
    runPending();
}

void WatchedRuns::runPending()
{
    if (m_running || !m_havePending)
        return;
    m_retry->stop();
    // Pending is emptied before the runner starts, so changes that come during the run build a new
    // pending scope.
    const std::optional<RunScope> scope = std::exchange(m_pending, std::nullopt);
    m_havePending = false;
    m_running = true;
    m_written.clear();
    m_watcher.beginOwnChanges();
    bool started = false;
    try {
        started = m_runner(scope);
    } catch (...) {
        m_watcher.endOwnChanges(m_written);
        m_running = false;
        throw;
    }
    m_watcher.endOwnChanges(m_written);
    m_written.clear();
    m_running = false;
    if (!started) {
        // Another run holds the configuration: this one waits its turn, with whatever came meanwhile.
        if (!m_havePending) {
            m_pending = scope;
            m_havePending = true;
        } else if (m_pending && scope) {
            Merge(*m_pending, *scope);
        } else {
            m_pending.reset();
        }
        m_retry->start();
        return;
    }
    if (m_havePending)
        QTimer::singleShot(0, this, &WatchedRuns::runPending);
}

} // namespace tw
