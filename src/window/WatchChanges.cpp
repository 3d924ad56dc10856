// The main window following changes: while it runs (in the tray too), the
// pairs of a configuration with "Synchronize when files change" ticked are
// watched, and their changed folders synchronized within seconds. The
// schedule stays as it is, the backstop for what watching cannot see.
#include "window/CTandemweaverDlg.h"

#include "folders/Entries.h"
#include "language/TextFill.h"
#include "platform/FileError.h"
#include "settings/Options.h"
#include "watch/WatchedRuns.h"

#include <QTimer>

namespace tw {

void CTandemweaverDlg::FollowChanges()
{
    // The watcher is not dropped under the run it started: the change waits for the run's end.
    if (m_runDepth > 0 || (m_watchedRuns && m_watchedRuns->running())) {
        QTimer::singleShot(0, this, [this] {
            if (m_runDepth == 0)
                FollowChanges();
        });
        return;
    }
    bool on = false;
    try {
        on = !HasEnded() && WatchChangesOn(m_config.ReadSetting(QLatin1String(WatchChangesKey)));
    } catch (const FileError&) {
        on = false; // an unreadable configuration is told by whatever reads it next
    }
    if (!on) {
        m_watchedRuns.reset();
        m_watcher.reset();
        m_watchedLists.clear();
        return;
    }
    if (!m_watcher) {
        m_watcher = std::make_unique<FolderWatcher>();
        m_watchedRuns = std::make_unique<WatchedRuns>(
            *m_watcher, [this](const std::optional<RunScope>& scope) { return runWatched(scope); });
        // Told after the watcher is done setting up: a message may wait for the user.
        connect(
            m_watcher.get(), &FolderWatcher::fallback, this,
            [this](qsizetype pair, FolderWatcher::Fallback reason, const QString& detail) {
                watchFallback(pair, reason, detail);
            },
            Qt::QueuedConnection);
    }
    const QStringList lists{JoinEntries(m_state.m_folders1), JoinEntries(m_state.m_folders2),
                            JoinEntries(m_state.m_exceptions)};
    if (lists == m_watchedLists)
        return;
    m_watchedLists = lists;
    m_watcher->watch(m_state.m_folders1, m_state.m_folders2, m_state.m_exceptions);
}

bool CTandemweaverDlg::runWatched(const std::optional<RunScope>& scope)
{
    if (HasEnded() || m_pendingEnd != EndResult::None)
        return true; // nothing starts any more; the changes go with the window
    if (m_engine.m_syncRunning || m_runDepth > 0)
        return false; // after the run in hand
    RunOptions options;
    options.scheduled = true;
    options.scope = scope;
    runEngine([this, options] { m_engine.StartSynchronization(options); });
    return !m_engine.LastRunBusy();
}

void CTandemweaverDlg::watchFallback(qsizetype pair, FolderWatcher::Fallback reason, const QString& detail)
{
    const QString pairText = EntryDisplayText(m_state.m_folders1.value(pair), true) + QStringLiteral(" - ") +
                             EntryDisplayText(m_state.m_folders2.value(pair), true);
    QString message;
    switch (reason) {
    case FolderWatcher::Fallback::Limit:
        message = FillText(text(1101), {detail, pairText});
        break;
    case FolderWatcher::Fallback::Unheard:
        message = FillText(text(1102), {pairText, detail});
        break;
    case FolderWatcher::Fallback::ServerSide:
        message = FillText(text(1103), {pairText});
        break;
    }
    // The limit asks the user to act, once; the rest is news for the status line.
    if (reason == FolderWatcher::Fallback::Limit && !m_limitTold && !HasEnded()) {
        m_limitTold = true;
        if (IsInTray() && m_tray->ShowNotification(text(5), message))
            return;
        m_prompter.Inform(this, message, text(5), Prompter::Icon::Warning);
        return;
    }
    m_state.m_statusText = message;
    TransferToControls();
}

void CTandemweaverDlg::noteWritten(const QString& file)
{
    if (m_watchedRuns)
        m_watchedRuns->written(file);
    if (m_ownRun)
        m_ownWritten.insert(file);
}

} // namespace tw
